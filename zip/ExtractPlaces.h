// ExtractPlaces.h - where the extract job puts an entry: its local path below the
// destination, the folders on the way (made through the destination's descriptors, never
// through a link), and the derived name of an entry whose path an earlier one took.
#ifndef KELTO_ZIP_EXTRACTPLACES_H_
#define KELTO_ZIP_EXTRACTPLACES_H_

#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "FolderCache.h"
#include "KeltoZip.h"
#include "kelto/platform/FileSystem.h"

namespace kelto {

// Converts a stored name to the local one, as CExtractJobOptions::mapName does.
using CNameMap = std::function<bool(const std::string& strStored, std::string* pstrLocal, std::string* pstrWhy)>;

// Why a name cannot be a file of a folder of the destination; empty when it can. A name is
// one path component; it is refused, never repaired.
std::string CheckName(const std::string& strName, bool bHeld, DWORD dwLength, ULONGLONG nNameMax);

// The local path of a stored path ("/" between components): each component converted by
// mapName (when given) and checked by CheckName. False with *pstrWhy, and *pbConverted
// false when a conversion failed (true when a name was refused).
bool LocalPathOf(const std::string& strStored, const CNameMap& mapName, ULONGLONG nNameMax, std::string* pstrLocal,
                 std::string* pstrWhy, bool* pbConverted);

// The folder part of a local path ("" for a name alone) and its last component.
std::string FolderPartOf(const std::string& strPath);
std::string LeafOf(const std::string& strPath);

// The folders of the destination, opened on any thread. Each is opened (and with bCreate
// made) level by level through the one above it, without following links; the last nKept
// opened are kept for the entries after, which most often go into the same folders.
class CDestination {
 public:
  explicit CDestination(CFolder& dest, std::size_t nKept = 8) : m_dest(dest), m_cache(dest, nKept) {}

  // Why a folder cannot be reached, for FolderAt.
  enum Blocked { kNotBlocked, kThroughLink, kThroughFile };
  // The folder at strFolder below the destination ("" for itself), shared with the entries
  // that go into it. Null with *pBlocked and *pstrWhy when a symlink (kThroughLink) or
  // something else (kThroughFile) stands at a level; throws CFileException when a level
  // cannot be made or opened for another cause.
  std::shared_ptr<CFolder> FolderAt(const std::string& strFolder, bool bCreate, Blocked* pBlocked,
                                    std::string* pstrWhy);
  CFolder& Root() { return m_dest; }

 private:
  // After a failure at strFolder: the level at fault and what stands there.
  Blocked FindBlock(const std::string& strFolder, std::string* pstrLevel);

  CFolder& m_dest;
  CFolderCache m_cache;
  std::mutex m_blockMutex;  // one FindBlock at a time
};

// The paths entries of one run go to: a path an earlier entry took makes a later entry
// take a derived one, so no entry replaces another.
class CClaimedPaths {
 public:
  // strPath itself when no earlier entry claimed it; else the folder part joined with the
  // least DerivedStoredName (N of 2 or more) of its last component that none claimed. The
  // result is claimed.
  std::string Claim(const std::string& strPath);

 private:
  std::set<std::string> m_claimed;
};

}  // namespace kelto

#endif  // KELTO_ZIP_EXTRACTPLACES_H_
