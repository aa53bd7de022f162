// Archive.cpp - the .qzr archive's entries: the writer, the forward-only reader and the walk.
#include "Archive.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "JobSupport.h"

namespace kelto {

namespace {

// Raised both for calls made to the writer out of order and for a file that shrank under the
// reader. The -1 stands where an operating system error would go, as no system call failed.
[[noreturn]] void ThrowInvalid(const CFile& file, const char* pszDescription) {
  AfxThrowFileException(CFileException::invalidFile, -1, file.GetFilePath().c_str(), pszDescription);
}

// Skips of a file that cannot seek read through a buffer of this size.
constexpr UINT kSkipBufferSize = 64 * 1024;
// The bytes a seekable archive's reader reads ahead: a few small entries, heads and data.
constexpr UINT kReadAheadSize = 16 * 1024;

}  // namespace

// Bytes gathered before they go to the file; the disk is asked to take them in steps of
// kWritebackStep.
constexpr std::size_t kGatherSize = kJobChunkSize;
constexpr ULONGLONG kWritebackStep = 8 * ULONGLONG{kJobChunkSize};

// Keeps bytes in call order: a piece that would overfill the buffer flushes the older bytes first,
// so a large piece written directly lands behind them. m_nSize is not touched here; callers count
// the bytes themselves.
void CArchiveWriter::Put(const void* pData, std::size_t nCount) {
  const BYTE* p = static_cast<const BYTE*>(pData);
  if (m_gathered.size() + nCount > kGatherSize) Flush();
  // What fills a piece alone goes straight to the file.
  if (nCount >= kGatherSize) {
    m_file.Write(p, static_cast<UINT>(nCount));
    m_nInFile += nCount;
    Writeback(false);
    return;
  }
  // Reserved at first use and kept afterwards, since clear() in Flush leaves the capacity, so
  // gathering does not reallocate for each small head.
  if (m_gathered.capacity() < kGatherSize) m_gathered.reserve(kGatherSize);
  m_gathered.insert(m_gathered.end(), p, p + nCount);
}

// After this the file holds everything up to m_nSize, which BeginEntry, WriteAfterEntries and
// Finish rely on before they bypass the buffer.
void CArchiveWriter::Flush() {
  if (m_gathered.empty()) return;
  m_file.Write(m_gathered.data(), static_cast<UINT>(m_gathered.size()));
  m_nInFile += m_gathered.size();
  m_gathered.clear();
  Writeback(false);
}

void CArchiveWriter::Writeback(bool bAll) {
  if (!m_bWriteback) return;
  // The first test also keeps the unsigned subtraction from wrapping and avoids asking for an
  // empty range. bAll drops the minimum step, so the remainder at the end goes out however small
  // it is.
  if (m_nInFile <= m_nSentBefore || (!bAll && m_nInFile - m_nSentBefore < kWritebackStep)) return;
  KeltoStartWriteback(m_file, m_nSentBefore, m_nInFile - m_nSentBefore);
  m_nSentBefore = m_nInFile;
}

// Must run before any entry. The count is written directly rather than gathered, so m_nSize and
// m_nInFile both start at 4 and the first entry's head begins at offset 4.
void CArchiveWriter::Begin() {
  // The count stays 0 until Finish: an archive cut short reads as empty.
  BYTE count[kEntryCountSize];
  StoreLE32(count, 0);
  m_gathered.clear();
  m_file.Write(count, sizeof count);
  m_nSize = m_nInFile = sizeof count;
  m_nSentBefore = 0;
  m_nEntries = 0;
  m_nDataOwed = 0;
}

// Builds name length, name and data length as one block, so a name of 5 bytes gives a head of 4 +
// 5 + 4 = 13 bytes. The data length then becomes the debt that WriteData pays off.
void CArchiveWriter::WriteEntryHead(const std::string& strName, DWORD dwDataLength) {
  // Two states can leave an entry unfinished: data still owed after WriteEntryHead, or a
  // BeginEntry without its EndEntry. A head written in either state would be read back as the
  // earlier entry's data.
  if (m_nDataOwed != 0 || m_bEntryOpen)
    ThrowInvalid(m_file, "an archive entry is shorter than its data length");
  // The name length is a 32-bit field, as is the count.
  if (strName.size() > 0xFFFFFFFFu - 2 * kEntryFieldSize || m_nEntries == 0x7FFFFFFF)
    ThrowInvalid(m_file, "too many entries or too long a name for an archive");
  std::vector<BYTE> head(kEntryFieldSize + strName.size() + kEntryFieldSize);
  StoreLE32(head.data(), static_cast<DWORD>(strName.size()));
  std::memcpy(head.data() + kEntryFieldSize, strName.data(), strName.size());
  StoreLE32(head.data() + kEntryFieldSize + strName.size(), dwDataLength);
  m_nSize += head.size();
  Put(head.data(), head.size());
  m_nDataOwed = dwDataLength;
  ++m_nEntries;
}

void CArchiveWriter::WriteData(const void* pData, UINT nCount) {
  // Checked before anything is counted or stored. With 10 bytes declared, calls of 6 and 4 are
  // accepted and one more byte throws; an entry that stops at 6 is caught by the next head or by
  // Finish.
  if (nCount > m_nDataOwed) ThrowInvalid(m_file, "an archive entry is longer than its data length");
  m_nSize += nCount;
  m_nDataOwed -= nCount;
  Put(pData, nCount);
}

// The head is written with length 0, so nothing is owed and WriteData refuses data for this entry;
// m_bEntryOpen is what marks it unfinished until EndEntry.
void CArchiveWriter::BeginEntry(const std::string& strName) {
  WriteEntryHead(strName, 0);
  // The data go straight into the file after the head.
  Flush();
  // The length field is the last 4 bytes of the head just flushed. For a first entry with a 5-byte
  // name, the head covers offsets 4 to 16, m_nSize is 17 and the field is at 13.
  m_nLengthFieldAt = m_nSize - kEntryFieldSize;
  m_bEntryOpen = true;
}

// dwDataLength must be the exact number of bytes placed after the head, because the next head goes
// to m_nSize plus that length whatever the file really holds there.
void CArchiveWriter::EndEntry(DWORD dwDataLength) {
  if (!m_bEntryOpen) ThrowInvalid(m_file, "an archive entry was ended before it was begun");
  BYTE field[kEntryFieldSize];
  StoreLE32(field, dwDataLength);
  m_file.Seek64(static_cast<long long>(m_nLengthFieldAt), CFile::begin);
  m_file.Write(field, sizeof field);
  m_nSize += dwDataLength;
  // The seek back to the length field moved the position into the head; without this second seek
  // the next flush would overwrite the entry's data.
  m_file.Seek64(static_cast<long long>(m_nSize), CFile::begin);
  m_bEntryOpen = false;
  // The data did not pass through Put, so the count of bytes in the file is caught up here, which
  // lets Writeback cover them too.
  m_nInFile = m_nSize;
  Writeback(false);
}

// Flushes first because the bytes are written directly and would otherwise land ahead of gathered
// entries. m_nEntries stays as it is, so these bytes are not counted as an entry.
void CArchiveWriter::WriteAfterEntries(const std::vector<BYTE>& bytes) {
  if (m_nDataOwed != 0 || m_bEntryOpen)
    ThrowInvalid(m_file, "an archive entry is shorter than its data length");
  Flush();
  m_file.Write(bytes.data(), static_cast<UINT>(bytes.size()));
  m_nSize += bytes.size();
  m_nInFile = m_nSize;
}

// The real count goes in last, over the placeholder, after all gathered bytes have reached the
// file. The file's position is left just behind the count, not at the end of the archive.
void CArchiveWriter::Finish() {
  if (m_nDataOwed != 0 || m_bEntryOpen)
    ThrowInvalid(m_file, "an archive entry is shorter than its data length");
  Flush();
  Writeback(true);
  BYTE count[kEntryCountSize];
  StoreLE32(count, static_cast<DWORD>(m_nEntries));
  m_file.Seek(0, CFile::begin);
  m_file.Write(count, sizeof count);
}

// The archive may start in the middle of a file, so offsets are kept relative to m_nBase. A
// position beyond the file's end gives size 0 instead of a wrapped difference. A file that cannot
// seek keeps both at 0.
CArchiveReader::CArchiveReader(CFile& file, bool bSeekable) : m_file(file), m_bSeekable(bSeekable) {
  if (m_bSeekable) {
    m_nBase = file.Seek64(0, CFile::current);
    const ULONGLONG nLength = file.GetLength64();
    m_nSize = nLength > m_nBase ? nLength - m_nBase : 0;
  }
}

// Serves what the window holds and refills it for the rest. With a window of 16384 bytes at offset
// 0, a read of 100 at 16300 takes 84 bytes from it, refills at 16384 and takes the last 16.
UINT CArchiveReader::ReadThroughWindow(void* pData, UINT nCount) {
  BYTE* pOut = static_cast<BYTE*>(pData);
  UINT nGot = 0;
  while (nGot < nCount) {
    const ULONGLONG nAt = m_nPos + nGot;
    if (nAt >= m_nWindowAt && nAt - m_nWindowAt < m_nWindowLength) {
      const UINT nTake = static_cast<UINT>(std::min<ULONGLONG>(nCount - nGot, m_nWindowLength - (nAt - m_nWindowAt)));
      std::memcpy(pOut + nGot, m_window.data() + (nAt - m_nWindowAt), nTake);
      nGot += nTake;
      continue;
    }
    // m_nPos can move without the file, through Skip and Peek, so the file's own position is
    // tracked in m_nFileAt and corrected here, just before bytes are really read.
    if (m_nFileAt != nAt) {
      m_file.Seek64(static_cast<long long>(m_nBase + nAt), CFile::begin);
      m_nFileAt = nAt;
    }
    // A large remainder goes straight into the caller's memory. The window keeps its old contents,
    // which still match their offsets.
    if (nCount - nGot >= kReadAheadSize) {
      const UINT nRead = m_file.Read(pOut + nGot, nCount - nGot);
      m_nFileAt += nRead;
      nGot += nRead;
      break;
    }
    if (m_window.empty()) m_window.resize(kReadAheadSize);
    m_nWindowAt = nAt;
    m_nWindowLength = m_file.Read(m_window.data(), kReadAheadSize);
    m_nFileAt += m_nWindowLength;
    if (m_nWindowLength == 0) break;
  }
  m_nPos += nGot;
  return nGot;
}

// For a file that cannot seek, bytes taken by an earlier Peek come first, since they cannot be
// read from the file again; the file supplies what is still missing.
UINT CArchiveReader::ReadSome(void* pData, UINT nCount) {
  if (m_bSeekable) return ReadThroughWindow(pData, nCount);
  UINT nGot = 0;
  if (!m_pending.empty()) {
    nGot = static_cast<UINT>(std::min<std::size_t>(nCount, m_pending.size()));
    std::memcpy(pData, m_pending.data(), nGot);
    m_pending.erase(m_pending.begin(), m_pending.begin() + nGot);
  }
  if (nGot < nCount) nGot += m_file.Read(static_cast<BYTE*>(pData) + nGot, nCount - nGot);
  m_nPos += nGot;
  return nGot;
}

UINT CArchiveReader::Peek(void* pData, UINT nCount) {
  nCount = std::min(nCount, kMaxPeek);
  if (m_bSeekable) {
    const UINT nPresent = static_cast<UINT>(std::min<ULONGLONG>(nCount, m_nSize - m_nPos));
    // The position is put back after the read. The bytes usually remain in the window, so the read
    // that follows seldom goes to the file again.
    const ULONGLONG nAt = m_nPos;
    const UINT nGot = ReadThroughWindow(pData, nPresent);
    m_nPos = nAt;
    return nGot;
  }
  // A pipe may deliver fewer bytes than asked, so this repeats until enough are held or a read
  // returns 0. m_nPos stays still, as the bytes count as read when ReadSome hands them out.
  while (m_pending.size() < nCount) {
    BYTE more[kMaxPeek];
    const UINT nAsk = nCount - static_cast<UINT>(m_pending.size());
    const UINT nGot = m_file.Read(more, nAsk);
    if (nGot == 0) break;
    m_pending.insert(m_pending.end(), more, more + nGot);
  }
  const UINT nHave = static_cast<UINT>(std::min<std::size_t>(nCount, m_pending.size()));
  if (nHave != 0) std::memcpy(pData, m_pending.data(), nHave);
  return nHave;
}

void CArchiveReader::ReadExactly(void* pData, UINT nCount) {
  if (ReadSome(pData, nCount) != nCount) ThrowInvalid(m_file, "the archive became shorter while it was read");
}

// On a seekable file the count is not checked against the size: callers pass lengths already
// limited to the bytes present, which keeps m_nPos at or below m_nSize and the differences between
// them from wrapping.
ULONGLONG CArchiveReader::Skip(ULONGLONG nCount) {
  // Forward only: the position never moves back.
  if (nCount == 0) return 0;
  if (m_bSeekable) {
    // The file moves only when bytes are read there.
    m_nPos += nCount;
    return nCount;
  }
  // A file that cannot seek is read and discarded piece by piece, so a claimed length of 4 GiB
  // costs no more than this buffer and ends at the first short read.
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

// The four bytes are taken as a signed number, so FF FF FF FF arrives as -1; judging a negative
// count is left to CArchiveWalk::Next.
BOOL CArchiveReader::ReadCount(LONG* pnCount) {
  if (m_bSeekable && m_nSize < kEntryCountSize) return FALSE;
  BYTE count[kEntryCountSize];
  if (ReadSome(count, sizeof count) != sizeof count) return FALSE;
  *pnCount = static_cast<LONG>(LoadLE32(count));
  return TRUE;
}

// A short result means the archive ends here. On a seekable file the request is first cut to the
// known size, so a file that delivers less than that throws instead of looking like a damaged
// archive.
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
  // An overlong name is passed over and bNameHeld stays false, yet the entry remains usable. On a
  // pipe this also limits what a false length can make the reader allocate to 64 KiB.
  if (dwLength > kMaxHeldName) return Skip(dwLength) == dwLength;
  pEntry->strName.resize(dwLength);
  if (ReadPresent(pEntry->strName.data(), dwLength) < dwLength) {
    pEntry->strName.clear();
    return FALSE;
  }
  pEntry->bNameHeld = true;
  return TRUE;
}

// Leaves the reader at the first data byte. An entry at offset 4 with a 5-byte name and 20 bytes
// of data has its name at 8, its data length at 13 and its data at 17; the next entry starts at
// 37.
BOOL CArchiveReader::ReadEntryHead(CArchiveEntry* pEntry, std::string* pstrDamage,
                                   ULONGLONG* pnDamageOffset, bool bAllowCut) {
  *pEntry = CArchiveEntry();
  auto damage = [&](const std::string& strWhat, ULONGLONG nOffset) {
    *pstrDamage = strWhat;
    if (pnDamageOffset) *pnDamageOffset = nOffset;
    return FALSE;
  };
  // SkipData also sets the bytes left to 0, so when a later check fails here no data of the
  // previous entry remains to be skipped.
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
  pEntry->dwDataPresent = pEntry->dwDataLength;
  // Read strictly forward, data that runs past the end shows only when it is read.
  if (m_bSeekable && m_nSize - m_nPos < pEntry->dwDataLength) {
    if (!bAllowCut)
      return damage(
          "its data length " + std::to_string(pEntry->dwDataLength) + " runs past the end of the archive",
          nLengthOffset);
    pEntry->bCut = true;
    pEntry->dwDataPresent = static_cast<DWORD>(m_nSize - m_nPos);
  }
  pEntry->nDataOffset = m_nPos;
  // Counts the bytes present, not those claimed, so reading or skipping a cut entry stays inside a
  // seekable file.
  m_dwDataLeft = pEntry->dwDataPresent;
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
      // A short read ends the data at once. With 100 bytes left, 64 asked and 30 received, the
      // remainder becomes 30 and then 0, and 30 is returned with m_bCut set.
      m_dwDataLeft = nTake = nGot;
    }
  }
  m_dwDataLeft -= nTake;
  return nTake;
}

