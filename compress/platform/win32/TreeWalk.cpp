// TreeWalk.cpp - the tree walk and the folder, file, time and mode operations of restoring a
// tree, over Win32 handles.
//
// Win32 has no calls relative to a folder's handle: every step reaches its entry by path, and
// holds the handle of each folder above it, opened without FILE_SHARE_DELETE, so that no level
// can be renamed or removed meanwhile and the path keeps naming what was opened. A reparse
// point (a symbolic link, a junction, a mount point) is opened as itself
// (FILE_FLAG_OPEN_REPARSE_POINT), never followed: the walk reports it as a link, the openers
// refuse it. Names are the ANSI code page's bytes, in both directions; an entry whose name has
// no such bytes is unreadable (EILSEQ), never named by a replacement character. Windows keeps
// one permission bit, the read-only attribute: the walk gives a file 0644, or 0444 when it is
// read-only, and a folder 0755.
//
// DWORD here is Windows' own; the library's is kelto::DWORD.
#define KELTO_NO_GLOBAL_TYPES
#include "../TreeWalk.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <utility>
#include <vector>

#include "../FaultPoints.h"
#include "../SysCalls.h"
#include "Win32Calls.h"

namespace kelto {

namespace {

constexpr UINT kFileMode = 0644;
constexpr UINT kReadOnlyFileMode = 0444;
constexpr UINT kFolderMode = 0755;
constexpr UINT kOwnerWrite = 0200;
// FILETIME counts 100 ns ticks from 1601-01-01 00:00 UTC.
constexpr long long kTicksTo1970 = 116444736000000000LL;
constexpr long long kNanosPerTick = 100;

// A handle closed when it goes.
class CHandle {
 public:
  explicit CHandle(HANDLE h = INVALID_HANDLE_VALUE) : m_h(h) {}
  CHandle(CHandle&& other) noexcept : m_h(std::exchange(other.m_h, INVALID_HANDLE_VALUE)) {}
  CHandle(const CHandle&) = delete;
  CHandle& operator=(const CHandle&) = delete;
  CHandle& operator=(CHandle&& other) noexcept {
    std::swap(m_h, other.m_h);
    return *this;
  }
  ~CHandle() {
    if (m_h != INVALID_HANDLE_VALUE) CloseHandle(m_h);
  }
  HANDLE Get() const { return m_h; }
  HANDLE Release() { return std::exchange(m_h, INVALID_HANDLE_VALUE); }

