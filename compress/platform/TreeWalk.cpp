// TreeWalk.cpp - the tree walk and the folder, file, time and mode operations of restoring a
// tree, all relative to folder descriptors.
#include "TreeWalk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <memory>
#include <utility>
#include <vector>

#include "FaultPoints.h"
#include "SysCalls.h"

namespace kelto {

namespace {

// A descriptor closed when it goes.
class CDescriptor {
 public:
  explicit CDescriptor(int fd = -1) : m_fd(fd) {}
  CDescriptor(const CDescriptor&) = delete;
  CDescriptor& operator=(const CDescriptor&) = delete;
  ~CDescriptor() {
    if (m_fd >= 0) ::close(m_fd);
  }
  int Get() const { return m_fd; }
  int Release() { return std::exchange(m_fd, -1); }
  // Closes the descriptor held and holds fd.
  void Reset(int fd) {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = fd;
  }

 private:
  int m_fd;
};

// openat, a fault point of kind kOpen, retried when a signal interrupts it; -1 with errno set.
int OpenAt(int hFolder, const char* pszName, int nFlags) {
  if (fault::Fails(FaultPlan::kOpen)) return -1;
  int fd;
  do {
    fd = ::openat(hFolder, pszName, nFlags | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

int OpenFolderAt(int hFolder, const char* pszName) {
  return OpenAt(hFolder, pszName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
}

// The time as nanoseconds, held at the ends of what 64 bits hold (the years 1677 to 2262).
long long NanosecondsOf(const struct timespec& ts) {
  constexpr long long kPerSecond = 1000000000;
  if (ts.tv_sec > LLONG_MAX / kPerSecond - 1) return LLONG_MAX;
  if (ts.tv_sec < LLONG_MIN / kPerSecond + 1) return LLONG_MIN;
  return static_cast<long long>(ts.tv_sec) * kPerSecond + ts.tv_nsec;
}

std::string JoinPath(const std::string& strFolder, const std::string& strName) {
  return strFolder.empty() ? strName : strFolder + "/" + strName;
}

struct CCloseDir {
  void operator()(DIR* pDir) const { ::closedir(pDir); }
};

// The names of an open folder, but "." and "..", in byte order. FALSE with errno set when it
// cannot be listed; the descriptor stays the caller's. A name that cannot be held
// (std::bad_alloc) leaves the listing closed.
BOOL ListFolder(int hFolder, std::vector<std::string>* pNames) {
  // fdopendir takes the descriptor it is given: it gets a copy.
  const int fd = ::fcntl(hFolder, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return FALSE;
  std::unique_ptr<DIR, CCloseDir> pDir(::fdopendir(fd));
  if (!pDir) {
    const int nErrno = errno;
    ::close(fd);
    errno = nErrno;
    return FALSE;
  }
  // The copy shares its position with the original: the listing starts at the beginning.
  ::rewinddir(pDir.get());
  pNames->clear();
  for (;;) {
    errno = 0;
    const struct dirent* pEntry = ::readdir(pDir.get());
    if (!pEntry) break;
    const char* pszName = pEntry->d_name;
    if (pszName[0] == '.' && (pszName[1] == '\0' || (pszName[1] == '.' && pszName[2] == '\0'))) continue;
    pNames->emplace_back(pszName);
  }
  const int nErrno = errno;
  pDir.reset();
  if (nErrno != 0) {
    errno = nErrno;
    return FALSE;
  }
  // std::string compares as unsigned bytes.
  std::sort(pNames->begin(), pNames->end());
  return TRUE;
}

TreeItemKind KindOf(mode_t mode) {
  if (S_ISREG(mode)) return TreeItemKind::kFile;
  if (S_ISDIR(mode)) return TreeItemKind::kFolder;
  if (S_ISLNK(mode)) return TreeItemKind::kLink;
  if (S_ISCHR(mode) || S_ISBLK(mode)) return TreeItemKind::kDevice;
  if (S_ISSOCK(mode)) return TreeItemKind::kSocket;
  return TreeItemKind::kFifo;
}

CTreeItem ItemOf(TreeItemKind kind, std::string strPath, const struct stat& st) {
  CTreeItem item;
  item.kind = kind;
  item.strPath = std::move(strPath);
  item.nSize = kind == TreeItemKind::kFile ? static_cast<ULONGLONG>(st.st_size) : 0;
  item.llModified = NanosecondsOf(st.st_mtim);
  item.nMode = static_cast<UINT>(st.st_mode & 07777);
  return item;
}

CTreeItem UnreadableItem(std::string strPath, int nErrno) {
  CTreeItem item;
  item.kind = TreeItemKind::kUnreadable;
  item.strPath = std::move(strPath);
  item.nErrno = nErrno;
  return item;
}

// One walk: the folders open from the top down to the one being listed, for the loop check.
class CWalk {
 public:
  explicit CWalk(const std::function<void(const CTreeItem&)>& onItem) : m_onItem(onItem) {}

  // Walks the open folder hFolder at strPath; st is its status. Once it is listed, what lies
  // below it, or else the folder itself, is reported, and TRUE returned; an unreadable folder
  // below it is reported and passed over. FALSE with errno set, nothing reported, when it
  // cannot be listed.
  BOOL Folder(int hFolder, const std::string& strPath, const struct stat& st) {
    std::vector<std::string> names;
    if (!ListFolder(hFolder, &names)) return FALSE;
    m_ancestors.emplace_back(st.st_dev, st.st_ino);
    bool bStoredBelow = false;
    for (const std::string& strName : names) {
      const std::string strItem = JoinPath(strPath, strName);
      struct stat entry;
      if (::fstatat(hFolder, strName.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0) {
        m_onItem(UnreadableItem(strItem, errno));
        continue;
      }
      const TreeItemKind kind = KindOf(entry.st_mode);
      if (kind == TreeItemKind::kFolder) {
        if (Subfolder(hFolder, strName, strItem))
          bStoredBelow = true;
        else
          m_onItem(UnreadableItem(strItem, errno));
        continue;
      }
      if (kind == TreeItemKind::kFile) bStoredBelow = true;
      m_onItem(ItemOf(kind, strItem, entry));
    }
    m_ancestors.pop_back();
    if (!bStoredBelow) m_onItem(ItemOf(TreeItemKind::kFolder, strPath, st));
    return TRUE;
  }

 private:
  // Folder for the subfolder strName of hParent; FALSE with errno set when it cannot be
  // opened, is its own ancestor, or cannot be listed.
  BOOL Subfolder(int hParent, const std::string& strName, const std::string& strPath) {
    CDescriptor folder(OpenFolderAt(hParent, strName.c_str()));
    if (folder.Get() < 0) return FALSE;
    struct stat st;
    if (::fstat(folder.Get(), &st) != 0) return FALSE;
    // A bind mount can make a folder its own ancestor: walking it would never end.
    for (const auto& ancestor : m_ancestors) {
      if (ancestor.first == st.st_dev && ancestor.second == st.st_ino) {
        errno = ELOOP;
        return FALSE;
      }
    }
    return Folder(folder.Get(), strPath, st);
  }

  const std::function<void(const CTreeItem&)>& m_onItem;
  std::vector<std::pair<dev_t, ino_t>> m_ancestors;
};

// FALSE, with errno and *pError (when given) telling the failure at strPath.
BOOL Fail(CFileException* pError, int nErrno, const std::string& strPath) {
  if (pError) *pError = CFileException(CFileException::OsErrorToException(nErrno), nErrno, strPath.c_str());
  errno = nErrno;
  return FALSE;
}

}  // namespace

BOOL WalkTree(const char* pszFolder, const std::function<void(const CTreeItem&)>& onItem,
              CFileException* pError) {
  const std::string strFolder = pszFolder ? pszFolder : "";
  auto fail = [&](int nErrno) { return Fail(pError, nErrno, strFolder); };
  if (strFolder.empty()) return fail(ENOENT);
  // The folder the caller names may be reached through a link; nothing below it is.
  CDescriptor folder(OpenAt(AT_FDCWD, strFolder.c_str(), O_RDONLY | O_DIRECTORY));
  if (folder.Get() < 0) return fail(errno);
  struct stat st;
  if (::fstat(folder.Get(), &st) != 0) return fail(errno);
  CWalk walk(onItem);
  if (!walk.Folder(folder.Get(), std::string(), st)) return fail(errno);
  return TRUE;
}

BOOL OpenFolderBelow(const CFolder& base, const std::string& strPath, CFolder& folder, bool bCreate,
                     CFileException* pError) {
  folder.Close();
  std::string strReached = base.m_strPath;
  auto fail = [&](int nErrno) { return Fail(pError, nErrno, strReached); };
  if (strPath.empty()) return fail(EINVAL);
  CDescriptor current;
  int hAt = base.m_hFolder;
  std::string::size_type nStart = 0;
  for (;;) {
    const std::string::size_type nEnd = std::min(strPath.find('/', nStart), strPath.size());
    const std::string strName = strPath.substr(nStart, nEnd - nStart);
    strReached = base.PathOf(strPath.substr(0, nEnd));
    if (strName.empty() || strName == "." || strName == "..") return fail(EINVAL);
    int fd = OpenFolderAt(hAt, strName.c_str());
    if (fd < 0 && errno == ENOENT && bCreate) {
      // mkdirat makes nothing where a name stands, a dangling link included (EEXIST); the
      // open after it follows no link that another process puts there meanwhile.
      if (::mkdirat(hAt, strName.c_str(), 0777) != 0 && errno != EEXIST) return fail(errno);
      fd = OpenFolderAt(hAt, strName.c_str());
    }
    if (fd < 0) return fail(errno);
    current.Reset(fd);
    hAt = fd;
    if (nEnd == strPath.size()) break;
    nStart = nEnd + 1;
  }
  folder.m_hFolder = current.Release();
  folder.m_strPath = strReached;
  return TRUE;
}

BOOL OpenFileIn(const CFolder& folder, const std::string& strName, CFile& file, CFileException* pError) {
  CTreeItem status;
  return OpenFileIn(folder, strName, file, &status, pError);
}

BOOL OpenFileIn(const CFolder& folder, const std::string& strName, CFile& file, CTreeItem* pStatus,
                CFileException* pError) {
  const std::string strPath = folder.PathOf(strName);
  auto fail = [&](int nErrno) { return Fail(pError, nErrno, strPath); };
  if (file.IsOpen()) return fail(EBUSY);
  if (strName.empty() || strName.find('/') != std::string::npos) return fail(EINVAL);
  // Non-blocking: a FIFO put there since the walk must not hold the open until a writer comes.
  CDescriptor fd(OpenAt(folder.m_hFolder, strName.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK));
  if (fd.Get() < 0) return fail(errno);
  struct stat st;
  if (::fstat(fd.Get(), &st) != 0) return fail(errno);
  if (S_ISDIR(st.st_mode)) return fail(EISDIR);
  if (!S_ISREG(st.st_mode)) return fail(EINVAL);
  *pStatus = ItemOf(TreeItemKind::kFile, std::string(), st);
  file.m_hFile = fd.Release();
  file.m_strFileName = strPath;
  return TRUE;
}

BOOL IsReadableIn(const CFolder& folder, const std::string& strName, CFileException* pError) {
  if (strName.empty() || strName.find('/') != std::string::npos) return Fail(pError, EINVAL, folder.PathOf(strName));
  if (::faccessat(folder.m_hFolder, strName.c_str(), R_OK, AT_EACCESS | AT_SYMLINK_NOFOLLOW) == 0) return TRUE;
  return Fail(pError, errno, folder.PathOf(strName));
}

void SetModifiedTime(CFile& file, long long llModified) {
  constexpr long long kPerSecond = 1000000000;
  struct timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;
  // Floor division: a time before 1970 has a negative second and a nanosecond part of 0 to 999999999.
  long long llSeconds = llModified / kPerSecond;
  long long llNanos = llModified % kPerSecond;
  if (llNanos < 0) {
    llNanos += kPerSecond;
    --llSeconds;
  }
  times[1].tv_sec = static_cast<time_t>(llSeconds);
  times[1].tv_nsec = static_cast<long>(llNanos);
  if (::futimens(file.m_hFile, times) != 0) ThrowErrno(errno, file.GetFilePath());
}

void SetPermissions(CFile& file, UINT nMode) {
  if (::fchmod(file.m_hFile, static_cast<mode_t>(nMode & 01777)) != 0) ThrowErrno(errno, file.GetFilePath());
}

CTreeItem FileStatusOf(const CFile& file) {
  struct stat st;
  if (StatDescriptor(file.m_hFile, &st) != 0) ThrowErrno(errno, file.GetFilePath());
  return ItemOf(KindOf(st.st_mode), std::string(), st);
}

}  // namespace kelto
