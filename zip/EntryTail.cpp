// EntryTail.cpp - the entry tail and the folder record: their bytes, and the reader's checks.
#include "EntryTail.h"

#include <xxhash.h>
#if (defined(__x86_64__) || defined(__i386__)) && !defined(XXH_INLINE_ALL)
// On x86 the library picks the widest vector unit of the CPU at run time (SSE2 to AVX-512):
// the same digests, two to three times faster than its baseline build.
#include <xxh_x86dispatch.h>
#endif

#include <algorithm>
#include <cstring>
#include <new>

#include "kelto/platform/Endian.h"
#include "kelto/platform/File.h"

namespace kelto {

namespace {

// Offsets of the tail's fields.
constexpr std::size_t kTailVersionAt = 8;
// Counts the whole tail, from the first magic byte through the checksum.
constexpr std::size_t kTailLengthAt = 12;
constexpr std::size_t kTailSizeAt = 16;
constexpr std::size_t kTailContentSumAt = 24;
constexpr std::size_t kTailPayloadSumAt = 32;
constexpr std::size_t kTailTimeAt = 40;
constexpr std::size_t kTailModeAt = 48;
constexpr std::size_t kTailPathLengthAt = 52;
static_assert(kTailPathLengthAt + 4 == kTailFixedSize, "the path follows its length");
// Offsets of the folder record's fields.
constexpr std::size_t kRecordVersionAt = 8;
constexpr std::size_t kRecordLengthAt = 12;
constexpr std::size_t kRecordCountAt = 16;
static_assert(kRecordCountAt + 4 == kFolderRecordFixedSize, "the folders follow their count");
// A folder in the record: its path length and at least one byte of path.
constexpr std::size_t kPathLengthSize = 4;

// The high half is widened before the shift, which would otherwise lose it in 32 bits. The bytes
// 01 00 00 00 02 00 00 00 give 0x200000001.
std::uint64_t LoadLE64(const BYTE* p) { return LoadLE32(p) | std::uint64_t{LoadLE32(p + 4)} << 32; }

void StoreLE64(BYTE* p, std::uint64_t v) {
  StoreLE32(p, static_cast<std::uint32_t>(v));
  StoreLE32(p + 4, static_cast<std::uint32_t>(v >> 32));
}

// The tail's checksum: the stored name, then the tail up to its checksum.
ULONGLONG TailChecksum(const std::string& strStoredName, const BYTE* pTail, std::size_t nBeforeSum) {
  CChecksum sum;
  // Feeding the name first ties the tail to its entry: the same tail bytes under another stored
  // name fail the check in ReadEntryTail.
  sum.Update(strStoredName.data(), strStoredName.size());
  sum.Update(pTail, nBeforeSum);
  return sum.Digest();
}

// Asks the same ExtensionPathProblem as both readers, so a path that gets written is one they
// accept. A change to the rules there moves both sides together.
void CheckPathForWriting(const std::string& strPath) {
  const std::string strProblem = ExtensionPathProblem(strPath);
  if (!strProblem.empty())
    AfxThrowFileException(CFileException::badPath, -1, strPath.c_str(),
                          ("the path " + strProblem + "; it cannot be stored").c_str());
}

}  // namespace

// Owns the hash state. The constructor sets pState only after Impl exists, so the destructor also
// runs with a null pointer when the allocation failed; XXH3_freeState accepts that.
struct CChecksum::Impl {
  XXH3_state_t* pState = nullptr;
  ~Impl() { XXH3_freeState(pState); }
};

CChecksum::CChecksum() : m_pImpl(std::make_unique<Impl>()) {
  m_pImpl->pState = XXH3_createState();
  if (!m_pImpl->pState) throw std::bad_alloc();
  // A new state holds no usable values until it is reset, so this has to come before the first
  // Update.
  Reset();
}

// Defaulted here and not in the header, because unique_ptr can delete Impl only where the type is
// complete.
CChecksum::~CChecksum() = default;

void CChecksum::Update(const void* pData, std::size_t nCount) {
  // An empty piece changes no digest, and skipping it lets callers pass a null pointer with a
  // count of 0, as an empty buffer may give.
  if (nCount != 0) XXH3_64bits_update(m_pImpl->pState, pData, nCount);
}

ULONGLONG CChecksum::Digest() const { return XXH3_64bits_digest(m_pImpl->pState); }

void CChecksum::Reset() { XXH3_64bits_reset(m_pImpl->pState); }

// Gives the same value as a CChecksum fed the same bytes, since both use the default seed and
// secret.
ULONGLONG ChecksumOf(const void* pData, std::size_t nCount) { return XXH3_64bits(pData, nCount); }

std::string ExtensionPathProblem(const std::string& strPath) {
  if (strPath.empty()) return "is empty";
  if (strPath.size() > kMaxExtensionPath)
    return "is " + std::to_string(strPath.size()) + " bytes long, longer than " +
           std::to_string(kMaxExtensionPath);
  if (strPath[0] == '/') return "is absolute";
  std::size_t nStart = 0;
  for (;;) {
    // The last component has no "/" after it: find gives npos and min turns that into the end of
    // the path. For "a/" the second round starts at 2, the path's size, so its length is 0 and the
    // trailing slash is reported as an empty component.
    const std::size_t nEnd = std::min(strPath.find('/', nStart), strPath.size());
    const std::string::size_type nLength = nEnd - nStart;
    if (nLength == 0) return "has an empty component";
    if (nLength == 1 && strPath[nStart] == '.') return "has a \".\" component";
    if (nLength == 2 && strPath.compare(nStart, 2, "..") == 0) return "has a \"..\" component";
    if (nEnd == strPath.size()) break;
    nStart = nEnd + 1;
  }
  // A "\" is kept, as in stored names: "/" alone separates the components.
  for (char ch : strPath) {
    // Unsigned, so that bytes from 0x80 up in multi-byte names are not taken for control bytes.
    const unsigned char c = static_cast<unsigned char>(ch);
    if (c == 0) return "holds a NUL byte";
    if (c < 0x20 || c == 0x7F) return "holds a control byte";
  }
  return std::string();
}

std::vector<BYTE> MakeEntryTail(const CEntryTail& tail, const std::string& strStoredName) {
  CheckPathForWriting(tail.strPath);
  // A caller must strip file type bits first: the mode 0100644 of a regular file is refused, 0644
  // is accepted.
  if ((tail.dwMode & ~kTailModeBits) != 0)
    AfxThrowFileException(CFileException::invalidFile, -1, tail.strPath.c_str(),
                          "its mode holds more than permission bits");
  // The path check above caps this at 56 + 65536 + 8 = 65600 bytes, well within kMaxTailSize and
  // the 32-bit length field.
  std::vector<BYTE> bytes(static_cast<std::size_t>(EntryTailSize(tail.strPath)));
  BYTE* p = bytes.data();
  std::memcpy(p, kTailMagic, kExtensionMagicSize);
  StoreLE32(p + kTailVersionAt, kTailVersion);
  StoreLE32(p + kTailLengthAt, static_cast<DWORD>(bytes.size()));
  StoreLE64(p + kTailSizeAt, tail.nSize);
  StoreLE64(p + kTailContentSumAt, tail.nContentSum);
  StoreLE64(p + kTailPayloadSumAt, tail.nPayloadSum);
  // Times before 1970 are negative; the cast keeps their bits, and ReadEntryTail casts them back
  // to the same value.
  StoreLE64(p + kTailTimeAt, static_cast<std::uint64_t>(tail.llModified));
  StoreLE32(p + kTailModeAt, tail.dwMode);
  StoreLE32(p + kTailPathLengthAt, static_cast<DWORD>(tail.strPath.size()));
  std::memcpy(p + kTailFixedSize, tail.strPath.data(), tail.strPath.size());
  const std::size_t nBeforeSum = bytes.size() - kChecksumSize;
  // Comes last because it covers every byte before it; a field stored after this line would make
  // the tail read as damaged.
  StoreLE64(p + nBeforeSum, TailChecksum(strStoredName, p, nBeforeSum));
  return bytes;
}

CTailRead ReadEntryTail(const BYTE* pData, ULONGLONG nRegion, const std::string& strStoredName,
                        ULONGLONG nStreamLength) {
  CTailRead read;
  if (nRegion == 0) return read;
  // Leaves read.tail as it stands, so after a late failure it may hold values already read.
  // Callers have to go by the state, not by the fields.
  auto damage = [&](std::string strWhat, ULONGLONG nOffset) {
    read.state = ExtensionState::kDamaged;
    read.strDamage = std::move(strWhat);
    read.nOffset = nOffset;
    return read;
  };
  const std::string strBytes = std::to_string(nRegion) + " bytes";
  if (nRegion > kMaxTailSize) return damage(strBytes + " follow its stream, more than a tail can be", 0);
  const std::size_t nCount = static_cast<std::size_t>(nRegion);
  // The size is tested first so that memcmp never reads past a region shorter than the magic.
  if (nCount < kExtensionMagicSize || std::memcmp(pData, kTailMagic, kExtensionMagicSize) != 0)
    return damage(strBytes + " follow its stream and are no tail", 0);
  // From here on the region has at least 64 bytes, so every fixed field can be loaded and the
  // subtraction for nRoom cannot wrap.
  if (nCount < kTailFixedSize + kChecksumSize) return damage("its tail is cut short at " + strBytes, nCount);
  const DWORD dwVersion = LoadLE32(pData + kTailVersionAt);
  if (dwVersion == 0) return damage("its tail's version is 0", kTailVersionAt);
  const DWORD dwLength = LoadLE32(pData + kTailLengthAt);
  if (dwLength != nCount)
    return damage("its tail's length " + std::to_string(dwLength) + " disagrees with the " + strBytes +
                      " after its stream",
                  kTailLengthAt);
  const DWORD dwPathLength = LoadLE32(pData + kTailPathLengthAt);
  const std::size_t nRoom = nCount - kTailFixedSize - kChecksumSize;
  // A region of 70 bytes leaves room for 6. In version 1 the path must fill all 6; in a later
  // version a path of 4 is fine, and the other 2 bytes belong to fields this reader skips.
  if (dwPathLength > nRoom || (dwVersion == kTailVersion && dwPathLength != nRoom))
    return damage("its tail's path length " + std::to_string(dwPathLength) + " disagrees with its length " +
                      std::to_string(dwLength),
                  kTailPathLengthAt);
  const std::size_t nBeforeSum = nCount - kChecksumSize;
  if (LoadLE64(pData + nBeforeSum) != TailChecksum(strStoredName, pData, nBeforeSum))
    return damage("its tail's checksum disagrees with the tail and the entry's name", nBeforeSum);

  // The checksum has passed: what follows judges the writer's values, not the bytes' travel.
  CEntryTail& tail = read.tail;
  tail.dwVersion = dwVersion;
  tail.nSize = LoadLE64(pData + kTailSizeAt);
  tail.nContentSum = LoadLE64(pData + kTailContentSumAt);
  tail.nPayloadSum = LoadLE64(pData + kTailPayloadSumAt);
  tail.llModified = static_cast<long long>(LoadLE64(pData + kTailTimeAt));
  tail.dwMode = LoadLE32(pData + kTailModeAt);
  tail.strPath.assign(reinterpret_cast<const char*>(pData + kTailFixedSize), dwPathLength);
  // The checksum cannot catch a sound tail that follows the wrong stream under the same name;
  // comparing the two lengths catches it when they differ.
  if (tail.nSize != nStreamLength)
    return damage("its tail's size " + std::to_string(tail.nSize) + " disagrees with its stream's length " +
                      std::to_string(nStreamLength),
                  kTailSizeAt);
  if ((tail.dwMode & ~kTailModeBits) != 0)
    return damage("its tail's mode " + std::to_string(tail.dwMode) + " holds more than permission bits",
                  kTailModeAt);
  const std::string strProblem = ExtensionPathProblem(tail.strPath);
  if (!strProblem.empty()) return damage("its tail's path " + strProblem, kTailFixedSize);
  read.state = dwVersion == kTailVersion ? ExtensionState::kWhole : ExtensionState::kLaterVersion;
  return read;
}

std::vector<BYTE> MakeFolderRecord(const std::vector<std::string>& folders) {
  // Summed in 64 bits and checked after each folder, so the total stays far from overflow and the
  // exception names the path that crossed the limit.
  ULONGLONG nSize = ULONGLONG{kFolderRecordFixedSize} + kChecksumSize;
  for (const std::string& strPath : folders) {
    CheckPathForWriting(strPath);
    nSize += kPathLengthSize + strPath.size();
    if (nSize > kMaxFolderRecordSize)
      AfxThrowFileException(CFileException::invalidFile, -1, strPath.c_str(),
                            "too many folders without files for one archive");
  }
  std::vector<BYTE> bytes(static_cast<std::size_t>(nSize));
  BYTE* p = bytes.data();
  std::memcpy(p, kFolderRecordMagic, kExtensionMagicSize);
  StoreLE32(p + kRecordVersionAt, kFolderRecordVersion);
  StoreLE32(p + kRecordLengthAt, static_cast<DWORD>(nSize));
  StoreLE32(p + kRecordCountAt, static_cast<DWORD>(folders.size()));
  std::size_t nAt = kFolderRecordFixedSize;
  for (const std::string& strPath : folders) {
    StoreLE32(p + nAt, static_cast<DWORD>(strPath.size()));
    std::memcpy(p + nAt + kPathLengthSize, strPath.data(), strPath.size());
    nAt += kPathLengthSize + strPath.size();
  }
  // nAt now stands 8 bytes before the end. For the folders "a" and "b/c" it goes from 20 to 25 to
  // 32, and the checksum fills bytes 32 to 39 of a 40-byte record.
  StoreLE64(p + nAt, ChecksumOf(p, nAt));
  return bytes;
}

BOOL FolderRecordSize(const BYTE* pData, std::size_t nCount, ULONGLONG* pnSize) {
  if (nCount < kFolderRecordFixedSize || std::memcmp(pData, kFolderRecordMagic, kExtensionMagicSize) != 0)
    return FALSE;
  // Read before any checksum can be verified, so it is held between 28 bytes and
  // kMaxFolderRecordSize before a caller sizes a read by it. ReadFolderRecord judges the record
  // itself. On FALSE *pnSize is left unchanged.
  const DWORD dwLength = LoadLE32(pData + kRecordLengthAt);
  if (LoadLE32(pData + kRecordVersionAt) == 0 || dwLength < kFolderRecordFixedSize + kChecksumSize ||
      dwLength > kMaxFolderRecordSize)
    return FALSE;
  *pnSize = dwLength;
  return TRUE;
}

CRecordRead ReadFolderRecord(const BYTE* pData, ULONGLONG nAfter) {
  CRecordRead read;
  if (nAfter == 0) return read;
  auto damage = [&](std::string strWhat, ULONGLONG nOffset) {
    read.state = ExtensionState::kDamaged;
    read.strDamage = std::move(strWhat);
    // Drops the folders gathered before the fault, so a damaged record never hands out a partial
    // list.
    read.record.folders.clear();
    read.nOffset = nOffset;
    return read;
  };
  const std::string strBytes = std::to_string(nAfter) + " bytes";
  if (nAfter > kMaxFolderRecordSize)
    return damage(strBytes + " follow its last entry, more than a folder record can be", 0);
  const std::size_t nCount = static_cast<std::size_t>(nAfter);
  if (nCount < kExtensionMagicSize || std::memcmp(pData, kFolderRecordMagic, kExtensionMagicSize) != 0)
    return damage(strBytes + " follow its last entry and are no folder record", 0);
  if (nCount < kFolderRecordFixedSize + kChecksumSize)
    return damage("its folder record is cut short at " + strBytes, nCount);
  const DWORD dwVersion = LoadLE32(pData + kRecordVersionAt);
  if (dwVersion == 0) return damage("its folder record's version is 0", kRecordVersionAt);
  const DWORD dwLength = LoadLE32(pData + kRecordLengthAt);
  if (dwLength != nCount)
    return damage("its folder record's length " + std::to_string(dwLength) + " disagrees with the " +
                      strBytes + " after its last entry",
                  kRecordLengthAt);
  const std::size_t nEnd = nCount - kChecksumSize;
  // Covers the record alone; unlike a tail's, no name goes into it.
  if (LoadLE64(pData + nEnd) != ChecksumOf(pData, nEnd))
    return damage("its folder record's checksum disagrees with the record", nEnd);

  // Each folder takes its length field and its path; the bytes, not the count, bound the walk.
  const DWORD dwFolders = LoadLE32(pData + kRecordCountAt);
  std::size_t nAt = kFolderRecordFixedSize;
  for (DWORD i = 0; i < dwFolders; ++i) {
    const std::string strFolder =
        "its folder record's folder " + std::to_string(i + 1) + " of " + std::to_string(dwFolders);
    // nAt never passes nEnd, so the difference cannot wrap. Each round uses at least 4 bytes, so
    // an inflated count ends here once the bytes run out.
    if (nEnd - nAt < kPathLengthSize) return damage(strFolder + " runs past the record", nAt);
    const DWORD dwPathLength = LoadLE32(pData + nAt);
    // Compares against what is left instead of adding the length to nAt, a sum that could wrap
    // where size_t has 32 bits.
    if (dwPathLength > nEnd - nAt - kPathLengthSize)
      return damage(strFolder + ": its path length " + std::to_string(dwPathLength) + " runs past the record",
                    nAt);
    std::string strPath(reinterpret_cast<const char*>(pData + nAt + kPathLengthSize), dwPathLength);
    const std::string strProblem = ExtensionPathProblem(strPath);
    if (!strProblem.empty()) return damage(strFolder + ": its path " + strProblem, nAt + kPathLengthSize);
    read.record.folders.push_back(std::move(strPath));
    nAt += kPathLengthSize + dwPathLength;
  }
  // In a later version the bytes between the last path and the checksum are fields of its own, so
  // only version 1 must end exactly here.
  if (dwVersion == kFolderRecordVersion && nAt != nEnd)
    return damage(std::to_string(nEnd - nAt) + " bytes of its folder record follow its last folder", nAt);
  read.record.dwVersion = dwVersion;
  read.state = dwVersion == kFolderRecordVersion ? ExtensionState::kWhole : ExtensionState::kLaterVersion;
  return read;
}

}  // namespace kelto
