// FileSystem.cpp - CFolder over a Win32 folder handle: CreateFileW, MoveFileExW, DeleteFileW.
//
// Win32 has no calls relative to a folder's handle, so names inside the folder are reached
// by path. The handle is held without FILE_SHARE_DELETE: while the CFolder is open nobody can
// rename or remove the folder, so its path keeps naming the folder that was opened. A name
// must be one entry of it: one with a separator ("/", "\"), a drive or stream (":"), "..",
// a trailing dot or space (which Win32 drops, naming another entry) or a device's name
// (CON, NUL, COM1...) is refused (EINVAL, badPath) before anything is made, renamed or
// removed. A name is resolved without following the reparse point (link, junction) that may
// stand at it:
// creation never replaces anything (CREATE_NEW), renames replace the link itself, TypeOf
// reports it. Renames are written through (MOVEFILE_WRITE_THROUGH), so Sync has nothing more
// to send than the fault plan's count.
//
// DWORD here is Windows' own; the library's is kelto::DWORD.
#define KELTO_NO_GLOBAL_TYPES
#include "../FileSystem.h"

#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <random>
#include <vector>

#include "../FaultPoints.h"
#include "../SysCalls.h"
#include "../TempRegistry.h"
#include "Win32Calls.h"

using kelto::FaultPlan;
using kelto::ThrowErrno;
using kelto::win32::HandleOf;
using kelto::win32::ThrowLastError;
namespace fault = kelto::fault;
namespace temp = kelto::temp;

