// Archive.h - the .qzr archive's entries: a writer, a forward-only reader, and the walk that
// judges an archive's structure.
//
// Archive: entry count (signed 32-bit), then the entries back to back. Entry: name length n,
// n name bytes (no terminator), data length m, m bytes of one LZSS stream file and, with the
// archive extension, the entry's tail after the stream. Integers are 32-bit little-endian.
// Nothing follows the last entry but, with the extension, the folder record (EntryTail.h).
#ifndef KELTO_ZIP_ARCHIVE_H_
#define KELTO_ZIP_ARCHIVE_H_

#include <string>
#include <vector>

#include "EntryTail.h"
#include "kelto/KeltoCompress.h"
#include "kelto/platform/FileSystem.h"

namespace kelto {

// Bytes of an entry before its name, and between the name and the data.
constexpr UINT kEntryCountSize = 4;
constexpr UINT kEntryFieldSize = 4;
// Longer names are skipped unread: no file system holds a component of that length.
constexpr DWORD kMaxHeldName = 65536;

// Writes an archive to a file open for writing at offset 0. Begin stores the placeholder
// count 0; each entry is either its head (WriteEntryHead) followed by exactly its data
// length of data (WriteData), or a head whose data another object writes straight into the
// file (BeginEntry, EndEntry); Finish stores the real count at offset 0. Small heads and
// data are gathered and reach the file in pieces of about 1 MiB: every byte is in
// the file once BeginEntry, WriteAfterEntries or Finish returns. The file stays the caller's.
class CArchiveWriter {
 public:
  explicit CArchiveWriter(CFile& file) : m_file(file) {}
  // With bStart, what reaches the file is sent on to the disk every few MiB without waiting
  // (KeltoStartWriteback), for a file that is flushed when complete.
  void StartWriteback(bool bStart) { m_bWriteback = bStart; }
  void Begin();
  void WriteEntryHead(const std::string& strName, DWORD dwDataLength);
  void WriteData(const void* pData, UINT nCount);
  // An entry whose data length is known only once its data are written: BeginEntry stores
  // the head with a data length of 0; the data are then written at file offset GetSize()
  // without this writer (a stream on the file's descriptor); EndEntry stores their length
  // in the head and moves the file's position past them.
  void BeginEntry(const std::string& strName);
  void EndEntry(DWORD dwDataLength);
  // Bytes after the last entry (the folder record); no entry may follow them.
  void WriteAfterEntries(const std::vector<BYTE>& bytes);
  void Finish();

  LONG GetEntryCount() const { return m_nEntries; }
  // Bytes written so far, those gathered included.
  ULONGLONG GetSize() const { return m_nSize; }

 private:
  // Appends to the gathered bytes, writing them out when they fill a piece.
  void Put(const void* pData, std::size_t nCount);
  // Writes the gathered bytes to the file.
  void Flush();
  // Sends the bytes written since the last call on to the disk, once there are enough.
  void Writeback(bool bAll);

