// PackSources.cpp - the pack job's sources: folders walked, the names and paths to store, the
// checks made before anything is written, and the files opened for reading.
#include "PackSources.h"

#include <algorithm>
#include <cerrno>
#include <exception>
#include <map>
#include <set>
#include <thread>
#include <utility>

#include "EntryTail.h"
#include "JobSupport.h"
#include "JobThreads.h"
#include "StoredNames.h"
#include "kelto/platform/TreeWalk.h"

namespace kelto {
namespace {

// Folders kept open while the files are checked: enough for the levels above the file and
// the folders beside them.
constexpr std::size_t kCheckKept = 8;
// Files a thread checks at the least: fewer are not worth a thread.
constexpr std::size_t kChecksPerThread = 256;

// Something that keeps a file out of the archive.
struct CProblem {
  std::string strPath;
  int nCause = CFileException::badPath;
  LONG nErrno = -1;
  std::string strWhy;
};

std::string JoinPath(const std::string& strFirst, const std::string& strSecond) {
  if (strFirst.empty()) return strSecond;
  return strSecond.empty() ? strFirst : strFirst + "/" + strSecond;
}

// A folder source without the separators at its end (but "/" itself): "/", and on Windows
// "\" too where it is a character of its own (KeltoNameOf finds no name after it).
std::string WithoutTrailingSlash(std::string strFolder) {
  while (strFolder.size() > 1 && (strFolder.back() == '/' || strFolder.back() == '\\') &&
         KeltoNameOf(strFolder).empty())
    strFolder.pop_back();
  return strFolder;
}

// The last component of a folder source, which tops the paths of the files below it, as tar
// does; empty for ".", ".." and "/", whose files' paths begin below them.
std::string TopOf(const std::string& strFolder) {
  const std::string strLast = KeltoNameOf(WithoutTrailingSlash(strFolder));
  return strLast == "." || strLast == ".." ? std::string() : strLast;
}

const char* SkippedKind(TreeItemKind kind) {
  switch (kind) {
    case TreeItemKind::kLink:
      return "a symbolic link";
    case TreeItemKind::kDevice:
      return "a device";
    case TreeItemKind::kSocket:
      return "a socket";
    default:
      return "a FIFO";
  }
}

std::string ErrorText(int nErrno) {
  return CFileException(CFileException::OsErrorToException(nErrno), nErrno).GetErrorMessage();
}

// A local name holding "\" is refused, checked before any conversion: a Windows reader would
// take it for a folder separator. In the bytes stored for a name (and for a component of a
// tail's path) a "\" is kept: it is no separator here, and a trail byte of double-byte names
// such as code page 936's. On Windows no local name holds a "\" of its own (the system takes
// every one for a separator, and KeltoNameOf split there): one is a trail byte, and stays.
const char kLocalBackslash[] = "holds \"\\\", which Windows readers take for a folder separator";

#ifdef _WIN32
bool HoldsBackslash(const std::string&) { return false; }
#else
bool HoldsBackslash(const std::string& strLocal) { return strLocal.find('\\') != std::string::npos; }
#endif

// The first folder of a local path ("/" between components, the last one a file's own name
// unless bFolder) whose name holds "\", as the path up to it; empty when none does.
std::string BackslashFolderOf(const std::string& strPath, bool bFolder) {
#ifdef _WIN32
  // The walk's names and the operand's last component hold none of their own (HoldsBackslash).
  static_cast<void>(strPath);
  static_cast<void>(bFolder);
  return std::string();
#else
  const std::string::size_type nLast = strPath.rfind('/');
  const std::string::size_type nFolders = bFolder ? strPath.size() : nLast == std::string::npos ? 0 : nLast;
  for (std::string::size_type nStart = 0; nStart < nFolders;) {
    const std::string::size_type nEnd = std::min(strPath.find('/', nStart), strPath.size());
    if (strPath.find('\\', nStart) < nEnd) return strPath.substr(0, nEnd);
    nStart = nEnd + 1;
  }
  return std::string();
#endif
}

// Why a bare name cannot be stored as the name of this file; empty when it can. strName is
// the bytes to store.
std::string BareNameProblem(const std::string& strName) {
  if (strName.empty()) return "no file name to store";
  if (strName == "." || strName == ".." || strName.find('/') != std::string::npos)
    return "its stored name \"" + PrintableName(strName) + "\" is no file name";
  for (char ch : strName)
    if (IsControlByte(ch)) return "its name holds a control byte";
  return std::string();
}

// Gathers the files of the sources in order, then checks them all, so that one error names
// everything that keeps them from the archive.
class CGatherer {
 public:
  CGatherer(const std::vector<std::string>& sources, const CPackJobOptions& options)
      : m_sources(sources), m_options(options) {}

