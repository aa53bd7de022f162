// PosixForTests.cpp - the calls of PosixForTests.h that need <windows.h>.
#define KELTO_NO_GLOBAL_TYPES
#ifndef NOMINMAX
#define NOMINMAX
#endif
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "PosixForTests.h"

namespace kelto_test_win32 {

int Open(const char* pszPath, int nFlags, int nMode) {
  DWORD dwAccess = GENERIC_READ;
  if ((nFlags & O_ACCMODE) == O_WRONLY) dwAccess = GENERIC_WRITE;
  if ((nFlags & O_ACCMODE) == O_RDWR) dwAccess = GENERIC_READ | GENERIC_WRITE;
  DWORD dwDisposition = OPEN_EXISTING;
  if ((nFlags & O_CREAT) != 0 && (nFlags & O_EXCL) != 0)
    dwDisposition = CREATE_NEW;
  else if ((nFlags & O_CREAT) != 0)
    dwDisposition = (nFlags & O_TRUNC) != 0 ? CREATE_ALWAYS : OPEN_ALWAYS;
  else if ((nFlags & O_TRUNC) != 0)
    dwDisposition = TRUNCATE_EXISTING;
  const bool bFolder = (nFlags & kDirectory) != 0;
  const DWORD dwAttributes = bFolder ? FILE_FLAG_BACKUP_SEMANTICS
                             : (nMode & 0200) == 0 && (nFlags & O_CREAT) != 0 ? FILE_ATTRIBUTE_READONLY
                                                                           : FILE_ATTRIBUTE_NORMAL;
  HANDLE h = CreateFileA(pszPath, bFolder ? FILE_LIST_DIRECTORY : dwAccess,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, dwDisposition,
                         dwAttributes, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD dwError = GetLastError();
    errno = dwError == ERROR_FILE_NOT_FOUND || dwError == ERROR_PATH_NOT_FOUND ? ENOENT
            : dwError == ERROR_FILE_EXISTS || dwError == ERROR_ALREADY_EXISTS  ? EEXIST
                                                                               : EACCES;
    return -1;
  }
  if (bFolder) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(h, &info) || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
      CloseHandle(h);
      errno = ENOTDIR;
      return -1;
    }
  }
  if ((nFlags & O_APPEND) != 0) SetFilePointer(h, 0, nullptr, FILE_END);
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h),
                                 ((nFlags & O_ACCMODE) == O_RDONLY ? _O_RDONLY : 0) | (nFlags & O_APPEND));
  if (fd < 0) CloseHandle(h);
  return fd;
}

int CloseOnExecFlag(int fd) {
  const intptr_t h = _get_osfhandle(fd);
  if (h == -1 || h == -2) {
    errno = EBADF;
    return -1;
  }
  DWORD dwFlags = 0;
  if (!GetHandleInformation(reinterpret_cast<HANDLE>(h), &dwFlags)) return 0;
  return (dwFlags & HANDLE_FLAG_INHERIT) != 0 ? 0 : FD_CLOEXEC;
}

std::size_t OpenHandleCount() {
  DWORD dwCount = 0;
  GetProcessHandleCount(GetCurrentProcess(), &dwCount);
  return dwCount;
}

void* OpenLibrary(const char* pszName) { return reinterpret_cast<void*>(LoadLibraryA(pszName)); }

void* FindSymbol(void* hModule, const char* pszName) {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(hModule), pszName));
}

int CloseLibrary(void* hModule) { return ::FreeLibrary(static_cast<HMODULE>(hModule)) ? 0 : -1; }

}  // namespace kelto_test_win32