  CFile& m_file;
  std::vector<BYTE> m_gathered;
  bool m_bWriteback = false;
  ULONGLONG m_nInFile = 0;      // the bytes that reached the file
  ULONGLONG m_nSentBefore = 0;  // those before this offset were sent on
  LONG m_nEntries = 0;
  ULONGLONG m_nSize = 0;
  // Data bytes the current entry still owes; Finish and the next head refuse a short entry.
  ULONGLONG m_nDataOwed = 0;
  // Between BeginEntry and EndEntry: the file offset of the entry's data length field.
  ULONGLONG m_nLengthFieldAt = 0;
  bool m_bEntryOpen = false;
};

// The head of one entry as read.
struct CArchiveEntry {
  std::string strName;  // the whole name, when bNameHeld
  DWORD dwNameLength = 0;
  DWORD dwDataLength = 0;
  bool bNameHeld = false;     // false for a name longer than kMaxHeldName (skipped unread)
  ULONGLONG nOffset = 0;      // archive offset of the entry's head
  ULONGLONG nDataOffset = 0;  // archive offset of its data
  // Read with bAllowCut: the archive ends inside the data, of which dwDataPresent bytes are
  // there (a seekable file; a forward one shows the cut only as its data is read).
  bool bCut = false;
  DWORD dwDataPresent = 0;
};

// Reads an archive strictly forward from a file's current position, which is the archive's
// offset 0. A seekable file's length is known, so every length is checked against the bytes
// present before anything is read or allocated for it, and hostile counts and lengths cost
// no more than the file's own size. A file that cannot seek (a pipe) is read with no known
// length: a length that runs past its end shows when the bytes stop coming.
class CArchiveReader {
 public:
  explicit CArchiveReader(CFile& file, bool bSeekable = true);
  // Reads the entry count. FALSE when the file is too short to hold one.
  BOOL ReadCount(LONG* pnCount);
  // Reads the next entry's head. FALSE on structural damage: the head, the name or (on a
  // seekable file, unless bAllowCut) the data runs past the end of the file; *pstrDamage says
  // which and *pnDamageOffset, when given, is the archive offset of the field at fault. With
  // bAllowCut an entry whose data runs past the end is read as cut (CArchiveEntry::bCut), its
  // data the bytes present. Any data of the previous entry not yet read is skipped first.
  BOOL ReadEntryHead(CArchiveEntry* pEntry, std::string* pstrDamage, ULONGLONG* pnDamageOffset = nullptr,
                     bool bAllowCut = false);
  // Reads up to nCount bytes of the current entry's data; returns the count read, fewer only
  // at the end of the data or when the file ends first. Throws when a seekable file
  // ends early (it shrank while being read).
  UINT ReadData(void* pData, UINT nCount);
  // Skips the rest of the current entry's data; FALSE when the file ends first.
  BOOL SkipData();
  // Skips dwCount bytes of the current entry's data (at most what is left of it); FALSE when
  // the file ends first.
  BOOL SkipDataPart(DWORD dwCount);
  // Up to nCount (at most kMaxPeek) of the bytes that come next, copied to pData without
  // moving on: the next reads take them first. Returns the count there, fewer only at the
  // end of the file.
  UINT Peek(void* pData, UINT nCount);
  static constexpr UINT kMaxPeek = 64;
  // The bytes after the current entry's data into *pBytes when they are at most nMax, left
  // empty otherwise; returns their count. A file that cannot seek is read to its end.
  ULONGLONG ReadRest(std::vector<BYTE>* pBytes, ULONGLONG nMax);
  // The archive offset of the next byte to read.
  ULONGLONG GetPosition() const { return m_nPos; }
  // Bytes of the file after the current entry's data. A file that cannot seek is read to its
  // end to count them.
  ULONGLONG GetBytesAfterEntry();
  // The archive's length: a seekable file's, else the bytes read so far.
  ULONGLONG GetSize() const { return m_bSeekable ? m_nSize : m_nPos; }
  // The file offset of archive offset 0.
  ULONGLONG GetBase() const { return m_nBase; }

 private:
  // Reads up to nCount bytes; fewer only at the end of the file.
  UINT ReadSome(void* pData, UINT nCount);
  // ReadSome of a seekable file: through the window of bytes read ahead, which holds the
  // small fields and names of a walk (a few entries' heads in one call), or straight into
  // pData for reads as large as the window.
  UINT ReadThroughWindow(void* pData, UINT nCount);
  // Reads exactly nCount bytes of a seekable file, or throws: callers have checked that they
  // are present.
  void ReadExactly(void* pData, UINT nCount);
  // Reads up to nCount bytes of the archive: of a seekable file those its length holds (a
  // file that shrank throws), of a forward file as many as come. Returns the count read.
  UINT ReadPresent(void* pData, UINT nCount);
  // Reads the name of pEntry->dwNameLength bytes, or skips it when it is too long to hold.
  // FALSE when the archive ends first.
  BOOL ReadName(CArchiveEntry* pEntry);
  // Moves nCount bytes on; returns the count passed (fewer at the end of a forward file).
  ULONGLONG Skip(ULONGLONG nCount);