 private:
  HANDLE m_h;
};

// FALSE, with errno and *pError (when given) telling the failure at strPath.
BOOL Fail(CFileException* pError, int nErrno, const std::string& strPath) {
  if (pError) *pError = CFileException(CFileException::OsErrorToException(nErrno), nErrno, strPath.c_str());
  errno = nErrno;
  return FALSE;
}

// The folder at strPath opened for listing (a fault point of kind kOpen); with bFollow a link
// standing there is followed, else the reparse point itself is opened. Invalid with errno set.
CHandle OpenFolderHandle(const std::string& strPath, bool bFollow) {
  if (fault::Fails(FaultPlan::kOpen)) return CHandle();
  std::wstring wstrPath;
  if (!win32::WidePath(strPath, wstrPath)) {
    errno = EILSEQ;
    return CHandle();
  }
  const DWORD dwFlags = FILE_FLAG_BACKUP_SEMANTICS | (bFollow ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
  CHandle h(CreateFileW(wstrPath.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                        FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, dwFlags, nullptr));
  if (h.Get() == INVALID_HANDLE_VALUE) {
    errno = win32::ErrnoOf(GetLastError());
    return h;
  }
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(h.Get(), &info)) {
    errno = win32::ErrnoOf(GetLastError());
    return CHandle();
  }
  // A reparse point is never a level to pass through, as a symlink is not with O_NOFOLLOW.
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    errno = ENOTDIR;
    return CHandle();
  }
  return h;
}

long long NanosecondsOf(const FILETIME& ft) {
  const long long llTicks =
      static_cast<long long>((static_cast<ULONGLONG>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime);
  return (llTicks - kTicksTo1970) * kNanosPerTick;
}

// The ANSI code page's bytes of a wide name; false when a character has none.
bool NarrowName(const wchar_t* pszName, std::string& strName) {
  const UINT nCodePage = AreFileApisANSI() ? CP_ACP : CP_OEMCP;
  BOOL bDefaulted = FALSE;
  // UTF-8 and some other code pages take no default-character flag.
  const bool bAsk = nCodePage != CP_UTF8 && GetACP() != CP_UTF8;
  const int nBytes = WideCharToMultiByte(nCodePage, bAsk ? WC_NO_BEST_FIT_CHARS : 0, pszName, -1, nullptr, 0,
                                         nullptr, bAsk ? &bDefaulted : nullptr);
  if (nBytes <= 0 || bDefaulted) return false;
  strName.assign(static_cast<std::size_t>(nBytes), '\0');
  WideCharToMultiByte(nCodePage, bAsk ? WC_NO_BEST_FIT_CHARS : 0, pszName, -1, strName.data(), nBytes,
                      nullptr, bAsk ? &bDefaulted : nullptr);
  strName.pop_back();
  return !bDefaulted;
}

// An entry of a listing: its name's bytes and what the listing says of it.
struct CEntry {
  std::string strName;
  bool bNamed;  // false: the name has no bytes in the code page
  WIN32_FIND_DATAW data;
};

// The entries of the folder at strPath but "." and "..", in the byte order of their names.
// FALSE with errno set when it cannot be listed.
BOOL ListFolder(const std::string& strPath, std::vector<CEntry>* pEntries) {
  std::wstring wstrPattern;
  if (!win32::WidePath(KeltoPathIn(strPath, "*"), wstrPattern)) {
    errno = EILSEQ;
    return FALSE;
  }
  pEntries->clear();
  CEntry entry;
  HANDLE hFind =
      FindFirstFileExW(wstrPattern.c_str(), FindExInfoBasic, &entry.data, FindExSearchNameMatch, nullptr, 0);
  if (hFind == INVALID_HANDLE_VALUE) {
    const DWORD dwError = GetLastError();
    if (dwError == ERROR_FILE_NOT_FOUND || dwError == ERROR_NO_MORE_FILES) return TRUE;
    errno = win32::ErrnoOf(dwError);
    return FALSE;
  }
  // Closed however the listing ends: a name that cannot be held (std::bad_alloc) too. An open
  // search keeps the folder from being removed.
  struct CFindCloser {
    HANDLE h;
    ~CFindCloser() { FindClose(h); }
  } closer{hFind};
  DWORD dwError = ERROR_NO_MORE_FILES;
  do {
    const wchar_t* pszName = entry.data.cFileName;
    if (pszName[0] == L'.' && (pszName[1] == L'\0' || (pszName[1] == L'.' && pszName[2] == L'\0'))) continue;
    entry.bNamed = NarrowName(pszName, entry.strName);
    pEntries->push_back(entry);
  } while (FindNextFileW(hFind, &entry.data) || (dwError = GetLastError()) != ERROR_NO_MORE_FILES);
  if (dwError != ERROR_NO_MORE_FILES) {
    errno = win32::ErrnoOf(dwError);
    return FALSE;
  }
  // std::string compares as unsigned bytes.
  std::sort(pEntries->begin(), pEntries->end(),
            [](const CEntry& a, const CEntry& b) { return a.strName < b.strName; });
  return TRUE;
}

std::string JoinPath(const std::string& strFolder, const std::string& strName) {
  return strFolder.empty() ? strName : strFolder + "/" + strName;
}

TreeItemKind KindOf(DWORD dwAttributes) {
  if (dwAttributes & FILE_ATTRIBUTE_REPARSE_POINT) return TreeItemKind::kLink;
  if (dwAttributes & FILE_ATTRIBUTE_DIRECTORY) return TreeItemKind::kFolder;
  if (dwAttributes & FILE_ATTRIBUTE_DEVICE) return TreeItemKind::kDevice;
  return TreeItemKind::kFile;
}

UINT ModeOf(DWORD dwAttributes) {
  if (dwAttributes & FILE_ATTRIBUTE_DIRECTORY) return kFolderMode;
  return (dwAttributes & FILE_ATTRIBUTE_READONLY) ? kReadOnlyFileMode : kFileMode;
}

CTreeItem ItemOf(TreeItemKind kind, std::string strPath, DWORD dwAttributes, const FILETIME& modified,
                 ULONGLONG nSize) {
  CTreeItem item;
  item.kind = kind;
  item.strPath = std::move(strPath);
  item.nSize = kind == TreeItemKind::kFile ? nSize : 0;
  item.llModified = NanosecondsOf(modified);
  item.nMode = ModeOf(dwAttributes);
  return item;
}

ULONGLONG SizeOf(const BY_HANDLE_FILE_INFORMATION& info) {
  return (static_cast<ULONGLONG>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
}

CTreeItem UnreadableItem(std::string strPath, int nErrno) {
  CTreeItem item;
  item.kind = TreeItemKind::kUnreadable;
  item.strPath = std::move(strPath);
  item.nErrno = nErrno;
  return item;
}

// One walk: the folder named by the caller, as it was named, and the handles of the folders
// open from it down to the one being listed.
class CWalk {
 public:
  CWalk(const std::string& strTop, const std::function<void(const CTreeItem&)>& onItem)
      : m_strTop(strTop), m_onItem(onItem) {}

  // Walks the open folder h at strPath below the top. Once it is listed, what lies below it,
  // or else the folder itself, is reported, and TRUE returned; an unreadable folder below it
  // is reported and passed over. FALSE with errno set, nothing reported, when it cannot be
  // listed.
  BOOL Folder(CHandle h, const std::string& strPath) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(h.Get(), &info)) {
      errno = win32::ErrnoOf(GetLastError());
      return FALSE;
    }
    std::vector<CEntry> entries;
    if (!ListFolder(KeltoPathIn(m_strTop, strPath), &entries)) return FALSE;
    m_held.push_back(std::move(h));
    bool bStoredBelow = false;
    for (const CEntry& entry : entries) {
      const std::string strItem = JoinPath(strPath, entry.strName);
      if (!entry.bNamed) {
        m_onItem(UnreadableItem(strItem, EILSEQ));
        continue;
      }
      const DWORD dwAttributes = entry.data.dwFileAttributes;
      const TreeItemKind kind = KindOf(dwAttributes);
      if (kind == TreeItemKind::kFolder) {
        if (Subfolder(strItem))
          bStoredBelow = true;
        else
          m_onItem(UnreadableItem(strItem, errno));
        continue;
      }
      if (kind == TreeItemKind::kFile) bStoredBelow = true;
      const ULONGLONG nSize =
          (static_cast<ULONGLONG>(entry.data.nFileSizeHigh) << 32) | entry.data.nFileSizeLow;
      m_onItem(ItemOf(kind, strItem, dwAttributes, entry.data.ftLastWriteTime, nSize));
    }
    m_held.pop_back();
    if (!bStoredBelow)
      m_onItem(ItemOf(TreeItemKind::kFolder, strPath, info.dwFileAttributes, info.ftLastWriteTime, 0));
    return TRUE;
  }

 private:
  // Folder for the subfolder at strPath; FALSE with errno set when it cannot be opened or
  // listed.
  BOOL Subfolder(const std::string& strPath) {
    CHandle h = OpenFolderHandle(KeltoPathIn(m_strTop, strPath), false);
    if (h.Get() == INVALID_HANDLE_VALUE) return FALSE;
    return Folder(std::move(h), strPath);
  }

  const std::string& m_strTop;
  const std::function<void(const CTreeItem&)>& m_onItem;
  std::vector<CHandle> m_held;
};

// The handle of an open file object; throws naming the file when it is closed.
HANDLE HandleOrThrow(const CFile& file) {
  HANDLE h = win32::HandleOf(file.m_hFile);
  if (h == INVALID_HANDLE_VALUE) ThrowErrno(EBADF, file.GetFilePath());
  return h;
}

}  // namespace