namespace {

// Enough attempts that a clash on every one means something other than bad luck.
constexpr int kUniqueAttempts = 100;
constexpr int kUniqueChars = 12;

// Owner write permission in a POSIX mode: without it the new file is read-only.
constexpr UINT kOwnerWrite = 0200;

// Where the last separator of a path stands, walking characters of the ANSI code page (a
// double-byte character's second byte is no separator); npos when there is none.
std::string::size_type LastSeparator(const std::string& strPath) {
  std::string::size_type nLast = std::string::npos;
  for (std::string::size_type i = 0; i < strPath.size(); ++i) {
    const char c = strPath[i];
    if (IsDBCSLeadByte(static_cast<BYTE>(c)) && i + 1 < strPath.size()) {
      ++i;
      continue;
    }
    if (c == '/' || c == '\\') nLast = i;
  }
  return nLast;
}

// The wide form of a path (WidePath); throws naming it when its bytes are no characters.
std::wstring WideOrThrow(const std::string& strPath) {
  std::wstring wstrPath;
  if (!kelto::win32::WidePath(strPath, wstrPath)) ThrowLastError(GetLastError(), strPath);
  return wstrPath;
}

// Throws the refusal of a name that is not one entry of the folder.
void CheckEntryName(const CFolder& folder, const std::string& strName, bool bFolderItself = false) {
  if (!kelto::win32::IsEntryName(strName, bFolderItself))
    AfxThrowFileException(CFileException::badPath, EINVAL, folder.PathOf(strName).c_str());
}

// Clears the read-only attribute of the file at wstrPath, which keeps DeleteFileW and a
// replacing MoveFileExW away from it, as no POSIX permission bit keeps unlink and rename from a
// file: true when it was set and is cleared.
bool ClearReadOnly(const std::wstring& wstrPath) {
  const DWORD dwAttributes = GetFileAttributesW(wstrPath.c_str());
  if (dwAttributes == INVALID_FILE_ATTRIBUTES || (dwAttributes & FILE_ATTRIBUTE_READONLY) == 0) return false;
  const DWORD dwCleared = dwAttributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
  return SetFileAttributesW(wstrPath.c_str(), dwCleared != 0 ? dwCleared : FILE_ATTRIBUTE_NORMAL) != 0;
}

// True when a folder stands at the path.
bool IsFolderAt(const std::wstring& wstrPath) {
  const DWORD dwAttributes = GetFileAttributesW(wstrPath.c_str());
  return dwAttributes != INVALID_FILE_ATTRIBUTES && (dwAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Renames wstrFrom over wstrTo. A read-only file at the name is replaced all the same, as
// rename replaces one. Windows replaces no file that is open, even one shared for deletion:
// another run that reads or replaces the same name holds it for a moment, so a refusal is
// tried again for about a second before it stands. False with GetLastError set on failure.
bool ReplaceByRename(const std::wstring& wstrFrom, const std::wstring& wstrTo) {
  constexpr DWORD kReplace = MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH;
  constexpr int kTries = 40;
  constexpr DWORD kPauseMilliseconds = 25;
  for (int nTry = 1;; ++nTry) {
    if (MoveFileExW(wstrFrom.c_str(), wstrTo.c_str(), kReplace)) return true;
    const DWORD dwError = GetLastError();
    // A folder at the name is never replaced: no try undoes that.
    if (dwError == ERROR_ACCESS_DENIED && IsFolderAt(wstrTo)) {
      SetLastError(dwError);
      return false;
    }
    if (dwError == ERROR_ACCESS_DENIED && ClearReadOnly(wstrTo)) continue;
    if ((dwError != ERROR_ACCESS_DENIED && dwError != ERROR_SHARING_VIOLATION) || nTry == kTries) {
      SetLastError(dwError);
      return false;
    }
    Sleep(kPauseMilliseconds);
  }
}

// True for a path that begins with a drive, "C:".
bool HasDrive(const std::string& strPath) {
  return strPath.size() >= 2 && strPath[1] == ':' &&
         ((strPath[0] >= 'A' && strPath[0] <= 'Z') || (strPath[0] >= 'a' && strPath[0] <= 'z'));
}

}  // namespace

namespace {

// Why Win32 would take strName, not empty, ".", or "..", for another entry than one of the
// folder's own (KeltoSystemNameFault); empty when it would not.
std::string WindowsNameFault(const std::string& strName) {
  for (std::string::size_type i = 0; i < strName.size(); ++i) {
    const char c = strName[i];
    if (IsDBCSLeadByte(static_cast<BYTE>(c)) && i + 1 < strName.size()) {
      ++i;
      continue;
    }
    if (c == '\\') return "holds \"\\\"";
    if (c == ':') return "holds \":\"";
  }
  // Trail bytes of the double-byte code pages are never a dot or a space.
  const char cLast = strName.back();
  if (cLast == '.' || cLast == ' ') return "ends in a dot or a space";
  // A device's name stands for the device in every folder, with any extension.
  std::string strBase = strName.substr(0, strName.find('.'));
  while (!strBase.empty() && strBase.back() == ' ') strBase.pop_back();
  for (char& c : strBase) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  static const char* const kDevices[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
  for (const char* pszDevice : kDevices)
    if (strBase == pszDevice) return "is the name of a device";
  if (strBase.size() == 4 && (strBase.compare(0, 3, "COM") == 0 || strBase.compare(0, 3, "LPT") == 0) &&
      strBase[3] >= '1' && strBase[3] <= '9')
    return "is the name of a device";
  return std::string();
}

}  // namespace

bool kelto::win32::IsEntryName(const std::string& strName, bool bFolderItself) {
  if (strName.empty() || strName == "..") return false;
  if (strName == ".") return bFolderItself;
  if (strName.find('/') != std::string::npos) return false;
  return WindowsNameFault(strName).empty();
}

std::string KeltoSystemNameFault(const std::string& strName) {
  if (strName.empty() || strName == "." || strName == "..") return std::string();
  return WindowsNameFault(strName);
}

void kelto::win32::AdoptFolder(CFolder& folder, HANDLE h, const std::string& strPath) {
  folder.Close();
  // What needs memory comes first, while a failure can still close h: a folder handle left
  // open keeps the folder from being removed.
  std::string strKept;
  std::wstring wstrFullPath;
  bool bFullPath = false;
  try {
    strKept = strPath;
    // The temporary-file table deletes by full path, whatever the current folder is then.
    bFullPath = WidePath(strPath, wstrFullPath, true);
  } catch (...) {
    CloseHandle(h);
    throw;
  }
  const int fd = DescriptorFor(h, true);
  if (fd < 0) ThrowErrno(EMFILE, strPath);
  if (bFullPath) RememberFolder(fd, wstrFullPath);
  folder.m_hFolder = fd;
  folder.m_strPath = std::move(strKept);
}

CFolder::CFolder() : m_hFolder(CFile::hFileNull) {}

CFolder::~CFolder() { Close(); }

BOOL CFolder::Open(const char* pszPath, CFileException* pError) {
  Close();
  auto fail = [&](int nErrno) {
    if (pError) *pError = CFileException(CFileException::OsErrorToException(nErrno), nErrno, pszPath);
    return FALSE;
  };
  if (pszPath == nullptr || *pszPath == '\0') return fail(ENOENT);
  if (fault::Fails(FaultPlan::kOpen)) return fail(errno);
  // Held before the handle is opened: nothing may need memory between its open and its
  // adoption, or a failure would leave it open (and the folder unremovable).
  const std::string strPath(pszPath);
  // FILE_FLAG_BACKUP_SEMANTICS opens folders; a link to a folder is followed.
  std::wstring wstrPath;
  HANDLE h = INVALID_HANDLE_VALUE;
  if (kelto::win32::WidePath(pszPath, wstrPath))
    h = CreateFileW(wstrPath.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                    nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD dwError = GetLastError();
    errno = kelto::win32::ErrnoOf(dwError);
    if (pError) *pError = kelto::win32::ExceptionOf(dwError, pszPath);
    return FALSE;
  }
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(h, &info) || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    CloseHandle(h);
    return fail(ENOTDIR);
  }
  try {
    kelto::win32::AdoptFolder(*this, h, strPath);
  } catch (const CFileException& e) {
    return fail(static_cast<int>(e.m_lOsError));
  }
  return TRUE;
}

void CFolder::Close() {
  if (m_hFolder == CFile::hFileNull) return;
  // Out of the table before the descriptor's number can be reused.
  temp::ReleaseFolder(m_hFolder);
  ::_close(m_hFolder);
  fault::Fails(FaultPlan::kClose);
  m_hFolder = CFile::hFileNull;
}

std::string CFolder::PathOf(const std::string& strName) const {
  if (!m_strPath.empty() && kelto::win32::EndsWithSeparator(m_strPath)) return m_strPath + strName;
  return m_strPath + "/" + strName;
}

std::string CFolder::CreateUniqueFile(CFile& file, const char* pszPrefix, UINT nMode) {
  static const char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  // One generator per thread, seeded once: a job makes a temporary file per entry, and
  // seeding costs more than the file.
  thread_local std::mt19937_64 random(std::random_device{}());
  std::uniform_int_distribution<int> pick(0, static_cast<int>(sizeof kChars) - 2);
  const DWORD dwAttributes = (nMode & kOwnerWrite) != 0 ? FILE_ATTRIBUTE_NORMAL : FILE_ATTRIBUTE_READONLY;
  DWORD dwError = ERROR_FILE_EXISTS;
  std::string strName;
  CheckEntryName(*this, std::string(pszPrefix) + "x");
  for (int nAttempt = 0; nAttempt < kUniqueAttempts; ++nAttempt) {
    strName = pszPrefix;
    for (int i = 0; i < kUniqueChars; ++i) strName += kChars[pick(random)];
    if (fault::Fails(FaultPlan::kOpen)) ThrowErrno(errno, PathOf(strName));
    // Everything that allocates comes before the file exists: once it does, nothing may
    // throw before the caller holds its name, or the file would outlive the run.
    std::string strPath = PathOf(strName);
    const std::wstring wstrPath = WideOrThrow(strPath);
    // CREATE_NEW: nothing that stands at the name, file or link, is opened or replaced.
    HANDLE h = CreateFileW(wstrPath.c_str(), GENERIC_READ | GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                           dwAttributes, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      const int fd = kelto::win32::DescriptorFor(h, false);
      if (fd < 0) {
        DeleteFileW(wstrPath.c_str());
        ThrowErrno(EMFILE, PathOf(strName));
      }
      // Registered only now that the file exists: the table never names a file of another.
      temp::Register(m_hFolder, strName.c_str());
      file.m_hFile = fd;
      file.m_strFileName.swap(strPath);
      return strName;
    }
    dwError = GetLastError();
    if (dwError != ERROR_FILE_EXISTS && dwError != ERROR_ALREADY_EXISTS) break;
  }
  ThrowLastError(dwError, PathOf(strName));
}

void CFolder::Rename(const std::string& strFrom, const std::string& strTo) {
  CheckEntryName(*this, strFrom);
  CheckEntryName(*this, strTo);
  if (fault::Fails(FaultPlan::kRename)) ThrowErrno(errno, PathOf(strTo));
  const std::wstring wstrFrom = WideOrThrow(PathOf(strFrom));
  const std::wstring wstrTo = WideOrThrow(PathOf(strTo));
  if (!ReplaceByRename(wstrFrom, wstrTo)) {
    // A file renamed onto a folder: what rename(2) says of it.
    const DWORD dwError = GetLastError();
    if (dwError == ERROR_ACCESS_DENIED && IsFolderAt(wstrTo)) ThrowErrno(EISDIR, PathOf(strTo));
    ThrowLastError(dwError, PathOf(strTo));
  }
  temp::Release(m_hFolder, strFrom.c_str());
}

BOOL CFolder::RenameNoReplace(const std::string& strFrom, const std::string& strTo) {
  CheckEntryName(*this, strFrom);
  CheckEntryName(*this, strTo);
  if (fault::Fails(FaultPlan::kRename)) ThrowErrno(errno, PathOf(strTo));
  // Without MOVEFILE_REPLACE_EXISTING the rename fails, in one step, where a name stands.
  if (!MoveFileExW(WideOrThrow(PathOf(strFrom)).c_str(), WideOrThrow(PathOf(strTo)).c_str(),
                   MOVEFILE_WRITE_THROUGH)) {
    const DWORD dwError = GetLastError();
    if (dwError == ERROR_ALREADY_EXISTS || dwError == ERROR_FILE_EXISTS) {
      errno = EEXIST;
      return FALSE;
    }
    ThrowLastError(dwError, PathOf(strTo));
  }
  temp::Release(m_hFolder, strFrom.c_str());
  return TRUE;
}

BOOL CFolder::Remove(const std::string& strName) {
  if (!kelto::win32::IsEntryName(strName, false)) {
    errno = EINVAL;
    return FALSE;
  }
  std::wstring wstrPath;
  if (!kelto::win32::WidePath(PathOf(strName), wstrPath) ||
      (!DeleteFileW(wstrPath.c_str()) && (GetLastError() != ERROR_ACCESS_DENIED || !ClearReadOnly(wstrPath) ||
                                          !DeleteFileW(wstrPath.c_str())))) {
    errno = kelto::win32::ErrnoOf(GetLastError());
    return FALSE;
  }
  temp::Release(m_hFolder, strName.c_str());
  return TRUE;
}

void CFolder::Sync() {
  if (m_hFolder == CFile::hFileNull) ThrowErrno(EBADF, m_strPath);
  kelto::SyncDescriptor(m_hFolder, m_strPath);
}

void CFolder::SyncFileSystem() {
  // Windows flushes a whole volume only through a handle to the volume itself, which takes
  // administrator rights. What is promised is kept otherwise: KeltoSyncReachesClosedFiles
  // says FALSE, so each file is flushed (CFile::Flush) before it is closed, renames are
  // written through, and what is left is the folder's own flush, with its fault point.
  if (m_hFolder == CFile::hFileNull) ThrowErrno(EBADF, m_strPath);
  kelto::SyncDescriptor(m_hFolder, m_strPath);
}

ULONGLONG CFolder::GetFileSystemId() const {
  HANDLE h = HandleOf(m_hFolder);
  if (h == INVALID_HANDLE_VALUE) ThrowErrno(EBADF, m_strPath);
  // The volume's serial number; every folder of one volume reports the same.
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(h, &info)) ThrowLastError(GetLastError(), m_strPath);
  return info.dwVolumeSerialNumber;
}

BOOL KeltoSyncReachesClosedFiles() { return FALSE; }

CFolder::EntryType CFolder::TypeOf(const std::string& strName) const {
  CheckEntryName(*this, strName, true);
  // The attributes of the name itself: a reparse point standing there is not followed.
  const DWORD dwAttributes = GetFileAttributesW(WideOrThrow(PathOf(strName)).c_str());
  if (dwAttributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD dwError = GetLastError();
    if (dwError == ERROR_FILE_NOT_FOUND || dwError == ERROR_PATH_NOT_FOUND) return entryNone;
    ThrowLastError(dwError, PathOf(strName));
  }
  if (dwAttributes & FILE_ATTRIBUTE_REPARSE_POINT) return entryLink;
  if (dwAttributes & FILE_ATTRIBUTE_DIRECTORY) return entryFolder;
  if (dwAttributes & FILE_ATTRIBUTE_DEVICE) return entryOther;
  return entryFile;
}

ULONGLONG CFolder::GetNameMax() const {
  DWORD dwMaxComponent = 0;
  HANDLE h = HandleOf(m_hFolder);
  if (h != INVALID_HANDLE_VALUE &&
      GetVolumeInformationByHandleW(h, nullptr, 0, nullptr, &dwMaxComponent, nullptr, nullptr, 0) &&
      dwMaxComponent > 0)
    return dwMaxComponent;
  // No limit reported: the limit of NTFS and FAT's long names.
  return 255;
}

void KeltoCopyBytes(CFile& source, CFile& target, ULONGLONG nCount, BYTE* pBuffer, UINT nBufferSize) {
  while (nCount != 0) {
    UINT nTake = nCount < nBufferSize ? static_cast<UINT>(nCount) : nBufferSize;
    if (source.Read(pBuffer, nTake) != nTake)
      AfxThrowFileException(CFileException::endOfFile, -1, source.GetFilePath().c_str());
    target.Write(pBuffer, nTake);
    nCount -= nTake;
  }
}

ULONGLONG KeltoCopyToEnd(CFile& source, CFile& target, BYTE* pBuffer, UINT nBufferSize) {
  // A short read is the end, which a console gives once for one Ctrl-Z.
  ULONGLONG nCopied = 0;
  for (UINT nGot = nBufferSize; nGot == nBufferSize; nCopied += nGot) {
    nGot = source.Read(pBuffer, nBufferSize);
    if (nGot != 0) target.Write(pBuffer, nGot);
  }
  return nCopied;
}

void KeltoCopyMode(const CFile& source, CFile& target) {
  // The one permission bit Windows keeps is the read-only attribute.
  if (fault::Fails(FaultPlan::kStat)) return;
  HANDLE hSource = HandleOf(source.m_hFile);
  HANDLE hTarget = HandleOf(target.m_hFile);
  FILE_BASIC_INFO from;
  FILE_BASIC_INFO to;
  if (hSource == INVALID_HANDLE_VALUE || hTarget == INVALID_HANDLE_VALUE ||
      !GetFileInformationByHandleEx(hSource, FileBasicInfo, &from, sizeof from) ||
      !GetFileInformationByHandleEx(hTarget, FileBasicInfo, &to, sizeof to))
    return;
  const DWORD dwReadOnly = from.FileAttributes & FILE_ATTRIBUTE_READONLY;
  if ((to.FileAttributes & FILE_ATTRIBUTE_READONLY) == dwReadOnly) return;
  to.FileAttributes = (to.FileAttributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY)) | dwReadOnly;
  if (to.FileAttributes == 0) to.FileAttributes = FILE_ATTRIBUTE_NORMAL;
  // Zero times are left as they are.
  to.CreationTime.QuadPart = to.LastAccessTime.QuadPart = to.LastWriteTime.QuadPart = to.ChangeTime.QuadPart =
      0;
  SetFileInformationByHandle(hTarget, FileBasicInfo, &to, sizeof to);
}