  CSources Gather() {
    if (!m_options.storedNames.empty() && m_options.storedNames.size() != m_sources.size())
      AfxThrowFileException(CFileException::genericException, -1, nullptr,
                            "the stored names do not match the sources one for one");
    for (std::size_t i = 0; i < m_sources.size(); ++i) {
      if (!IsDescriptorSource(i) && KeltoTypeOfPath(m_sources[i]) == CFolder::entryFolder)
        FolderSource(m_sources[i]);
      else
        FileSource(i);
    }
    StoreNames();
    if (m_options.bTails) CheckPaths();
    CheckReadable();
    if (!m_problems.empty() || !m_classicFolders.empty()) ThrowProblems();
    return std::move(m_result);
  }

 private:
  // A local name as the bytes stored for it.
  bool Convert(const std::string& strLocal, std::string* pstrStored, std::string* pstrWhy) const {
    if (!m_options.mapName) {
      *pstrStored = strLocal;
      return true;
    }
    return m_options.mapName(strLocal, pstrStored, pstrWhy);
  }

  // A local path, component by component, as the path stored for it.
  bool ConvertPath(const std::string& strLocal, std::string* pstrStored, std::string* pstrWhy) const {
    pstrStored->clear();
    std::string::size_type nStart = 0;
    for (;;) {
      const std::string::size_type nEnd = std::min(strLocal.find('/', nStart), strLocal.size());
      std::string strPart;
      if (!Convert(strLocal.substr(nStart, nEnd - nStart), &strPart, pstrWhy)) return false;
      *pstrStored = JoinPath(*pstrStored, strPart);
      if (nEnd == strLocal.size()) return true;
      nStart = nEnd + 1;
    }
  }

  void Problem(const std::string& strPath, const std::string& strWhy, int nCause = CFileException::badPath,
               LONG nErrno = -1) {
    m_problems.push_back({strPath, nCause, nErrno, strWhy});
  }

  // The source "-" when the job reads it from a descriptor.
  bool IsDescriptorSource(std::size_t i) const { return m_options.hInput >= 0 && m_sources[i] == "-"; }

  void FileSource(std::size_t i) {
    CSource source;
    source.strPath = m_sources[i];
    const std::string strLocal = KeltoStoredNameOf(source.strPath);
    if (IsDescriptorSource(i)) {
      source.hInput = m_options.hInput;
      source.strPath = DescriptorName(m_options.hInput);
      if (m_bDescriptorTaken) {
        Problem(source.strPath, "it is named more than once; its data can be read once");
        return;
      }
      m_bDescriptorTaken = true;
    }
    if (HoldsBackslash(strLocal)) {
      Problem(source.strPath, std::string("its name ") + kLocalBackslash);
      return;
    }
    std::string strWhy;
    if (!m_options.storedNames.empty()) {
      source.strName = m_options.storedNames[i];
    } else if (!Convert(strLocal, &source.strName, &strWhy)) {
      Problem(source.strPath, strWhy.empty() ? "its name cannot be stored" : strWhy);
      return;
    }
    source.strTailPath = source.strName;
    m_result.files.push_back(std::move(source));
  }

  void FolderSource(const std::string& strFolder) {
    if (!m_options.bTails) {
      m_classicFolders.push_back(strFolder);
      return;
    }
    const int nRoot = static_cast<int>(m_result.roots.size());
    m_result.roots.push_back(strFolder);
    const std::string strTop = TopOf(strFolder);
    CFileException error;
    if (!WalkTree(strFolder.c_str(), [&](const CTreeItem& item) { TreeItem(nRoot, strTop, item); }, &error))
      Problem(strFolder, error.GetErrorMessage(), error.m_cause, error.m_lOsError);
  }

  // What messages call a file or folder below a folder source.
  std::string Shown(int nRoot, const std::string& strBelow) const {
    const std::string strRoot = WithoutTrailingSlash(m_result.roots[static_cast<std::size_t>(nRoot)]);
    if (strBelow.empty()) return strRoot;
    return strRoot == "/" ? "/" + strBelow : KeltoPathIn(strRoot, strBelow);
  }

