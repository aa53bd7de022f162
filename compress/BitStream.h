// BitStream.h - word-at-a-time bit writer and reader over a stream's buffer (internal).
//
// A codec makes one of these for the length of a Write or a Read: it loads the bit packer's
// state (m_nRack, m_nMask) and the buffer position, works in registers, and stores every
// field back when it goes out of scope, so that between calls the stream's fields read
// exactly as the one-bit-at-a-time packer leaves them. The stream's buffer must not be
// touched by anything else while one is alive.
#ifndef KELTO_COMPRESS_BITSTREAM_H_
#define KELTO_COMPRESS_BITSTREAM_H_

#include <cstddef>

#include "CompressedFile.h"
#include "platform/Endian.h"

namespace kelto {

// Bits already used in the current byte for a packer mask (0x80: none, 0x01: seven).
inline int UsedBitsOfMask(int nMask) {
  int n = 0;
  while (n < 8 && (0x80 >> n) != nMask) ++n;
  return n;
}

class BitWriter {
 public:
  explicit BitWriter(CCompressedFile& file) : m_file(file) {
    m_nBits = UsedBitsOfMask(file.m_nMask) & 7;
    m_acc = m_nBits ? (static_cast<std::uint32_t>(file.m_nRack) & 0xFF) >> (8 - m_nBits) : 0;
    // Only a codec stream open for writing takes the inline path; anything else goes
    // through WriteByte, which applies every rule of the byte writer.
    if (file.m_bOpen && file.m_bWriting && file.m_nType != kelto::TypeIndexOf(kelto::Codec::none) &&
        file.m_pBuffer) {
      m_pBase = file.m_pBuffer;
      m_p = m_pBase + file.m_nBufferCount;
      m_pEnd = m_pBase + kStreamBufferSize;
    }
  }
  BitWriter(const BitWriter&) = delete;
  BitWriter& operator=(const BitWriter&) = delete;
  ~BitWriter() { Sync(); }

  // Appends the low nCount bits of dwCode, highest first; nCount from 1 to 32.
  void Put(std::uint32_t dwCode, int nCount) {
    m_acc = (m_acc << nCount) | (dwCode & (0xFFFFFFFFu >> (32 - nCount)));
    m_nBits += nCount;
    while (m_nBits >= 8) {
      m_nBits -= 8;
      Emit(static_cast<BYTE>(m_acc >> m_nBits));
    }
  }

  // Appends the bits of n whole bytes, each highest bit first, as n calls of Put(p[i], 8)
  // would: eight at a time while the buffer has room for eight, whatever the bit offset.
  void PutBytes(const BYTE* p, std::size_t n) {
    for (; n >= 8; p += 8, n -= 8) {
      if (m_pEnd - m_p < 8) {
        for (int i = 0; i < 8; ++i) Put(p[i], 8);
        continue;
      }
      const std::uint64_t w = LoadBE64(p);
      const std::uint64_t nOut = m_nBits ? (m_acc << (64 - m_nBits)) | (w >> m_nBits) : w;
      for (int i = 0; i < 8; ++i) m_p[i] = static_cast<BYTE>(nOut >> (56 - 8 * i));
      m_p += 8;
      m_nEmitted += 8;
      m_acc = w;  // its low m_nBits bits are the ones pending
    }
    for (; n > 0; ++p, --n) Put(*p, 8);
  }

  // Stores the buffer position, the compressed count and the partial byte in the stream. A
  // Put cut short by a failing write (a full disk) leaves whole bytes pending, which the
  // stream has lost and reports: only the partial byte's bits, the lowest, are kept.
  void Sync() {
    if (m_pBase) m_file.m_nBufferCount = m_file.m_nBufferIndex = static_cast<UINT>(m_p - m_pBase);
    m_file.m_dwCompressedLength += m_nEmitted;
    m_nEmitted = 0;
    const int nBits = m_nBits & 7;
    m_file.m_nRack = nBits ? static_cast<int>((m_acc << (8 - nBits)) & 0xFF) : 0;
    m_file.m_nMask = 0x80 >> nBits;
  }

 private:
  void Emit(BYTE b) {
    if (m_p != m_pEnd) {
      *m_p++ = b;
      ++m_nEmitted;
    } else {
      EmitSlow(b);
    }
  }

  // A full buffer (or no inline path): the byte writer flushes 32000 bytes and takes b.
  void EmitSlow(BYTE b) {
    if (m_pBase) m_file.m_nBufferCount = m_file.m_nBufferIndex = static_cast<UINT>(m_p - m_pBase);
    m_file.m_dwCompressedLength += m_nEmitted;
    m_nEmitted = 0;
    m_file.WriteByte(b);
    if (m_pBase) m_p = m_pBase + m_file.m_nBufferCount;
  }