// A cut is lasting: ReadEntryHead, which clears m_bCut, calls this first and fails on it. Calling
// again after a successful skip does nothing and returns TRUE.
BOOL CArchiveReader::SkipData() {
  if (m_bCut) return FALSE;
  const DWORD dwLeft = m_dwDataLeft;
  m_dwDataLeft = 0;
  if (Skip(dwLeft) < dwLeft) m_bCut = true;
  return !m_bCut;
}

// Unlike SkipData it leaves the rest of the data readable, which is how the walk passes over a
// compressed stream to reach the tail behind it.
BOOL CArchiveReader::SkipDataPart(DWORD dwCount) {
  if (m_bCut) return FALSE;
  const DWORD dwTake = dwCount < m_dwDataLeft ? dwCount : m_dwDataLeft;
  m_dwDataLeft -= dwTake;
  if (Skip(dwTake) < dwTake) m_bCut = true;
  return !m_bCut;
}

// Moves past the current entry's data. On a seekable file the bytes after it stay readable; a pipe
// is drained by asking for the largest possible count. A cut entry gives 0, as nothing can follow
// it.
ULONGLONG CArchiveReader::GetBytesAfterEntry() {
  if (!SkipData()) return 0;
  if (m_bSeekable) return m_nSize - m_nPos;
  return Skip(~0ull);
}

