// BufferedIO.cpp - the 32000-byte buffer, byte I/O and the bit packer of CCompressedFile.
#include <algorithm>
#include <cstring>

#include "BitStream.h"
#include "CompressedFile.h"

using kelto::kStreamBufferSize;

// Moves bytes between the disk file and one 32000-byte buffer, and packs bits on top of that.
// ReadBytes refills the buffer once it is empty, and WriteBytes flushes it once it is full. When
// reading, m_nBufferIndex is the next unread byte and m_nBufferCount the bytes left; when writing,
// both stand at the fill level. The bit functions share m_nRack and m_nMask, where mask 0x80 means
// a byte boundary, so single-bit and multi-bit calls can be mixed.
UINT CCompressedFile::RefillBuffer() {
  // Counted as 32000 whenever a full buffer was asked for, whatever arrived: m_dwFilePos
  // may run ahead of the data by up to one buffer.
  DWORD dwRemaining = m_dwFileLength - m_dwFilePos;
  UINT nGot;
  if (dwRemaining >= kStreamBufferSize) {
    nGot = CFile::Read(m_pBuffer, kStreamBufferSize);
    m_dwFilePos += kStreamBufferSize;
  } else {
    nGot = CFile::Read(m_pBuffer, dwRemaining);
    m_dwFilePos += nGot;
  }
  m_nBufferCount = nGot;
  m_nBufferIndex = 0;
  // Only an empty fill marks the end: 70000 remaining bytes arrive as 32000, 32000 and 6000, and
  // the fourth call finds nothing.
  if (nGot == 0) m_bEndOfData = TRUE;
  return nGot;
}

UINT CCompressedFile::ReadBytes(void* pDst, UINT nCount) {
  if (!m_bOpen || !m_bReading || pDst == nullptr) return 0;
  auto* pOut = static_cast<BYTE*>(pDst);
  UINT nDone = 0;
  while (nDone < nCount) {
    if (m_nBufferCount == 0 && RefillBuffer() == 0) return nDone;
    UINT nTake = std::min(m_nBufferCount, nCount - nDone);
    std::memcpy(pOut + nDone, m_pBuffer + m_nBufferIndex, nTake);
    m_nBufferIndex += nTake;
    m_nBufferCount -= nTake;
    nDone += nTake;
  }
  return nCount;
}

// Writes 32000 bytes whatever m_nBufferCount says, so it may be called only on a full buffer.
void CCompressedFile::FlushBuffer() {
  CFile::Write(m_pBuffer, kStreamBufferSize);
  m_dwFilePos += kStreamBufferSize;
  m_dwFileLength += kStreamBufferSize;
  m_nBufferCount = 0;
  m_nBufferIndex = 0;
}

void CCompressedFile::WriteBytes(const void* pSrc, UINT nCount) {
  if (!m_bOpen || !m_bWriting || pSrc == nullptr) return;
  if (m_nType == kelto::TypeIndexOf(kelto::Codec::none)) {
    m_dwCompressedLength += nCount;
    m_dwLength += nCount;
  }
  // A full buffer reaches the disk file only when one more byte arrives.
  const auto* pIn = static_cast<const BYTE*>(pSrc);
  while (nCount > 0) {
    if (m_nBufferCount >= kStreamBufferSize) FlushBuffer();
    UINT nTake = std::min(kStreamBufferSize - m_nBufferCount, nCount);
    std::memcpy(m_pBuffer + m_nBufferCount, pIn, nTake);
    m_nBufferCount += nTake;
    m_nBufferIndex = m_nBufferCount;
    pIn += nTake;
    nCount -= nTake;
  }
}

// Fills the byte from the highest bit: 1, 0, 1 on a byte boundary leaves m_nRack at 0xA0 and
// m_nMask at 0x10.
void CCompressedFile::OutputBit(int nBit) {
  if (nBit) m_nRack |= m_nMask;
  m_nMask >>= 1;
  if (m_nMask == 0) {
    WriteByte(m_nRack);
    m_nRack = 0;
    m_nMask = 0x80;
  }
}

void CCompressedFile::OutputBits(DWORD dwCode, int nCount) {
  if (nCount <= 0) return;
  kelto::BitWriter writer(*this);
  // The writer picks up the partial byte and stores it back when destroyed: after those three
  // bits, five more 1 bits complete the byte 0xBF.
  writer.Put(dwCode, std::min(nCount, 32));
}

int CCompressedFile::InputBit() {
  // A new byte is fetched only on a boundary. Past the end ReadByte gives -1, which has every bit
  // set, so the bits read as 1.
  if (m_nMask == 0x80) m_nRack = ReadByte();
  int nBit = (m_nRack & m_nMask) ? 1 : 0;
  m_nMask >>= 1;
  if (m_nMask == 0) m_nMask = 0x80;
  return nBit;
}

DWORD CCompressedFile::InputBits(int nCount) {
  // Get needs a count from 1 to 32, since a count of 0 would shift a 32-bit value by 32, which is
  // undefined.
  if (nCount <= 0) return 0;
  kelto::BitReader reader(*this);
  return reader.Get(std::min(nCount, 32));
}

ULONGLONG CCompressedFile::NextUnreadOffset() {
  if (CFile::IsAttached() || CFile::IsSeekable()) return CFile::Seek64(0, CFile::current) - m_nBufferCount;
  // A pipe opened by path: the header came outside the buffer, every refill asked for a full
  // buffer (its length is unknown) and only the last one may have come short.
  const DWORD dwBeforeLastFill = m_dwFilePos >= kStreamBufferSize ? m_dwFilePos - kStreamBufferSize : 0;
  return kelto::kStreamHeaderSize + static_cast<ULONGLONG>(dwBeforeLastFill) + m_nBufferIndex;
}

BOOL CCompressedFile::EndCodeEndsRecord() {
  if (m_bEndOfData) return FALSE;
  // The bits below m_nMask in the end code's byte are padding, which the writers leave 0.
  if (m_nMask != 0x80 && (m_nRack & ((m_nMask << 1) - 1)) != 0) return FALSE;
  // The record's payload starts after its length pair; the end code's byte must be its last.
  const ULONGLONG nPayloadStart = static_cast<ULONGLONG>(m_dwHeaderPos) + 8;
  return static_cast<DWORD>(NextUnreadOffset() - nPayloadStart) == m_dwCompressedLength;
}
