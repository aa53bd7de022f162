// Archive.h - the .qzr archive's entries: a forward-only reader and a writer.
//
// Archive: entry count (signed 32-bit), then the entries back to back. Entry: name length n,
// n name bytes (no terminator), data length m, m bytes of one LZSS stream file. Integers are
// 32-bit little-endian. Nothing follows the last entry.
#ifndef KELTO_ZIP_ARCHIVE_H_
#define KELTO_ZIP_ARCHIVE_H_

#include <string>

#include "kelto/KeltoCompress.h"
#include "kelto/platform/FileSystem.h"

namespace kelto {

// Bytes of an entry before its name, and between the name and the data.
constexpr UINT kEntryCountSize = 4;
constexpr UINT kEntryFieldSize = 4;
// Longer names are skipped unread: no file system holds a component of that length.
constexpr DWORD kMaxHeldName = 65536;

// Writes an archive to a file open for writing at offset 0. Begin stores the placeholder
// count 0; each entry is its head (WriteEntryHead) followed by exactly its data length of
// data (WriteData); Finish stores the real count at offset 0. The file stays the caller's.
class CArchiveWriter {
 public:
  explicit CArchiveWriter(CFile& file) : m_file(file) {}
  void Begin();
  void WriteEntryHead(const std::string& strName, DWORD dwDataLength);
  void WriteData(const void* pData, UINT nCount);
  // Writes nCount bytes of data from source's current position, through the caller's buffer.
  void CopyData(CFile& source, DWORD nCount, BYTE* pBuffer, UINT nBufferSize);
  void Finish();

  LONG GetEntryCount() const { return m_nEntries; }
  // Bytes written so far.
  ULONGLONG GetSize() const { return m_nSize; }

 private:
  CFile& m_file;
  LONG m_nEntries = 0;
  ULONGLONG m_nSize = 0;
  // Data bytes the current entry still owes; Finish and the next head refuse a short entry.
  ULONGLONG m_nDataOwed = 0;
};

// The head of one entry as read.
struct CArchiveEntry {
  std::string strName;  // the whole name, when bNameHeld
  DWORD dwNameLength = 0;
  DWORD dwDataLength = 0;
  bool bNameHeld = false;  // false for a name longer than kMaxHeldName (skipped unread)
};

// Reads an archive from a file open for reading at offset 0, strictly forward. Every length
// is checked against the bytes still present before anything is read or allocated for it,
// so hostile counts and lengths cost no more than the file's own size.
class CArchiveReader {
 public:
  explicit CArchiveReader(CFile& file);
  // Reads the entry count; 0 or less means no entries. FALSE when the file is too short
  // to hold one.
  BOOL ReadCount(LONG* pnCount);
  // Reads the next entry's head. FALSE on structural damage: the head, the name or the data
  // runs past the end of the file; *pstrDamage says which. Any data of the previous entry
  // not yet read is skipped first.
  BOOL ReadEntryHead(CArchiveEntry* pEntry, std::string* pstrDamage);
  // Reads up to nCount bytes of the current entry's data; returns the count read (fewer only
  // at the end of the data). Throws when the file ends early (it shrank while being read).
  UINT ReadData(void* pData, UINT nCount);
  // Copies the rest of the current entry's data to target's current position, through
  // the caller's buffer.
  void CopyData(CFile& target, BYTE* pBuffer, UINT nBufferSize);
  // Skips the rest of the current entry's data.
  void SkipData();
  // Bytes of the current entry's data not yet read.
  DWORD GetDataLeft() const { return m_dwDataLeft; }
  // Bytes of the file after the current position (after the current entry's data).
  ULONGLONG GetBytesAfterEntry() const { return m_nSize - m_nPos - m_dwDataLeft; }

 private:
  // Reads exactly nCount bytes or throws: callers have checked that they are present.
  void ReadExactly(void* pData, UINT nCount);
  void Skip(ULONGLONG nCount);

  CFile& m_file;
  ULONGLONG m_nSize;
  ULONGLONG m_nPos = 0;
  DWORD m_dwDataLeft = 0;
};

}  // namespace kelto

#endif  // KELTO_ZIP_ARCHIVE_H_