ULONGLONG CArchiveReader::ReadRest(std::vector<BYTE>* pBytes, ULONGLONG nMax) {
  pBytes->clear();
  if (!SkipData()) return 0;
  if (m_bSeekable) {
    const ULONGLONG nAfter = m_nSize - m_nPos;
    // Too many bytes: the count is returned with the vector empty and nothing read, so callers
    // must compare the result with nMax before using the bytes.
    if (nAfter > nMax) return nAfter;
    pBytes->resize(static_cast<std::size_t>(nAfter));
    ReadExactly(pBytes->data(), static_cast<UINT>(nAfter));
    return nAfter;
  }
  // Held only as far as bytes arrive, and no further than nMax.
  std::vector<BYTE> chunk(kSkipBufferSize);
  ULONGLONG nGot = 0;
  for (;;) {
    const UINT nRead = ReadSome(chunk.data(), static_cast<UINT>(chunk.size()));
    if (nRead == 0) break;
    // nGot keeps growing after the limit is passed, so once one chunk is refused all later ones
    // are too and the vector cannot get a gap. The incomplete start is dropped after the loop.
    if (nGot + nRead <= nMax) pBytes->insert(pBytes->end(), chunk.begin(), chunk.begin() + nRead);
    nGot += nRead;
  }
  if (nGot > nMax) pBytes->clear();
  return nGot;
}

