// EntryTail.h - the archive extension: each entry's tail, the folder record after the last
// counted entry, and the checksum both use.
//
// An entry's data is one LZSS stream (16 header bytes and its compressed length of payload)
// and, when the writer adds one, a tail right after it that fills the rest of the data
// length: the entry's relative path, time, permission bits, size and checksums. Readers that
// decode the stream and stop there never see it. The folder record lists the folders that
// hold no file; it follows the last counted entry, where such readers never look. Every
// integer is little-endian. Both end with a checksum of themselves, so a reader tells them
// from damage; what a reader checks is stated at ReadEntryTail and ReadFolderRecord.
#ifndef KELTO_ZIP_ENTRYTAIL_H_
#define KELTO_ZIP_ENTRYTAIL_H_

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "kelto/platform/WinTypes.h"

namespace kelto {

// The tail: magic, version, tail length, then the fields of CEntryTail, the path, and the
// tail's own checksum. Later versions keep every field of version 1 where it stands and add
// theirs between the path and the checksum, which stays last.
constexpr char kTailMagic[] = "**++TAIL";
constexpr char kFolderRecordMagic[] = "**++DIRS";
constexpr UINT kExtensionMagicSize = 8;
static_assert(sizeof kTailMagic == kExtensionMagicSize + 1 &&
                  sizeof kFolderRecordMagic == kExtensionMagicSize + 1,
              "magics of 8 bytes, no terminator stored");
constexpr DWORD kTailVersion = 1;
constexpr DWORD kFolderRecordVersion = 1;
constexpr UINT kChecksumSize = 8;
// Magic, version, length, size, content and payload checksums, time, mode, path length.
constexpr UINT kTailFixedSize = 56;
static_assert(kTailFixedSize == kExtensionMagicSize + 4 + 4 + 8 + 8 + 8 + 8 + 4 + 4,
              "the tail's fixed fields");
// Magic, version, length, folder count.
constexpr UINT kFolderRecordFixedSize = 20;
static_assert(kFolderRecordFixedSize == kExtensionMagicSize + 4 + 4 + 4, "the record's fixed fields");
// Longest path a tail or the record holds, in bytes; no file system takes longer ones.
constexpr DWORD kMaxExtensionPath = 65536;
// Longest tail and record a reader takes in; longer ones are damage.
constexpr ULONGLONG kMaxTailSize = 1024 * 1024;
constexpr ULONGLONG kMaxFolderRecordSize = 64ull * 1024 * 1024;
// Permission bits a tail may hold: the nine rwx bits, set-user-id, set-group-id, sticky.
constexpr DWORD kTailModeBits = 07777;

// The checksum of the extension, fed in pieces: XXH3 with 64-bit output and seed 0. Feeding
// the bytes in any split gives the digest of the whole. Throws std::bad_alloc when its state
// cannot be allocated.
class CChecksum {
 public:
  CChecksum();
  ~CChecksum();
  CChecksum(const CChecksum&) = delete;
  CChecksum& operator=(const CChecksum&) = delete;

  void Update(const void* pData, std::size_t nCount);
  // The digest of every byte fed since construction or Reset; feeding may go on after it.
  ULONGLONG Digest() const;
  void Reset();