void KeltoSetLength(CFile& file, ULONGLONG nLength) {
  // A view's descriptor holds bytes of others before and after it.
  if (file.IsAttached())
    AfxThrowFileException(CFileException::invalidFile, EINVAL, file.GetFilePath().c_str());
  HANDLE h = HandleOf(file.m_hFile);
  if (h == INVALID_HANDLE_VALUE) ThrowErrno(EBADF, file.GetFilePath());
  // The end of the file is set without moving the position, as ftruncate sets it.
  FILE_END_OF_FILE_INFO info;
  info.EndOfFile.QuadPart = static_cast<LONGLONG>(nLength);
  if (!SetFileInformationByHandle(h, FileEndOfFileInfo, &info, sizeof info))
    ThrowLastError(GetLastError(), file.GetFilePath());
}

std::string KeltoFolderOf(const std::string& strPath) {
  const std::string::size_type nSeparator = LastSeparator(strPath);
  if (nSeparator == std::string::npos) return HasDrive(strPath) ? strPath.substr(0, 2) : ".";
  // The root, of the drive or of the current drive, keeps its separator.
  if (nSeparator == 0) return strPath.substr(0, 1);
  if (nSeparator == 2 && HasDrive(strPath)) return strPath.substr(0, 3);
  return strPath.substr(0, nSeparator);
}