  void TreeItem(int nRoot, const std::string& strTop, const CTreeItem& item) {
    const std::string strShown = Shown(nRoot, item.strPath);
    switch (item.kind) {
      case TreeItemKind::kUnreadable:
        Problem(strShown, ErrorText(item.nErrno), CFileException::OsErrorToException(item.nErrno), item.nErrno);
        return;
      case TreeItemKind::kFolder:
        TreeFolder(nRoot, strShown, JoinPath(strTop, item.strPath));
        return;
      case TreeItemKind::kFile:
        break;
      default:
        m_result.warnings.push_back(strShown + ": " + SkippedKind(item.kind) + ", skipped");
        return;
    }
    CSource source;
    source.strPath = strShown;
    source.nSize = item.nSize;
    source.nRoot = nRoot;
    const std::string::size_type nSlash = item.strPath.rfind('/');
    source.strFolder = nSlash == std::string::npos ? std::string() : item.strPath.substr(0, nSlash);
    source.strLeaf = item.strPath.substr(nSlash == std::string::npos ? 0 : nSlash + 1);
    const std::string strLocalPath = JoinPath(strTop, item.strPath);
    if (!LocalPathHolds(nRoot, strShown, strLocalPath, false)) return;
    if (HoldsBackslash(source.strLeaf)) {
      Problem(strShown, std::string("its name ") + kLocalBackslash);
      return;
    }
    std::string strWhy;
    if (!ConvertPath(strLocalPath, &source.strTailPath, &strWhy)) {
      Problem(strShown, strWhy.empty() ? "its name cannot be stored" : strWhy);
      return;
    }
    source.strName = KeltoNameOf(source.strTailPath);
    m_result.files.push_back(std::move(source));
  }

  // Whether the folders of a local path (and with bFolder its last component) may be packed:
  // false when one holds "\", named once, for the first item below it that met it (strShown).
  bool LocalPathHolds(int nRoot, const std::string& strShown, const std::string& strLocalPath, bool bFolder) {
    const std::string strFolder = BackslashFolderOf(strLocalPath, bFolder);
    if (strFolder.empty()) return true;
    if (m_backslashFolders.emplace(nRoot, strFolder).second)
      Problem(strShown, "its folder \"" + PrintableName(KeltoNameOf(strFolder)) + "\" " + kLocalBackslash);
    return false;
  }

  // A folder below which nothing is stored; the walked folder itself has no path without a top.
  void TreeFolder(int nRoot, const std::string& strShown, const std::string& strLocalPath) {
    if (strLocalPath.empty()) return;
    if (!LocalPathHolds(nRoot, strShown, strLocalPath, true)) return;
    std::string strStored, strWhy;
    if (!ConvertPath(strLocalPath, &strStored, &strWhy)) {
      Problem(strShown, strWhy.empty() ? "its name cannot be stored" : strWhy);
      return;
    }
    m_folderShown.push_back(strShown);
    m_result.folders.push_back(std::move(strStored));
  }

  // The bare names' checks; the stored names unique, derived where files share one (tails),
  // or refused when two share one (without).
  void StoreNames() {
    std::map<std::string, std::string> seen;
    std::vector<std::string> bare;
    for (std::size_t i = 0; i < m_result.files.size(); ++i) {
      const CSource& source = m_result.files[i];
      const std::string strWhy = BareNameProblem(source.strName);
      if (!strWhy.empty()) Problem(source.strPath, strWhy);
      bare.push_back(source.strName);
      if (m_options.bTails) continue;
      auto [it, bNew] = seen.emplace(source.strName, source.strPath);
      if (!bNew)
        Problem(source.strPath, "its stored name \"" + PrintableName(source.strName) + "\" is also that of " +
                                    it->second + "; one would replace the other");
    }
    if (m_options.bTails) {
      const std::vector<std::string> stored = UniqueStoredNames(bare);
      for (std::size_t i = 0; i < stored.size(); ++i) m_result.files[i].strName = stored[i];
    }
    for (const CSource& source : m_result.files)
      if (source.strName.size() > kOldReaderNameLimit)
        m_result.warnings.push_back(source.strPath + ": its stored name is " +
                                    std::to_string(source.strName.size()) + " bytes long; readers that hold names in " +
                                    std::to_string(kOldReaderNameLimit) + " bytes cannot restore it");
  }