// Must be called before Next. A file too short for the count is judged to be no archive, and the
// walk is marked ended so that Next returns FALSE.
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
  // SkipData fails when a pipe ended inside the previous entry's data; m_bCutHandedOut covers the
  // cut that a salvaging walk already knew from a seekable file's size.
  if (!m_reader.SkipData() || m_bCutHandedOut) {
    // The caller passed over the data of the entry before (or took the part of a cut one
    // that is there): it was dealt with, and the loss begins after it.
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
    // A file with nothing after the count is reported as damaged rather than as no archive, since
    // there are no bytes from which to judge a first entry.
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
    if (m_bSalvage) return NextBeyondCount(pEntry);
    Close();
    return FALSE;
  }
  CWalkEntry entry;
  entry.nIndex = m_nNext;
  if (!m_reader.ReadEntryHead(&entry.head, &strWhat, &nOffset, m_bSalvage)) {
    DamageAt(m_nNext, entry.head, strWhat, nOffset);
    return FALSE;
  }
  // Remembered before the header is read, because ReadHeaderAndTail may call EntryCut, which
  // describes the entry from m_current and m_nCurrent.
  m_current = entry.head;
  m_nCurrent = m_nNext++;
  if (!ReadHeaderAndTail(entry)) return FALSE;
  *pEntry = std::move(entry);
  return TRUE;
}

