// ExtractPlaces.cpp - local paths, the destination's folders and the paths an extract claims.
#include "ExtractPlaces.h"

#include <algorithm>

#include "JobSupport.h"
#include "StoredNames.h"
#include "kelto/platform/TreeWalk.h"

namespace kelto {

// An empty result means the name is accepted. bHeld false fails whatever dwLength says, and the
// length is tested before the characters.
std::string CheckName(const std::string& strName, bool bHeld, DWORD dwLength, ULONGLONG nNameMax) {
  if (!bHeld || dwLength > nNameMax)
    return "its name of " + std::to_string(dwLength) + " bytes is too long for the file system";
  const std::string strFault = KeltoFileNameFault(strName);
  return strFault.empty() ? strFault : "its name " + strFault;
}

// Maps and checks the path one component at a time, so a fault is pinned to its component. On
// false, *pstrLocal holds just the components accepted before it. *pbConverted turns false when
// mapName refuses, but stays true when CheckName does.
bool LocalPathOf(const std::string& strStored, const CNameMap& mapName, ULONGLONG nNameMax, std::string* pstrLocal,
                 std::string* pstrWhy, bool* pbConverted) {
  pstrLocal->clear();
  *pbConverted = true;
  std::string::size_type nStart = 0;
  for (;;) {
    // The last component has no slash after it, so npos is cut to the size: "a/bc" ends at 1, then
    // at 4.
    const std::string::size_type nEnd = std::min(strStored.find('/', nStart), strStored.size());
    const std::string strPart = strStored.substr(nStart, nEnd - nStart);
    std::string strLocal = strPart;
    if (mapName && !mapName(strPart, &strLocal, pstrWhy)) {
      *pbConverted = false;
      // A reason mapName gave is kept, so the caller must pass *pstrWhy in empty.
      if (pstrWhy->empty()) *pstrWhy = "its name cannot be converted";
      return false;
    }
    // The length is capped before the cast, as a huge one would otherwise wrap to a small number
    // and pass.
    const std::string strWhy =
        CheckName(strLocal, true, static_cast<DWORD>(std::min<std::size_t>(strLocal.size(), 0xFFFFFFFFu)), nNameMax);
    // CheckName's texts must keep opening with "its name": substr(8) drops those eight characters
    // and keeps the space after them.
    if (!strWhy.empty()) {
      // "its name ..." as "its path's component "x" ...".
      *pstrWhy = "its path's component \"" + PrintableName(strLocal) + "\"" + strWhy.substr(8);
      return false;
    }
    *pstrLocal += (pstrLocal->empty() ? "" : "/") + strLocal;
    if (nEnd == strStored.size()) return true;
    nStart = nEnd + 1;
  }
}

// "a/b/c" gives "a/b"; a path without a slash gives an empty string, which FolderAt takes as the
// destination itself.
std::string FolderPartOf(const std::string& strPath) {
  const std::string::size_type nSlash = strPath.rfind('/');
  return nSlash == std::string::npos ? std::string() : strPath.substr(0, nSlash);
}

std::string LeafOf(const std::string& strPath) {
  const std::string::size_type nSlash = strPath.rfind('/');
  return nSlash == std::string::npos ? strPath : strPath.substr(nSlash + 1);
}

// Returns null, with *pBlocked and *pstrWhy set, only when a link or a non-folder is in the way;
// other failures are thrown.
std::shared_ptr<CFolder> CDestination::FolderAt(const std::string& strFolder, bool bCreate, Blocked* pBlocked,
                                                std::string* pstrWhy) {
  *pBlocked = kNotBlocked;
  // The destination itself is the caller's: shared without being owned.
  if (strFolder.empty()) return std::shared_ptr<CFolder>(std::shared_ptr<CFolder>(), &m_dest);
  CFileException error;
  std::shared_ptr<CFolder> pFolder = m_cache.Open(strFolder, bCreate, &error);
  if (pFolder) return pFolder;
  std::string strLevel;
  {
    std::lock_guard<std::mutex> lock(m_blockMutex);
    *pBlocked = FindBlock(strFolder, &strLevel);
  }
  // No block explains the failure, so the error from m_cache.Open stands.
  if (*pBlocked == kNotBlocked) throw error;
  *pstrWhy = KeltoPathIn(m_dest.m_strPath, strLevel) +
             (*pBlocked == kThroughLink ? " is a symbolic link" : " is no folder");
  return nullptr;
}

// Looks for the topmost obstacle: "a/b/c" is tested as "a", "a/b", then "a/b/c".
CDestination::Blocked CDestination::FindBlock(const std::string& strFolder, std::string* pstrLevel) {
  std::string::size_type nEnd = 0;
  for (;;) {
    nEnd = std::min(strFolder.find('/', nEnd == 0 ? 0 : nEnd + 1), strFolder.size());
    const std::string strLevel = strFolder.substr(0, nEnd);
    const std::string strParent = FolderPartOf(strLevel);
    CFolder parentBelow;
    CFolder* pParent = &m_dest;
    if (!strParent.empty()) {
      // A parent that won't open is not reported as a block, which leaves FolderAt to throw its
      // own error.
      if (!OpenFolderBelow(m_dest, strParent, parentBelow, false)) return kNotBlocked;
      pParent = &parentBelow;
    }
    const CFolder::EntryType type = pParent->TypeOf(LeafOf(strLevel));
    if (type == CFolder::entryLink || (type != CFolder::entryFolder && type != CFolder::entryNone)) {
      *pstrLevel = strLevel;
      return type == CFolder::entryLink ? kThroughLink : kThroughFile;
    }
    // Below a level that doesn't exist nothing can block.
    if (type == CFolder::entryNone || nEnd == strFolder.size()) return kNotBlocked;
  }
}

// The first claim gets the path itself, a repeat a derived name in the same folder.
std::string CClaimedPaths::Claim(const std::string& strPath) {
  if (m_claimed.insert(strPath).second) return strPath;
  const std::string strFolder = FolderPartOf(strPath);
  const std::string strLeaf = LeafOf(strPath);
  for (unsigned n = 2;; ++n) {
    const std::string strDerived = DerivedStoredName(strLeaf, n);
    const std::string strCandidate = strFolder.empty() ? strDerived : strFolder + "/" + strDerived;
    // Derived paths are claimed too, so a later entry stored under that very name is moved on in
    // turn.
    if (m_claimed.insert(strCandidate).second) return strCandidate;
  }
}

}  // namespace kelto