std::string KeltoNameOf(const std::string& strPath) {
  const std::string::size_type nSeparator = LastSeparator(strPath);
  if (nSeparator != std::string::npos) return strPath.substr(nSeparator + 1);
  return HasDrive(strPath) ? strPath.substr(2) : strPath;
}

std::string KeltoPathIn(const std::string& strFolder, const std::string& strName) {
  if (strFolder.empty() || strFolder == ".") return strName;
  return kelto::win32::EndsWithSeparator(strFolder) ? strFolder + strName : strFolder + "/" + strName;
}

namespace {

// The attributes of what stands at wstrPath, links followed; false when nothing does or it
// cannot be opened (GetLastError says why).
bool FollowedAttributes(const std::wstring& wstrPath, DWORD* pdwAttributes) {
  HANDLE h = CreateFileW(wstrPath.c_str(), FILE_READ_ATTRIBUTES,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info;
  const bool bDisk = GetFileType(h) == FILE_TYPE_DISK && GetFileInformationByHandle(h, &info);
  const DWORD dwError = GetLastError();
  CloseHandle(h);
  *pdwAttributes = bDisk ? info.dwFileAttributes : 0;
  SetLastError(dwError);
  return true;
}

// Why the existing strPath is no folder to make folders in; nothing when it is one (links
// followed). Throws naming strPath.
void CheckFolderAt(const std::string& strPath, const std::wstring& wstrPath) {
  DWORD dwAttributes = 0;
  if (FollowedAttributes(wstrPath, &dwAttributes)) {
    if (dwAttributes & FILE_ATTRIBUTE_DIRECTORY) return;
    AfxThrowFileException(CFileException::accessDenied, ENOTDIR, strPath.c_str(), "is no folder");
  }
  const DWORD dwError = GetLastError();
  // A link, a junction or a mount point whose target is gone stands there as itself.
  const DWORD dwOwn = GetFileAttributesW(wstrPath.c_str());
  if (dwOwn != INVALID_FILE_ATTRIBUTES && (dwOwn & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
      (dwError == ERROR_FILE_NOT_FOUND || dwError == ERROR_PATH_NOT_FOUND))
    AfxThrowFileException(CFileException::fileNotFound, ENOENT, strPath.c_str(),
                          "is a symbolic link whose target does not exist");
  ThrowLastError(dwError, strPath);
}

// Where the first level of strPath to make ends: past a drive ("C:", "C:\"), a UNC share
// ("\\server\share\") or a "\\?\" prefix, which are never made; 0 for a relative path.
std::string::size_type RootLength(const std::string& strPath) {
  auto isSeparator = [&](std::string::size_type i) {
    return i < strPath.size() && (strPath[i] == '/' || strPath[i] == '\\');
  };
  if (strPath.size() >= 2 && strPath[1] == ':') return isSeparator(2) ? 3 : 2;
  if (!isSeparator(0) || !isSeparator(1)) return 0;
  // \\?\C:\ and \\server\share\: the prefix and two more components.
  std::string::size_type i = 2;
  for (int nComponent = 0; nComponent < 2 && i < strPath.size(); ++nComponent) {
    while (i < strPath.size() && !isSeparator(i)) ++i;
    if (i < strPath.size()) ++i;
  }
  return i;
}

}  // namespace

void KeltoMakeFolders(const std::string& strPath) {
  // The levels end at each "/" or "\\" that follows a name, and at the end of the path; the
  // characters are walked, so a double-byte character's second byte is no separator.
  const std::string::size_type nRoot = RootLength(strPath);
  std::vector<std::string::size_type> ends;
  bool bInName = false;
  for (std::string::size_type i = nRoot; i < strPath.size(); ++i) {
    const char c = strPath[i];
    if (c == '/' || c == '\\') {
      if (bInName) ends.push_back(i);
      bInName = false;
      continue;
    }
    bInName = true;
    if (IsDBCSLeadByte(static_cast<BYTE>(c)) && i + 1 < strPath.size()) ++i;
  }
  if (bInName) ends.push_back(strPath.size());
  // Each level from the top: made, or checked where something stands.
  for (const std::string::size_type nEnd : ends) {
    const std::string strLevel = strPath.substr(0, nEnd);
    const std::wstring wstrLevel = WideOrThrow(strLevel);
    if (CreateDirectoryW(wstrLevel.c_str(), nullptr)) continue;
    const DWORD dwError = GetLastError();
    // Access is denied where a folder may not be made again (a share's root) as where none
    // may be made: what stands there says which.
    const bool bStands = dwError == ERROR_ALREADY_EXISTS ||
                         (dwError == ERROR_ACCESS_DENIED && GetFileAttributesW(wstrLevel.c_str()) != INVALID_FILE_ATTRIBUTES);
    if (!bStands) ThrowLastError(dwError, strLevel);
    CheckFolderAt(strLevel, wstrLevel);
  }
}

unsigned KeltoFreeDescriptors(unsigned nEnough) {
  // The C runtime's table of descriptors, msvcrt's 2048 slots, is the limit here: handles
  // themselves run to millions. Free slots below it count, up to nEnough.
  constexpr int kDescriptorSlots = 2048;
  unsigned nFree = 0;
  for (int fd = 0; fd < kDescriptorSlots && nFree < nEnough; ++fd)
    if (::_get_osfhandle(fd) == -1) ++nFree;
  return nFree;
}

ULONGLONG KeltoFreeAddressSpace() {
  // Windows has no limit of address space to set (a job object limits memory committed, and
  // fails an allocation as any shortage does): 64-bit address space is ample.
  return ~0ull;
}

ULONGLONG KeltoThreadStackSize() {
  // A thread gets the stack the program's header reserves (std::thread asks for no size),
  // and a guard page.
  constexpr ULONGLONG kGuard = 4096;
  const auto* pBase = reinterpret_cast<const BYTE*>(GetModuleHandleW(nullptr));
  const auto* pDos = reinterpret_cast<const IMAGE_DOS_HEADER*>(pBase);
  const auto* pNt = reinterpret_cast<const IMAGE_NT_HEADERS*>(pBase + pDos->e_lfanew);
  return static_cast<ULONGLONG>(pNt->OptionalHeader.SizeOfStackReserve) + kGuard;
}

CFolder::EntryType KeltoTypeOfPath(const std::string& strPath) {
  // Opened, so that a link is followed to what it names, as stat follows it.
  std::wstring wstrPath;
  if (!kelto::win32::WidePath(strPath, wstrPath) || wstrPath.empty()) return CFolder::entryNone;
  HANDLE h = CreateFileW(wstrPath.c_str(), FILE_READ_ATTRIBUTES,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return CFolder::entryNone;
  CFolder::EntryType type = CFolder::entryOther;
  BY_HANDLE_FILE_INFORMATION info;
  if (GetFileType(h) == FILE_TYPE_DISK && GetFileInformationByHandle(h, &info))
    type = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? CFolder::entryFolder : CFolder::entryFile;
  CloseHandle(h);
  return type;
}