BOOL WalkTree(const char* pszFolder, const std::function<void(const CTreeItem&)>& onItem,
              CFileException* pError) {
  const std::string strFolder = pszFolder ? pszFolder : "";
  auto fail = [&](int nErrno) { return Fail(pError, nErrno, strFolder); };
  if (strFolder.empty()) return fail(ENOENT);
  // The folder the caller names may be reached through a link; nothing below it is.
  CHandle folder = OpenFolderHandle(strFolder, true);
  if (folder.Get() == INVALID_HANDLE_VALUE) return fail(errno);
  CWalk walk(strFolder, onItem);
  if (!walk.Folder(std::move(folder), std::string())) return fail(errno);
  return TRUE;
}

BOOL OpenFolderBelow(const CFolder& base, const std::string& strPath, CFolder& folder, bool bCreate,
                     CFileException* pError) {
  folder.Close();
  std::string strReached = base.m_strPath;
  auto fail = [&](int nErrno) { return Fail(pError, nErrno, strReached); };
  if (strPath.empty()) return fail(EINVAL);
  // Each level is held until the last is open, so none can be moved from under the path.
  std::vector<CHandle> levels;
  std::string::size_type nStart = 0;
  for (;;) {
    const std::string::size_type nEnd = std::min(strPath.find('/', nStart), strPath.size());
    const std::string strName = strPath.substr(nStart, nEnd - nStart);
    strReached = base.PathOf(strPath.substr(0, nEnd));
    if (!win32::IsEntryName(strName, false)) return fail(EINVAL);
    CHandle h = OpenFolderHandle(strReached, false);
    if (h.Get() == INVALID_HANDLE_VALUE && errno == ENOENT && bCreate) {
      // CreateDirectoryW makes nothing where a name stands, a dangling link included; the
      // open after it follows no link that another process puts there meanwhile.
      std::wstring wstrPath;
      if (!win32::WidePath(strReached, wstrPath)) return fail(EILSEQ);
      if (!CreateDirectoryW(wstrPath.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
        return fail(win32::ErrnoOf(GetLastError()));
      h = OpenFolderHandle(strReached, false);
    }
    if (h.Get() == INVALID_HANDLE_VALUE) return fail(errno);
    levels.push_back(std::move(h));
    if (nEnd == strPath.size()) break;
    nStart = nEnd + 1;
  }
  try {
    win32::AdoptFolder(folder, levels.back().Release(), strReached);
  } catch (const CFileException& e) {
    return fail(static_cast<int>(e.m_lOsError));
  }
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
  if (!win32::IsEntryName(strName, false)) return fail(EINVAL);
  if (fault::Fails(FaultPlan::kOpen)) return fail(errno);
  std::wstring wstrPath;
  if (!win32::WidePath(strPath, wstrPath)) return fail(EILSEQ);
  // The reparse point itself, and a folder too, so that each is told apart and refused.
  CHandle h(CreateFileW(wstrPath.c_str(), GENERIC_READ,
                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                        FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (h.Get() == INVALID_HANDLE_VALUE) return fail(win32::ErrnoOf(GetLastError()));
  if (GetFileType(h.Get()) != FILE_TYPE_DISK) return fail(EINVAL);
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(h.Get(), &info)) return fail(win32::ErrnoOf(GetLastError()));
  if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) return fail(ELOOP);
  if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return fail(EISDIR);
  if (info.dwFileAttributes & FILE_ATTRIBUTE_DEVICE) return fail(EINVAL);
  *pStatus = ItemOf(TreeItemKind::kFile, std::string(), info.dwFileAttributes, info.ftLastWriteTime,
                    SizeOf(info));
  const int fd = win32::DescriptorFor(h.Release(), true);
  if (fd < 0) return fail(EMFILE);
  file.m_hFile = fd;
  file.m_strFileName = strPath;
  return TRUE;
}

BOOL IsReadableIn(const CFolder& folder, const std::string& strName, CFileException* pError) {
  const std::string strPath = folder.PathOf(strName);
  if (!win32::IsEntryName(strName, false)) return Fail(pError, EINVAL, strPath);
  std::wstring wstrPath;
  if (!win32::WidePath(strPath, wstrPath)) return Fail(pError, EILSEQ, strPath);
  // Windows answers who may read a file only by opening it (its access list is checked
  // then): the entry itself is opened, a reparse point not followed, and closed at once.
  CHandle h(CreateFileW(wstrPath.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                        nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS,
                        nullptr));
  if (h.Get() == INVALID_HANDLE_VALUE) return Fail(pError, win32::ErrnoOf(GetLastError()), strPath);
  return TRUE;
}

void SetModifiedTime(CFile& file, long long llModified) {
  HANDLE h = HandleOrThrow(file);
  // Floor division to the 100 ns tick; a time before 1601, where FILETIME starts, is held there.
  long long llTicks = llModified / kNanosPerTick;
  if (llModified % kNanosPerTick < 0) --llTicks;
  llTicks = llTicks < -kTicksTo1970              ? 0
            : llTicks > LLONG_MAX - kTicksTo1970 ? LLONG_MAX
                                                 : llTicks + kTicksTo1970;
  FILETIME modified;
  modified.dwLowDateTime = static_cast<DWORD>(static_cast<ULONGLONG>(llTicks));
  modified.dwHighDateTime = static_cast<DWORD>(static_cast<ULONGLONG>(llTicks) >> 32);
  if (!SetFileTime(h, nullptr, nullptr, &modified)) win32::ThrowLastError(GetLastError(), file.GetFilePath());
}

void SetPermissions(CFile& file, UINT nMode) {
  HANDLE h = HandleOrThrow(file);
  // The owner's write bit is the read-only attribute; Windows keeps no other.
  FILE_BASIC_INFO info;
  if (!GetFileInformationByHandleEx(h, FileBasicInfo, &info, sizeof info))
    win32::ThrowLastError(GetLastError(), file.GetFilePath());
  DWORD dwAttributes =
      info.FileAttributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_NORMAL);
  if ((nMode & kOwnerWrite) == 0) dwAttributes |= FILE_ATTRIBUTE_READONLY;
  if (dwAttributes == 0) dwAttributes = FILE_ATTRIBUTE_NORMAL;
  if (dwAttributes == info.FileAttributes) return;
  info.FileAttributes = dwAttributes;
  // Zero times are left as they are.
  info.CreationTime.QuadPart = info.LastAccessTime.QuadPart = info.LastWriteTime.QuadPart =
      info.ChangeTime.QuadPart = 0;
  if (!SetFileInformationByHandle(h, FileBasicInfo, &info, sizeof info))
    win32::ThrowLastError(GetLastError(), file.GetFilePath());
}

CTreeItem FileStatusOf(const CFile& file) {
  HANDLE h = HandleOrThrow(file);
  if (GetFileType(h) != FILE_TYPE_DISK) {
    // A pipe, a console or a device: what a walk reports of a device.
    CTreeItem item;
    item.kind = GetFileType(h) == FILE_TYPE_PIPE ? TreeItemKind::kFifo : TreeItemKind::kDevice;
    return item;
  }
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(h, &info)) win32::ThrowLastError(GetLastError(), file.GetFilePath());
  return ItemOf(KindOf(info.dwFileAttributes), std::string(), info.dwFileAttributes, info.ftLastWriteTime,
                SizeOf(info));
}

}  // namespace kelto
