// Archive.cpp - the .qzr archive's entries: the writer and the forward-only reader.
#include "Archive.h"

#include <cstring>
#include <vector>

namespace kelto {

namespace {

[[noreturn]] void ThrowInvalid(const CFile& file, const char* pszDescription) {
  AfxThrowFileException(CFileException::invalidFile, -1, file.GetFilePath().c_str(), pszDescription);
}

}  // namespace

void CArchiveWriter::Begin() {
  // The count stays 0 until Finish: an archive cut short reads as empty.
  BYTE count[kEntryCountSize];
  StoreLE32(count, 0);
  m_file.Write(count, sizeof count);
  m_nSize = sizeof count;
  m_nEntries = 0;
  m_nDataOwed = 0;
}

void CArchiveWriter::WriteEntryHead(const std::string& strName, DWORD dwDataLength) {
  if (m_nDataOwed != 0) ThrowInvalid(m_file, "an archive entry is shorter than its data length");
  // The name length is a 32-bit field, as is the count.
  if (strName.size() > 0xFFFFFFFFu - 2 * kEntryFieldSize || m_nEntries == 0x7FFFFFFF)
    ThrowInvalid(m_file, "too many entries or too long a name for an archive");
  std::vector<BYTE> head(kEntryFieldSize + strName.size() + kEntryFieldSize);
  StoreLE32(head.data(), static_cast<DWORD>(strName.size()));
  std::memcpy(head.data() + kEntryFieldSize, strName.data(), strName.size());
  StoreLE32(head.data() + kEntryFieldSize + strName.size(), dwDataLength);
  m_file.Write(head.data(), static_cast<UINT>(head.size()));
  m_nSize += head.size();
  m_nDataOwed = dwDataLength;
  ++m_nEntries;
}

void CArchiveWriter::WriteData(const void* pData, UINT nCount) {
  if (nCount > m_nDataOwed) ThrowInvalid(m_file, "an archive entry is longer than its data length");
  m_file.Write(pData, nCount);
  m_nSize += nCount;
  m_nDataOwed -= nCount;
}

void CArchiveWriter::CopyData(CFile& source, DWORD nCount, BYTE* pBuffer, UINT nBufferSize) {
  if (nCount > m_nDataOwed) ThrowInvalid(m_file, "an archive entry is longer than its data length");
  KeltoCopyBytes(source, m_file, nCount, pBuffer, nBufferSize);
  m_nSize += nCount;
  m_nDataOwed -= nCount;
}

void CArchiveWriter::Finish() {
  if (m_nDataOwed != 0) ThrowInvalid(m_file, "an archive entry is shorter than its data length");
  BYTE count[kEntryCountSize];
  StoreLE32(count, static_cast<DWORD>(m_nEntries));
  m_file.Seek(0, CFile::begin);
  m_file.Write(count, sizeof count);
}

CArchiveReader::CArchiveReader(CFile& file) : m_file(file), m_nSize(file.GetLength64()) {}

void CArchiveReader::ReadExactly(void* pData, UINT nCount) {
  if (m_file.Read(pData, nCount) != nCount)
    ThrowInvalid(m_file, "the archive became shorter while it was read");
  m_nPos += nCount;
}

void CArchiveReader::Skip(ULONGLONG nCount) {
  // Forward only: the position never moves back.
  if (nCount == 0) return;
  m_file.Seek64(static_cast<long long>(nCount), CFile::current);
  m_nPos += nCount;
}

BOOL CArchiveReader::ReadCount(LONG* pnCount) {
  if (m_nSize < kEntryCountSize) return FALSE;
  BYTE count[kEntryCountSize];
  ReadExactly(count, sizeof count);
  *pnCount = static_cast<LONG>(LoadLE32(count));
  return TRUE;
}

BOOL CArchiveReader::ReadEntryHead(CArchiveEntry* pEntry, std::string* pstrDamage) {
  SkipData();
  *pEntry = CArchiveEntry();
  BYTE field[kEntryFieldSize];
  if (m_nSize - m_nPos < kEntryFieldSize) {
    *pstrDamage = m_nSize == m_nPos ? "the archive ends before this entry"
                                    : "the archive ends inside this entry's name length";
    return FALSE;
  }
  ReadExactly(field, sizeof field);
  pEntry->dwNameLength = LoadLE32(field);
  if (m_nSize - m_nPos < pEntry->dwNameLength) {
    *pstrDamage =
        "its name length " + std::to_string(pEntry->dwNameLength) + " runs past the end of the archive";
    return FALSE;
  }
  if (m_nSize - m_nPos - pEntry->dwNameLength < kEntryFieldSize) {
    *pstrDamage = "the archive ends inside this entry's data length";
    return FALSE;
  }
  if (pEntry->dwNameLength <= kMaxHeldName) {
    pEntry->strName.resize(pEntry->dwNameLength);
    ReadExactly(pEntry->strName.data(), pEntry->dwNameLength);
    pEntry->bNameHeld = true;
  } else {
    Skip(pEntry->dwNameLength);
  }
  ReadExactly(field, sizeof field);
  pEntry->dwDataLength = LoadLE32(field);
  if (m_nSize - m_nPos < pEntry->dwDataLength) {
    *pstrDamage =
        "its data length " + std::to_string(pEntry->dwDataLength) + " runs past the end of the archive";
    return FALSE;
  }
  m_dwDataLeft = pEntry->dwDataLength;
  return TRUE;
}

UINT CArchiveReader::ReadData(void* pData, UINT nCount) {
  UINT nTake = nCount < m_dwDataLeft ? nCount : m_dwDataLeft;
  ReadExactly(pData, nTake);
  m_dwDataLeft -= nTake;
  return nTake;
}

void CArchiveReader::CopyData(CFile& target, BYTE* pBuffer, UINT nBufferSize) {
  KeltoCopyBytes(m_file, target, m_dwDataLeft, pBuffer, nBufferSize);
  m_nPos += m_dwDataLeft;
  m_dwDataLeft = 0;
}

void CArchiveReader::SkipData() {
  Skip(m_dwDataLeft);
  m_dwDataLeft = 0;
}

}  // namespace kelto