  // Every path stored once, and none both a file's and a folder's.
  void CheckPaths() {
    std::map<std::string, std::string> folders;  // every folder the paths hold, and who holds it
    auto holdFolders = [&](const std::string& strPath, const std::string& strShown, bool bSelf) {
      for (std::string::size_type n = strPath.find('/'); n != std::string::npos; n = strPath.find('/', n + 1))
        folders.emplace(strPath.substr(0, n), strShown);
      if (bSelf) folders.emplace(strPath, strShown);
    };
    for (const CSource& source : m_result.files) holdFolders(source.strTailPath, source.strPath, false);
    for (std::size_t i = 0; i < m_result.folders.size(); ++i)
      holdFolders(m_result.folders[i], m_folderShown[i], true);
    std::map<std::string, std::string> files;
    for (const CSource& source : m_result.files) {
      const std::string& strPath = source.strTailPath;
      const std::string strProblem = ExtensionPathProblem(strPath);
      if (!strProblem.empty()) {
        Problem(source.strPath, "its path \"" + PrintableName(strPath) + "\" " + strProblem + "; it cannot be stored");
        continue;
      }
      auto [it, bNew] = files.emplace(strPath, source.strPath);
      auto folder = folders.find(strPath);
      if (!bNew)
        Problem(source.strPath, "its path \"" + PrintableName(strPath) + "\" is also that of " + it->second +
                                    "; one would replace the other");
      else if (folder != folders.end())
        Problem(source.strPath, "its path \"" + PrintableName(strPath) + "\" is also a folder's, of " +
                                    folder->second);
    }
  }

  // Every file can be opened (a FIFO source is only waited for when it is read) and is below
  // 4 GiB. The files are asked about on the job's threads, each taking a run of them in
  // order (the folders of a run are mostly the same) with folders of its own; the problems
  // are then named in the files' order.
  void CheckReadable() {
    const std::size_t nFiles = m_result.files.size();
    std::vector<CFileException> errors(nFiles);
    std::vector<char> unreadable(nFiles, 0);
    auto probe = [&](std::size_t nBegin, std::size_t nEnd) {
      CSourceOpener opener(m_result, kCheckKept);
      for (std::size_t i = nBegin; i < nEnd; ++i)
        if (!opener.Probe(m_result.files[i], &errors[i], &m_result.files[i].nSize)) unreadable[i] = 1;
    };
    const std::size_t nRuns = std::max<std::size_t>(
        1, std::min<std::size_t>(ThreadCountWithin(m_options.nThreads, kCheckKept + 1), nFiles / kChecksPerThread));
    const std::size_t nPerRun = (nFiles + nRuns - 1) / nRuns;
    std::vector<std::thread> threads;
    std::vector<std::exception_ptr> failures(nRuns);
    for (std::size_t nRun = 1; nRun < nRuns; ++nRun) {
      const std::size_t nBegin = std::min(nFiles, nRun * nPerRun), nEnd = std::min(nFiles, nBegin + nPerRun);
      try {
        threads.emplace_back([&, nRun, nBegin, nEnd] {
          try {
            probe(nBegin, nEnd);
          } catch (...) {
            failures[nRun] = std::current_exception();
          }
        });
      } catch (...) {
        // No thread to be had: this thread checks the run itself.
        try {
          probe(nBegin, nEnd);
        } catch (...) {
          failures[nRun] = std::current_exception();
        }
      }
    }
    try {
      probe(0, std::min(nFiles, nPerRun));
    } catch (...) {
      failures[0] = std::current_exception();
    }
    for (std::thread& thread : threads) thread.join();
    for (const std::exception_ptr& pFailure : failures)
      if (pFailure) std::rethrow_exception(pFailure);
    for (std::size_t i = 0; i < nFiles; ++i) {
      const CSource& source = m_result.files[i];
      if (unreadable[i]) {
        Problem(source.strPath, errors[i].GetErrorMessage(), errors[i].m_cause, errors[i].m_lOsError);
        continue;
      }
      if (source.nSize > kMaxFileSize)
        Problem(source.strPath, "4 GiB or larger; archive lengths are 32-bit", CFileException::invalidFile);
    }
  }