  CFile& m_file;
  bool m_bSeekable;
  ULONGLONG m_nBase = 0;  // the file position of archive offset 0
  ULONGLONG m_nSize = 0;  // seekable: the archive's length
  ULONGLONG m_nPos = 0;
  DWORD m_dwDataLeft = 0;
  bool m_bCut = false;
  // A file that cannot seek: bytes Peek read that no read has taken yet.
  std::vector<BYTE> m_pending;
  // Seekable: the bytes read ahead (archive offsets m_nWindowAt and on), and the archive
  // offset the file's position stands at.
  std::vector<BYTE> m_window;
  ULONGLONG m_nWindowAt = 0;
  UINT m_nWindowLength = 0;
  ULONGLONG m_nFileAt = 0;
};

// An entry as the walk hands it out: its head, and its stream header when its data holds
// one (the header bytes are then read; the rest of the data is left to the caller).
struct CWalkEntry {
  CArchiveEntry head;
  LONG nIndex = 0;       // 0 for the first entry
  bool bHeader = false;    // the data has 16 bytes or more and its stream header was read
  bool bLzss = false;      // the header starts with the LZSS magic
  DWORD dwLength = 0;      // from an LZSS header: the uncompressed length
  DWORD dwCompressed = 0;  // and the compressed length
  BYTE header[kStreamHeaderSize] = {};  // the header's bytes, when bHeader
  bool bBeyondCount = false;  // found by a salvaging walk after the entries the count records
  // What follows the stream in the data (ReadTailAfter): kNone when nothing does, or when
  // the tail was not read.
  CTailRead tail;
};

// The bytes of an entry's data after its stream (16 bytes and the compressed length), when
// there are any and the stream is an LZSS one: m - 16 - c; 0 otherwise (a data length that
// disagrees with the stream is the caller's to judge).
ULONGLONG TailRegionOf(const CWalkEntry& entry);
// Reads what follows an entry's stream into entry.tail, from data, a file whose position 0
// is the entry's first data byte (a view, read with its own position). A cut entry's data
// and a region too long for a tail are not read.
void ReadTailAt(CFile& data, CWalkEntry& entry);

// What the walk found wrong with an archive's structure, once it has ended.
struct CArchiveDamage {
  std::string strDamage;     // empty: the structure is whole
  long long nOffset = -1;    // archive offset of the damage
  bool bNotArchive = false;  // the file is no archive at all: strDamage says why
  LONG nEntry = -1;          // the entry (0 for the first) at which the walk ended; -1: none
  std::string strWarning;    // a whole archive that records no entries says so
  LONG nBeyondCount = 0;     // a salvaging walk: entries found after those the count records
};

// Walks an archive's entries in order and judges its structure: the count against the
// entries present, the heads against the file's end, and after the last entry nothing but a
// folder record. Never reads an entry's data beyond its stream header (and, with
// bReadHeaders false, not even that) unless it reads tails; the caller reads or skips the
// rest.
class CArchiveWalk {
 public:
  explicit CArchiveWalk(CArchiveReader& reader, bool bReadHeaders = true)
      : m_reader(reader), m_bReadHeaders(bReadHeaders) {}
  // Reads each entry's tail too (CWalkEntry::tail), through the reader: the data is then
  // read to its end.
  void ReadTails(bool bRead) { m_bReadTails = bRead; }
  // Salvages: past the entries the count records (0 or too few), goes on reading entries
  // while their heads fit and their data begins with the LZSS magic, up to a folder record
  // or the end; an entry whose data the end of the archive cuts is handed out cut
  // (CArchiveEntry::bCut) and ends the walk. What the walk found beyond the count and the
  // cut are damage all the same.
  void Salvage(bool bSalvage) { m_bSalvage = bSalvage; }
  // Reads the count. FALSE when the file is too short to be an archive (see Damage).
  BOOL Begin();
  LONG GetCount() const { return m_nCount; }
  // The next whole entry head. FALSE once the count's entries are read or structural damage
  // stopped the walk; Damage() then holds the judgement.
  BOOL Next(CWalkEntry* pEntry);
  // The current entry's data ran past the end of the file while the caller read it (a
  // forward-only file shows this only then): the walk ends at it.
  void EntryCut();
  const CArchiveDamage& Damage() const { return m_damage; }
  CArchiveReader& Reader() { return m_reader; }
  // The folder record after the last entry, once the walk has ended: state kNone when
  // there is none, kDamaged when it is damaged (which Damage() holds too).
  const CRecordRead& Record() const { return m_record; }
  ULONGLONG RecordOffset() const { return m_nRecordOffset; }

 private:
  // Records damage found in the entry at nIndex (0-based), whose head is read as far as
  // head shows, at archive offset nOffset.
  void DamageAt(LONG nIndex, const CArchiveEntry& head, const std::string& strWhat, ULONGLONG nOffset);
  // Adds to the damage found so far; the first offset stays.
  void AddDamage(const std::string& strWhat, ULONGLONG nOffset);
  // The stream header and, when asked, the tail of the entry whose head was just read.
  BOOL ReadHeaderAndTail(CWalkEntry& entry);
  // Salvaging past the count: the next entry there, or the end of the walk.
  BOOL NextBeyondCount(CWalkEntry* pEntry);
  // What a salvaging walk found beyond the count, as damage.
  void NoteBeyondCount();
  // After the last entry: a folder record, or damage.
  void Close();
  void ReadRecord(ULONGLONG nEnd);

  CArchiveReader& m_reader;
  const bool m_bReadHeaders;
  bool m_bReadTails = false;
  bool m_bSalvage = false;
  bool m_bCutHandedOut = false;  // the last entry handed out was cut: the walk ends at it
  CRecordRead m_record;
  ULONGLONG m_nRecordOffset = 0;
  LONG m_nCount = 0;
  LONG m_nNext = 0;
  bool m_bEnded = false;
  CArchiveEntry m_current;  // the head of the entry last handed out, for EntryCut
  LONG m_nCurrent = 0;
  CArchiveDamage m_damage;
};

}  // namespace kelto

#endif  // KELTO_ZIP_ARCHIVE_H_
