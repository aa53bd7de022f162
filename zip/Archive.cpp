// Archive.cpp - the .qzr archive's entries: the writer, the forward-only reader and the walk.
#include "Archive.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "JobSupport.h"

namespace kelto {

namespace {

[[noreturn]] void ThrowInvalid(const CFile& file, const char* pszDescription) {
  AfxThrowFileException(CFileException::invalidFile, -1, file.GetFilePath().c_str(), pszDescription);
}

// Skips of a file that cannot seek read through a buffer of this size.
constexpr UINT kSkipBufferSize = 64 * 1024;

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
  if (m_nDataOwed != 0 || m_bEntryOpen)
    ThrowInvalid(m_file, "an archive entry is shorter than its data length");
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

void CArchiveWriter::BeginEntry(const std::string& strName) {
  WriteEntryHead(strName, 0);
  m_nLengthFieldAt = m_nSize - kEntryFieldSize;
  m_bEntryOpen = true;
}

void CArchiveWriter::EndEntry(DWORD dwDataLength) {
  if (!m_bEntryOpen) ThrowInvalid(m_file, "an archive entry was ended before it was begun");
  BYTE field[kEntryFieldSize];
  StoreLE32(field, dwDataLength);
  m_file.Seek64(static_cast<long long>(m_nLengthFieldAt), CFile::begin);
  m_file.Write(field, sizeof field);
  m_nSize += dwDataLength;
  m_file.Seek64(static_cast<long long>(m_nSize), CFile::begin);
  m_bEntryOpen = false;
}

void CArchiveWriter::Finish() {
  if (m_nDataOwed != 0 || m_bEntryOpen)
    ThrowInvalid(m_file, "an archive entry is shorter than its data length");
  BYTE count[kEntryCountSize];
  StoreLE32(count, static_cast<DWORD>(m_nEntries));
  m_file.Seek(0, CFile::begin);
  m_file.Write(count, sizeof count);
}

CArchiveReader::CArchiveReader(CFile& file, bool bSeekable) : m_file(file), m_bSeekable(bSeekable) {
  if (m_bSeekable) {
    m_nBase = file.Seek64(0, CFile::current);
    const ULONGLONG nLength = file.GetLength64();
    m_nSize = nLength > m_nBase ? nLength - m_nBase : 0;
  }
}

UINT CArchiveReader::ReadSome(void* pData, UINT nCount) {
  UINT nGot = m_file.Read(pData, nCount);
  m_nPos += nGot;
  return nGot;
}

void CArchiveReader::ReadExactly(void* pData, UINT nCount) {
  if (ReadSome(pData, nCount) != nCount) ThrowInvalid(m_file, "the archive became shorter while it was read");
}

ULONGLONG CArchiveReader::Skip(ULONGLONG nCount) {
  // Forward only: the position never moves back.
  if (nCount == 0) return 0;
  if (m_bSeekable) {
    m_file.Seek64(static_cast<long long>(nCount), CFile::current);
    m_nPos += nCount;
    return nCount;
  }
  std::vector<BYTE> buffer(static_cast<std::size_t>(std::min<ULONGLONG>(nCount, kSkipBufferSize)));
  ULONGLONG nDone = 0;
  while (nDone < nCount) {
    const UINT nAsk = static_cast<UINT>(std::min<ULONGLONG>(nCount - nDone, buffer.size()));
    const UINT nGot = ReadSome(buffer.data(), nAsk);
    nDone += nGot;
    if (nGot < nAsk) break;
  }
  return nDone;
}

BOOL CArchiveReader::ReadCount(LONG* pnCount) {
  if (m_bSeekable && m_nSize < kEntryCountSize) return FALSE;
  BYTE count[kEntryCountSize];
  if (ReadSome(count, sizeof count) != sizeof count) return FALSE;
  *pnCount = static_cast<LONG>(LoadLE32(count));
  return TRUE;
}

UINT CArchiveReader::ReadPresent(void* pData, UINT nCount) {
  if (!m_bSeekable) return ReadSome(pData, nCount);
  const UINT nPresent = static_cast<UINT>(std::min<ULONGLONG>(nCount, m_nSize - m_nPos));
  ReadExactly(pData, nPresent);
  return nPresent;
}

BOOL CArchiveReader::ReadName(CArchiveEntry* pEntry) {
  const DWORD dwLength = pEntry->dwNameLength;
  // Checked against the bytes present before anything is allocated for it.
  if (m_bSeekable && m_nSize - m_nPos < dwLength) return FALSE;
  if (dwLength > kMaxHeldName) return Skip(dwLength) == dwLength;
  pEntry->strName.resize(dwLength);
  if (ReadPresent(pEntry->strName.data(), dwLength) < dwLength) {
    pEntry->strName.clear();
    return FALSE;
  }
  pEntry->bNameHeld = true;
  return TRUE;
}

BOOL CArchiveReader::ReadEntryHead(CArchiveEntry* pEntry, std::string* pstrDamage,
                                   ULONGLONG* pnDamageOffset) {
  *pEntry = CArchiveEntry();
  auto damage = [&](const std::string& strWhat, ULONGLONG nOffset) {
    *pstrDamage = strWhat;
    if (pnDamageOffset) *pnDamageOffset = nOffset;
    return FALSE;
  };
  if (!SkipData()) return damage("the archive ends inside the data of the entry before", m_nPos);
  pEntry->nOffset = m_nPos;
  BYTE field[kEntryFieldSize];
  UINT nGot = ReadPresent(field, sizeof field);
  if (nGot < sizeof field)
    return damage(
        nGot == 0 ? "the archive ends before this entry" : "the archive ends inside this entry's name length",
        pEntry->nOffset);
  pEntry->dwNameLength = LoadLE32(field);
  if (!ReadName(pEntry))
    return damage(
        "its name length " + std::to_string(pEntry->dwNameLength) + " runs past the end of the archive",
        pEntry->nOffset);
  const ULONGLONG nLengthOffset = m_nPos;
  nGot = ReadPresent(field, sizeof field);
  if (nGot < sizeof field) return damage("the archive ends inside this entry's data length", nLengthOffset);
  pEntry->dwDataLength = LoadLE32(field);
  // Read strictly forward, data that runs past the end shows only when it is read.
  if (m_bSeekable && m_nSize - m_nPos < pEntry->dwDataLength)
    return damage(
        "its data length " + std::to_string(pEntry->dwDataLength) + " runs past the end of the archive",
        nLengthOffset);
  pEntry->nDataOffset = m_nPos;
  m_dwDataLeft = pEntry->dwDataLength;
  m_bCut = false;
  return TRUE;
}

UINT CArchiveReader::ReadData(void* pData, UINT nCount) {
  UINT nTake = nCount < m_dwDataLeft ? nCount : m_dwDataLeft;
  if (m_bSeekable) {
    ReadExactly(pData, nTake);
  } else {
    const UINT nGot = ReadSome(pData, nTake);
    if (nGot < nTake) {
      m_bCut = true;
      m_dwDataLeft = nTake = nGot;
    }
  }
  m_dwDataLeft -= nTake;
  return nTake;
}

BOOL CArchiveReader::SkipData() {
  if (m_bCut) return FALSE;
  const DWORD dwLeft = m_dwDataLeft;
  m_dwDataLeft = 0;
  if (Skip(dwLeft) < dwLeft) m_bCut = true;
  return !m_bCut;
}

ULONGLONG CArchiveReader::GetBytesAfterEntry() {
  if (!SkipData()) return 0;
  if (m_bSeekable) return m_nSize - m_nPos;
  return Skip(~0ull);
}

void CArchiveReader::DataReadElsewhere(DWORD dwCount) {
  const DWORD dwTaken = dwCount < m_dwDataLeft ? dwCount : m_dwDataLeft;
  m_nPos += dwTaken;
  m_dwDataLeft -= dwTaken;
}

BOOL CArchiveWalk::Begin() {
  if (!m_reader.ReadCount(&m_nCount)) {
    m_damage.bNotArchive = true;
    m_damage.strDamage = "it is too short to hold an entry count";
    m_damage.nOffset = 0;
    m_bEnded = true;
    return FALSE;
  }
  return TRUE;
}

BOOL CArchiveWalk::Next(CWalkEntry* pEntry) {
  if (m_bEnded) return FALSE;
  if (!m_reader.SkipData()) {
    // The caller passed over the data of the entry before: it was dealt with, and the loss
    // begins after it.
    EntryCut();
    ++m_damage.nEntry;
    return FALSE;
  }
  std::string strWhat;
  ULONGLONG nOffset = 0;
  if (m_nCount < 0) {
    // No writer stores a negative count. Whether an entry follows it tells a damaged archive
    // from a file that is none.
    CArchiveEntry head;
    const bool bEntryFits = m_reader.ReadEntryHead(&head, &strWhat) != FALSE;
    m_bEnded = true;
    const std::string strCount = "its entry count " + std::to_string(m_nCount) + " is negative";
    if (!bEntryFits && m_reader.GetSize() > kEntryCountSize) {
      m_damage.bNotArchive = true;
      m_damage.strDamage = strCount + ", and its first entry: " + strWhat;
    } else {
      m_damage.strDamage = "offset 0: " + strCount;
    }
    m_damage.nOffset = 0;
    return FALSE;
  }
  if (m_nNext >= m_nCount) {
    Close();
    return FALSE;
  }
  CWalkEntry entry;
  entry.nIndex = m_nNext;
  if (!m_reader.ReadEntryHead(&entry.head, &strWhat, &nOffset)) {
    DamageAt(m_nNext, entry.head, strWhat, nOffset);
    return FALSE;
  }
  m_current = entry.head;
  m_nCurrent = m_nNext++;
  if (m_bReadHeaders && entry.head.dwDataLength >= kStreamHeaderSize) {
    BYTE header[kStreamHeaderSize];
    if (m_reader.ReadData(header, kStreamHeaderSize) < kStreamHeaderSize) {
      EntryCut();
      return FALSE;
    }
    entry.bHeader = true;
    entry.bLzss = std::memcmp(header, kStreamMagic[TypeIndexOf(Codec::lzss)], kStreamMagicSize) == 0;
    if (entry.bLzss) {
      entry.dwLength = LoadLE32(header + 8);
      entry.dwCompressed = LoadLE32(header + 12);
    }
  }
  *pEntry = std::move(entry);
  return TRUE;
}

void CArchiveWalk::EntryCut() {
  if (m_bEnded && !m_damage.strDamage.empty()) return;
  DamageAt(m_nCurrent, m_current,
           "its data length " + std::to_string(m_current.dwDataLength) + " runs past the end of the archive",
           m_current.nDataOffset - kEntryFieldSize);
}

void CArchiveWalk::DamageAt(LONG nIndex, const CArchiveEntry& head, const std::string& strWhat,
                            ULONGLONG nOffset) {
  m_bEnded = true;
  // Each entry takes at least its two length fields.
  const ULONGLONG nSize = m_reader.GetSize();
  if (nIndex == 0 && nSize > kEntryCountSize &&
      static_cast<ULONGLONG>(m_nCount) > (nSize - kEntryCountSize) / (2 * kEntryFieldSize)) {
    // Neither the count nor the first entry fits: nothing in the file is an archive's.
    m_damage.bNotArchive = true;
    m_damage.strDamage = "its entry count " + std::to_string(m_nCount) + " is more than its " +
                         std::to_string(nSize) + " bytes can hold, and its first entry: " + strWhat;
    m_damage.nOffset = 0;
    return;
  }
  std::string strEntry = "entry " + std::to_string(nIndex + 1);
  if (head.bNameHeld) strEntry += " \"" + PrintableName(head.strName) + "\"";
  m_damage.nEntry = nIndex;
  m_damage.strDamage = "offset " + std::to_string(nOffset) + ", " + strEntry + " of " +
                       std::to_string(m_nCount) + ": " + strWhat;
  m_damage.nOffset = static_cast<long long>(nOffset);
}

void CArchiveWalk::Close() {
  m_bEnded = true;
  const ULONGLONG nEnd = m_reader.GetPosition();
  const ULONGLONG nAfter = m_reader.GetBytesAfterEntry();
  if (m_nCount == 0) {
    if (nAfter == 0) {
      m_damage.strWarning = "the archive records no entries";
      return;
    }
    m_damage.strDamage = "offset " + std::to_string(nEnd) + ": the archive records no entries, yet " +
                         std::to_string(nAfter) + " bytes follow its count";
  } else if (nAfter != 0) {
    m_damage.strDamage =
        "offset " + std::to_string(nEnd) + ": " + std::to_string(nAfter) + " bytes follow its last entry";
  } else {
    return;
  }
  m_damage.nOffset = static_cast<long long>(nEnd);
}

}  // namespace kelto