BOOL CArchiveWalk::ReadHeaderAndTail(CWalkEntry& entry) {
  m_bCutHandedOut = entry.head.bCut;
  // Data too short for a stream header is no damage here: the entry is handed out with bHeader
  // false and all its data unread.
  if (!m_bReadHeaders || entry.head.dwDataPresent < kStreamHeaderSize) return TRUE;
  if (m_reader.ReadData(entry.header, kStreamHeaderSize) < kStreamHeaderSize) {
    EntryCut();
    return FALSE;
  }
  entry.bHeader = true;
  entry.bLzss = std::memcmp(entry.header, kStreamMagic[TypeIndexOf(Codec::lzss)], kStreamMagicSize) == 0;
  if (entry.bLzss) {
    entry.dwLength = LoadLE32(entry.header + 8);
    entry.dwCompressed = LoadLE32(entry.header + 12);
  }
  const ULONGLONG nRegion = TailRegionOf(entry);
  // A region other than 0 implies an LZSS header, so dwCompressed is valid below. The tail of a
  // cut entry is left out, as its bytes may be missing.
  if (!m_bReadTails || nRegion == 0 || entry.head.bCut) return TRUE;
  // A region above the limit is passed by length alone, with no bytes, so nothing is allocated for
  // it and the data stays unread for the caller.
  if (nRegion > kMaxTailSize) {
    entry.tail = ReadEntryTail(nullptr, nRegion, entry.head.strName, entry.dwLength);
    return TRUE;
  }
  std::vector<BYTE> region(static_cast<std::size_t>(nRegion));
  // The 16 header bytes are already consumed, so skipping dwCompressed more reaches the tail. For
  // 120 bytes of data with 90 compressed, 104 are left, 90 are skipped and the last 14 are read.
  if (!m_reader.SkipDataPart(entry.dwCompressed) ||
      m_reader.ReadData(region.data(), static_cast<UINT>(nRegion)) < nRegion) {
    EntryCut();
    return FALSE;
  }
  entry.tail = ReadEntryTail(region.data(), nRegion, entry.head.strName, entry.dwLength);
  return TRUE;
}