  CCompressedFile& m_file;
  std::uint64_t m_acc = 0;  // pending bits in the low m_nBits places
  int m_nBits = 0;          // 0 to 7 between Put calls
  BYTE* m_pBase = nullptr;
  BYTE* m_p = nullptr;
  BYTE* m_pEnd = nullptr;
  DWORD m_nEmitted = 0;  // bytes stored inline, not yet added to m_dwCompressedLength
};

class BitReader {
 public:
  explicit BitReader(CCompressedFile& file) : m_file(file) {
    if (file.m_bOpen && file.m_bReading && file.m_pBuffer) {
      m_pBase = file.m_pBuffer;
      m_p = m_pBase + file.m_nBufferIndex;
      m_pEnd = m_p + file.m_nBufferCount;
    }
    if (file.m_nMask != 0x80) {
      // The rest of the current byte: bits m_nMask down to 1 of m_nRack.
      m_nBits = 8 - UsedBitsOfMask(file.m_nMask);
      // The whole byte is held: the used high bits sit above m_nBits and are never returned.
      m_acc = static_cast<std::uint32_t>(file.m_nRack) & 0xFF;
      m_bLastPastEnd = file.m_nRack == -1;
    }
  }
  BitReader(const BitReader&) = delete;
  BitReader& operator=(const BitReader&) = delete;
  ~BitReader() { Sync(); }

  // The next nCount bits (1 to 32), the first read being the highest. Past the end of the
  // data every bit is 1.
  std::uint32_t Get(int nCount) {
    if (m_nBits < nCount) Fill(nCount);
    m_nBits -= nCount;
    return static_cast<std::uint32_t>(m_acc >> m_nBits) & (0xFFFFFFFFu >> (32 - nCount));
  }

  // Bits that can be looked at without a disk read (at least nCount when the buffer has
  // them); Peek and Skip then work within them.
  int Available(int nCount) {
    if (m_nBits < nCount) FillFromBuffer();
    return m_nBits;
  }
  std::uint32_t Peek(int nCount) const {
    return static_cast<std::uint32_t>(m_acc >> (m_nBits - nCount)) & (0xFFFFFFFFu >> (32 - nCount));
  }
  void Skip(int nCount) { m_nBits -= nCount; }

  // Stores the buffer position (bytes looked ahead go back into it) and the bit state.
  // May be called more than once; reading can go on after it.
  void Sync() {
    int nUnused = m_nBits >> 3;
    int nRest = m_nBits & 7;
    if (m_pBase) {
      m_p -= nUnused;
      m_file.m_nBufferIndex = static_cast<UINT>(m_p - m_pBase);
      m_file.m_nBufferCount = static_cast<UINT>(m_pEnd - m_p);
    }
    m_acc >>= 8 * nUnused;
    m_nBits = nRest;
    if (nRest) {
      m_file.m_nMask = 1 << (nRest - 1);
      m_file.m_nRack = m_bLastPastEnd && nUnused == 0 ? -1 : static_cast<int>(m_acc & 0xFF);
    } else {
      m_file.m_nMask = 0x80;
      if (m_bFetched) m_file.m_nRack = m_bLastPastEnd && nUnused == 0 ? -1 : static_cast<int>(m_acc & 0xFF);
    }
  }

 private:
  // Takes whole bytes of the current buffer fill, keeping at most 63 bits held.
  void FillFromBuffer() {
    if (m_pEnd - m_p >= 8) {
      int nTake = (63 - m_nBits) >> 3;
      if (nTake > 0) {
        std::uint64_t w = LoadBE64(m_p);
        m_acc = (m_acc << (8 * nTake)) | (w >> (64 - 8 * nTake));
        m_p += nTake;
        m_nBits += 8 * nTake;
        m_bLastPastEnd = false;
        m_bFetched = true;
      }
    } else {
      while (m_p < m_pEnd && m_nBits <= 55) {
        m_acc = (m_acc << 8) | *m_p++;
        m_nBits += 8;
        m_bLastPastEnd = false;
        m_bFetched = true;
      }
    }
  }

  // The buffer is exhausted: one byte through ReadByte, which refills from the disk file
  // exactly when the one-bit packer would, or gives -1 past the end.
  void Fill(int nCount) {
    for (;;) {
      FillFromBuffer();
      if (m_nBits >= nCount) return;
      if (m_pBase) {
        m_file.m_nBufferIndex = static_cast<UINT>(m_p - m_pBase);
        m_file.m_nBufferCount = 0;
      }
      int nByte = m_file.ReadByte();
      m_acc = (m_acc << 8) | static_cast<std::uint32_t>(nByte & 0xFF);
      m_nBits += 8;
      m_bLastPastEnd = nByte < 0;
      m_bFetched = true;
      if (m_pBase) {
        m_p = m_pBase + m_file.m_nBufferIndex;
        m_pEnd = m_p + m_file.m_nBufferCount;
      }
    }
  }

  CCompressedFile& m_file;
  std::uint64_t m_acc = 0;  // unread bits in the low m_nBits places
  int m_nBits = 0;          // at most 63
  const BYTE* m_pBase = nullptr;
  const BYTE* m_p = nullptr;
  const BYTE* m_pEnd = nullptr;
  bool m_bLastPastEnd = false;  // the newest byte held came from past the end of the data
  bool m_bFetched = false;
};

}  // namespace kelto

#endif  // KELTO_COMPRESS_BITSTREAM_H_