  [[noreturn]] void ThrowProblems() {
    std::vector<CProblem> problems;
    if (!m_classicFolders.empty()) {
      std::string strWhy = "Is a directory";
      for (std::size_t i = 1; i < m_classicFolders.size(); ++i)
        strWhy += (i == 1 ? ", as are " : ", ") + m_classicFolders[i];
      problems.push_back({m_classicFolders[0], CFileException::accessDenied, EISDIR, strWhy + "; folders are not packed"});
    }
    problems.insert(problems.end(), m_problems.begin(), m_problems.end());
    std::string strWhy = problems[0].strWhy;
    for (std::size_t i = 1; i < problems.size(); ++i) strWhy += "; " + problems[i].strPath + ": " + problems[i].strWhy;
    AfxThrowFileException(problems[0].nCause, problems[0].nErrno, problems[0].strPath.c_str(), strWhy.c_str());
  }

  const std::vector<std::string>& m_sources;
  const CPackJobOptions& m_options;
  CSources m_result;
  std::vector<std::string> m_folderShown;  // per record folder: what messages call it
  std::vector<std::string> m_classicFolders;
  std::vector<CProblem> m_problems;
  bool m_bDescriptorTaken = false;  // the descriptor source is among the files
  std::set<std::pair<int, std::string>> m_backslashFolders;  // local folders refused for a "\", named once
};

}  // namespace

CSources GatherSources(const std::vector<std::string>& sources, const CPackJobOptions& options) {
  return CGatherer(sources, options).Gather();
}

std::shared_ptr<CFolder> CSourceOpener::FolderOf(const CSource& source) {
  const std::size_t nRoot = static_cast<std::size_t>(source.nRoot);
  CFolderCache* pCache;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_roots.size() <= nRoot) {
      m_roots.resize(m_sources.roots.size());
      m_caches.resize(m_sources.roots.size());
    }
    if (!m_roots[nRoot]) {
      auto pRoot = std::make_unique<CFolder>();
      CFileException error;
      if (!pRoot->Open(m_sources.roots[nRoot].c_str(), &error)) throw error;
      m_caches[nRoot] = std::make_unique<CFolderCache>(*pRoot, m_nKept);
      m_roots[nRoot] = std::move(pRoot);
    }
    // The root is the opener's: shared without being owned.
    if (source.strFolder.empty()) return std::shared_ptr<CFolder>(std::shared_ptr<CFolder>(), m_roots[nRoot].get());
    pCache = m_caches[nRoot].get();
  }
  CFileException error;
  std::shared_ptr<CFolder> pFolder = pCache->Open(source.strFolder, false, &error);
  if (!pFolder) throw error;
  return pFolder;
}

std::unique_ptr<COpenSource> CSourceOpener::Open(const CSource& source, CTreeItem* pStatus) {
  auto pOpen = std::make_unique<COpenSource>();
  CFileException error;
  if (source.nRoot >= 0) {
    if (!OpenFileIn(*FolderOf(source), source.strLeaf, pOpen->m_file, pStatus, &error)) throw error;
    return pOpen;
  }
  if (source.hInput >= 0) {
    if (!pOpen->m_file.AttachShared(source.hInput, source.strPath.c_str()))
      AfxThrowFileException(CFileException::OsErrorToException(errno), errno, source.strPath.c_str());
  } else if (!KeltoOpenForReading(pOpen->m_file, source.strPath.c_str(), &error)) {
    throw error;
  }
  *pStatus = FileStatusOf(pOpen->m_file);
  return pOpen;
}

BOOL CSourceOpener::Probe(const CSource& source, CFileException* pError, ULONGLONG* pnSize) {
  try {
    if (source.hInput >= 0) return TRUE;
    if (source.nRoot < 0) {
      const CFolder::EntryType type = KeltoTypeOfPath(source.strPath);
      // A FIFO, device or socket is opened once, to be read.
      if (type == CFolder::entryOther) return TRUE;
      CFile file;
      if (type == CFolder::entryFolder) {
        *pError = CFileException(CFileException::accessDenied, EISDIR, source.strPath.c_str());
        return FALSE;
      }
      if (!file.Open(source.strPath.c_str(), CFile::modeRead, pError)) return FALSE;
      *pnSize = file.GetLength64();
      return TRUE;
    }
    return IsReadableIn(*FolderOf(source), source.strLeaf, pError);
  } catch (const CFileException& e) {
    *pError = e;
    return FALSE;
  }
}

}  // namespace kelto