// Looks at the next bytes without consuming them, so that Close can still find the folder record
// whole. The end of the file or the record's magic ends the salvage normally.
BOOL CArchiveWalk::NextBeyondCount(CWalkEntry* pEntry) {
  const ULONGLONG nAt = m_reader.GetPosition();
  BYTE first[kStreamMagicSize];
  const UINT nPeek = m_reader.Peek(first, sizeof first);
  if (nPeek == 0 || (nPeek == kExtensionMagicSize && std::memcmp(first, kFolderRecordMagic, nPeek) == 0)) {
    NoteBeyondCount();
    Close();
    return FALSE;
  }
  // Bytes that are no entry end the salvage, as they would end the archive.
  CWalkEntry entry;
  entry.nIndex = m_nNext;
  entry.bBeyondCount = true;
  std::string strWhat;
  const bool bHead = m_reader.ReadEntryHead(&entry.head, &strWhat, nullptr, true) != FALSE;
  const bool bBegun = bHead && ReadHeaderAndTail(entry);
  if (m_bEnded) return FALSE;
  // A head that fits proves little, as arbitrary bytes can look like two small lengths; the LZSS
  // magic decides. A walk made with bReadHeaders false therefore accepts no entry beyond the
  // count.
  if (!bBegun || !entry.bLzss) {
    m_bCutHandedOut = false;
    NoteBeyondCount();
    m_bEnded = true;
    const ULONGLONG nAfter = m_reader.GetPosition() - nAt + m_reader.GetBytesAfterEntry();
    AddDamage("offset " + std::to_string(nAt) + ": " + std::to_string(nAfter) +
                  " bytes follow its last entry and begin no entry",
              nAt);
    return FALSE;
  }
  m_current = entry.head;
  m_nCurrent = m_nNext++;
  ++m_damage.nBeyondCount;
  *pEntry = std::move(entry);
  return TRUE;
}

// Runs when the walk ends, once the total is known. For a count of 0 and three entries found, it
// reports 0 recorded and 3 more; with none found it adds nothing.
void CArchiveWalk::NoteBeyondCount() {
  if (m_damage.nBeyondCount == 0) return;
  AddDamage("offset 0: the archive records " + std::to_string(m_nCount) + " entries, and " +
                std::to_string(m_damage.nBeyondCount) + " more follow them",
            0);
}

void CArchiveWalk::AddDamage(const std::string& strWhat, ULONGLONG nOffset) {
  if (m_damage.strDamage.empty()) {
    m_damage.strDamage = strWhat;
    m_damage.nOffset = static_cast<long long>(nOffset);
  } else {
    m_damage.strDamage += "; " + strWhat;
  }
}

void CArchiveWalk::EntryCut() {
  // A repeated call, from the caller or from the walk, must not add the same damage twice.
  if (m_bEnded && !m_damage.strDamage.empty()) return;
  m_bCutHandedOut = false;
  NoteBeyondCount();
  // DamageAt replaces the text and offset, so what was noted before is saved and joined in front
  // again. A verdict that the file is no archive stands alone.
  const std::string strBefore = m_damage.strDamage;
  const long long nBeforeAt = m_damage.nOffset;
  DamageAt(m_nCurrent, m_current,
           "its data length " + std::to_string(m_current.dwDataLength) + " runs past the end of the archive",
           m_current.nDataOffset - kEntryFieldSize);
  if (!strBefore.empty() && !m_damage.bNotArchive) {
    m_damage.strDamage = strBefore + "; " + m_damage.strDamage;
    m_damage.nOffset = nBeforeAt;
  }
}