 private:
  struct Impl;
  std::unique_ptr<Impl> m_pImpl;
};

// The checksum of nCount bytes at once.
ULONGLONG ChecksumOf(const void* pData, std::size_t nCount);

// What a tail tells of its entry.
struct CEntryTail {
  std::string strPath;             // relative, "/" between components, in the stored names' bytes
  long long llModified = 0;        // modification time, nanoseconds since 1970-01-01 00:00 UTC
  DWORD dwMode = 0;                // permission bits, within kTailModeBits
  ULONGLONG nSize = 0;             // the uncompressed bytes: the stream's uncompressed length
  ULONGLONG nContentSum = 0;       // ChecksumOf the uncompressed bytes
  ULONGLONG nPayloadSum = 0;       // ChecksumOf the stream's payload (the bytes after its header)
  DWORD dwVersion = kTailVersion;  // as read; a writer writes kTailVersion
};

// The bytes of a version 1 tail for an entry stored under strStoredName, whose checksum
// covers that name too. Throws CFileException (badPath) for a path that ReadEntryTail would
// refuse, and (invalidFile) for a mode outside kTailModeBits.
std::vector<BYTE> MakeEntryTail(const CEntryTail& tail, const std::string& strStoredName);
// The size of that tail: kTailFixedSize + the path + the checksum.
inline ULONGLONG EntryTailSize(const std::string& strPath) {
  return ULONGLONG{kTailFixedSize} + strPath.size() + kChecksumSize;
}

// How the extension's bytes read.
enum class ExtensionState {
  kNone,          // no bytes at all: an entry or archive without the extension
  kWhole,         // version 1, every check passed
  kLaterVersion,  // a later version whose checks of version 1 pass; its version 1 fields are read
  kDamaged,       // strDamage says why
};

struct CTailRead {
  ExtensionState state = ExtensionState::kNone;
  CEntryTail tail;        // for kWhole and kLaterVersion
  std::string strDamage;  // for kDamaged
  ULONGLONG nOffset = 0;  // for kDamaged: the offset in the tail of the field at fault
};

// Reads the nRegion bytes after an entry's stream (its data length less 16 and the stream's
// compressed length), given the entry's stored name and the uncompressed length its stream
// header records. pData holds the region's bytes; a region longer than kMaxTailSize is damage
// by its length alone, and pData is not read (the caller need not read such a region). No
// bytes: kNone. Otherwise a tail, or damage, judged in this order so that no field is trusted
// before the checksum has passed: the magic (exact), the version (0 is none), the tail length
// (equal to nRegion, and for version 1 to the fixed part, the path and the checksum), the path
// length (within the tail), the tail's checksum (over the stored name and the tail before the
// checksum); then the writer's values: the size equal to the stream's length, the mode within
// kTailModeBits, the path relative and clean (ExtensionPathProblem).
CTailRead ReadEntryTail(const BYTE* pData, ULONGLONG nRegion, const std::string& strStoredName,
                        ULONGLONG nStreamLength);

// The folder record: magic, version, record length, folder count, each folder as its path
// length and path, and the record's checksum. Later versions keep the version 1 fields and
// add theirs after the last path, before the checksum.
struct CFolderRecord {
  std::vector<std::string> folders;  // relative paths, "/" between components
  DWORD dwVersion = kFolderRecordVersion;
};

// The bytes of a version 1 record of these folders. Throws CFileException (badPath) for a
// path that ReadFolderRecord would refuse, and (invalidFile) for a record past
// kMaxFolderRecordSize.
std::vector<BYTE> MakeFolderRecord(const std::vector<std::string>& folders);

// A reader that meets bytes after the last counted entry asks this of the first of them
// (nCount of at least kFolderRecordFixedSize): TRUE, with *pnSize the whole record's length,
// when they begin a record of a version it knows how to measure, a length it may take in, and
// at least a fixed part and a checksum. Anything else is bytes after the last entry, which are
// damage as they were.
BOOL FolderRecordSize(const BYTE* pData, std::size_t nCount, ULONGLONG* pnSize);

struct CRecordRead {
  ExtensionState state = ExtensionState::kNone;
  CFolderRecord record;   // for kWhole and kLaterVersion
  std::string strDamage;  // for kDamaged
  ULONGLONG nOffset = 0;  // for kDamaged: the offset in the record of the field at fault
};

// Reads the nAfter bytes after the last counted entry as a folder record; pData holds them,
// and is not read when nAfter passes kMaxFolderRecordSize (damage by its length alone). No
// bytes: kNone. Otherwise the record, or damage: the magic, the version, the record length
// (equal to nAfter), the checksum (over the record before it), then the count and each path's
// length within the record (for version 1 the last path ends at the checksum), and each path
// relative and clean (ExtensionPathProblem).
CRecordRead ReadFolderRecord(const BYTE* pData, ULONGLONG nAfter);

// Why a path cannot stand in a tail or the record; empty when it can. A path is refused,
// never repaired, when it is empty or longer than kMaxExtensionPath, absolute, or a component
// of it is empty (a leading, trailing or doubled "/"), "." or "..", or holds a NUL or another
// control byte. A "\" is a byte of a component, as in a stored name: it is no separator
// here, and a legitimate trail byte of double-byte names (code page 936's 0x81 0x5C).
std::string ExtensionPathProblem(const std::string& strPath);

}  // namespace kelto

#endif  // KELTO_ZIP_ENTRYTAIL_H_