// Ends the walk and replaces earlier damage. The text numbers entries from 1, while
// CArchiveDamage::nEntry counts from 0.
void CArchiveWalk::DamageAt(LONG nIndex, const CArchiveEntry& head, const std::string& strWhat,
                            ULONGLONG nOffset) {
  m_bEnded = true;
  // Each entry takes at least its two length fields.
  const ULONGLONG nSize = m_reader.GetSize();
  // An entry takes at least 8 bytes, so 100 bytes hold at most (100 - 4) / 8 = 12 entries and a
  // count of 13 cannot be true. The cast is sound because Next turns negative counts away earlier.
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

// Runs after the last entry and sorts what follows: a folder record is read, no bytes are fine,
// anything else is damage. The offset is taken before the remaining bytes are counted, as counting
// moves a pipe to its end.
void CArchiveWalk::Close() {
  m_bEnded = true;
  m_reader.SkipData();
  const ULONGLONG nEnd = m_reader.GetPosition();
  BYTE first[kExtensionMagicSize];
  const UINT nPeek = m_reader.Peek(first, sizeof first);
  if (nPeek == kExtensionMagicSize && std::memcmp(first, kFolderRecordMagic, kExtensionMagicSize) == 0) {
    ReadRecord(m_reader.GetPosition());
    return;
  }
  const ULONGLONG nAfter = m_reader.GetBytesAfterEntry();
  // A count of 0 with nothing behind it is a whole but empty archive and earns a warning. With
  // bytes behind it, it is damage: Begin's placeholder count leaves this picture when Finish was
  // not reached.
  if (m_nCount == 0 && m_damage.nBeyondCount == 0) {
    if (nAfter == 0) {
      m_damage.strWarning = "the archive records no entries";
      return;
    }
    AddDamage("offset " + std::to_string(nEnd) + ": the archive records no entries, yet " +
                  std::to_string(nAfter) + " bytes follow its count",
              nEnd);
  } else if (nAfter != 0) {
    AddDamage("offset " + std::to_string(nEnd) + ": " + std::to_string(nAfter) + " bytes follow its last entry",
              nEnd);
  }
}

void CArchiveWalk::ReadRecord(ULONGLONG nEnd) {
  m_nRecordOffset = nEnd;
  std::vector<BYTE> bytes;
  // nAfter can exceed what the vector holds: above kMaxFolderRecordSize ReadRest leaves it empty
  // and still returns the full count.
  const ULONGLONG nAfter = m_reader.ReadRest(&bytes, kMaxFolderRecordSize);
  m_record = ReadFolderRecord(bytes.data(), nAfter);
  if (m_record.state == ExtensionState::kDamaged)
    AddDamage("offset " + std::to_string(nEnd + m_record.nOffset) + ": " + m_record.strDamage, nEnd);
}

ULONGLONG TailRegionOf(const CWalkEntry& entry) {
  // Added in 64 bits, since 16 plus a compressed length near 4 GiB would wrap in 32. Data of 120
  // bytes with 90 compressed leaves 120 - 106 = 14; data of 100 is shorter than its stream and
  // gives 0.
  const ULONGLONG nStream = ULONGLONG{kStreamHeaderSize} + entry.dwCompressed;
  if (!entry.bLzss || entry.head.dwDataLength <= nStream) return 0;
  return entry.head.dwDataLength - nStream;
}

// Needs an entry whose stream header was already read, since the region comes from its compressed
// length. The tail is reset first, so an early return leaves no result of an earlier read.
void ReadTailAt(CFile& data, CWalkEntry& entry) {
  const ULONGLONG nRegion = TailRegionOf(entry);
  entry.tail = CTailRead();
  if (nRegion == 0 || entry.head.bCut) return;
  if (nRegion > kMaxTailSize) {
    entry.tail = ReadEntryTail(nullptr, nRegion, entry.head.strName, entry.dwLength);
    return;
  }
  std::vector<BYTE> region(static_cast<std::size_t>(nRegion));
  // The tail is the end of the data, so its start is the data length less the region: 120 - 14 =
  // 106 in the view.
  data.Seek64(static_cast<long long>(entry.head.dwDataLength - nRegion), CFile::begin);
  if (data.Read(region.data(), static_cast<UINT>(nRegion)) != nRegion)
    AfxThrowFileException(CFileException::endOfFile, -1, data.GetFilePath().c_str(),
                          "the archive became shorter while it was read");
  entry.tail = ReadEntryTail(region.data(), nRegion, entry.head.strName, entry.dwLength);
}

}  // namespace kelto
