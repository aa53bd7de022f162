// PosixForTests.cpp - the calls of PosixForTests.h that need <windows.h>.
#define KELTO_NO_GLOBAL_TYPES
#ifndef NOMINMAX
#define NOMINMAX
#endif
#define WIN32_LEAN_AND_MEAN
#include "PosixForTests.h"

#include <windows.h>

#include <string>
#include <vector>

namespace kelto_test_win32 {

// Translates the POSIX flags into CreateFileA's access, disposition and attributes, then wraps the
// handle in a C runtime descriptor. Failures return -1 with errno set, as callers of open expect.
// The null security attributes keep the handle from being inherited, whether or not O_CLOEXEC is
// given.
int Open(const char* pszPath, int nFlags, int nMode) {
  DWORD dwAccess = GENERIC_READ;
  if ((nFlags & O_ACCMODE) == O_WRONLY) dwAccess = GENERIC_WRITE;
  if ((nFlags & O_ACCMODE) == O_RDWR) dwAccess = GENERIC_READ | GENERIC_WRITE;
  DWORD dwDisposition = OPEN_EXISTING;
  // O_EXCL counts only together with O_CREAT, so that pair is tested first: CREATE_NEW fails on an
  // existing file, where the later choices would open or empty it.
  if ((nFlags & O_CREAT) != 0 && (nFlags & O_EXCL) != 0)
    dwDisposition = CREATE_NEW;
  else if ((nFlags & O_CREAT) != 0)
    dwDisposition = (nFlags & O_TRUNC) != 0 ? CREATE_ALWAYS : OPEN_ALWAYS;
  else if ((nFlags & O_TRUNC) != 0)
    dwDisposition = TRUNCATE_EXISTING;
  const bool bFolder = (nFlags & kDirectory) != 0;
  // Windows gives a handle to a folder only with FILE_FLAG_BACKUP_SEMANTICS. For a file being
  // created, a mode without the owner's write bit, such as 0444, becomes the read-only attribute;
  // the other mode bits have no effect.
  const DWORD dwAttributes = bFolder                                          ? FILE_FLAG_BACKUP_SEMANTICS
                             : (nMode & 0200) == 0 && (nFlags & O_CREAT) != 0 ? FILE_ATTRIBUTE_READONLY
                                                                              : FILE_ATTRIBUTE_NORMAL;
  HANDLE h = CreateFileA(pszPath, bFolder ? FILE_LIST_DIRECTORY : dwAccess,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, dwDisposition,
                         dwAttributes, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD dwError = GetLastError();
    // Errors other than a missing path or an existing file become EACCES, sharing violations among
    // them.
    errno = dwError == ERROR_FILE_NOT_FOUND || dwError == ERROR_PATH_NOT_FOUND ? ENOENT
            : dwError == ERROR_FILE_EXISTS || dwError == ERROR_ALREADY_EXISTS  ? EEXIST
                                                                               : EACCES;
    return -1;
  }
  // Backup semantics opens plain files as well, so the attributes must confirm that this is a
  // folder; otherwise the call fails with ENOTDIR, as O_DIRECTORY does.
  if (bFolder) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(h, &info) || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
      CloseHandle(h);
      errno = ENOTDIR;
      return -1;
    }
  }
  if ((nFlags & O_APPEND) != 0) SetFilePointer(h, 0, nullptr, FILE_END);
  // On success the descriptor owns the handle, and closing the descriptor closes both. On failure
  // the handle is still ours, hence the CloseHandle below. O_APPEND is passed on so that the
  // runtime moves to the end before each write.
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h),
                                 ((nFlags & O_ACCMODE) == O_RDONLY ? _O_RDONLY : 0) | (nFlags & O_APPEND));
  if (fd < 0) CloseHandle(h);
  return fd;
}

namespace {
// FILETIME counts 100 ns ticks from 1601-01-01 00:00 UTC.
constexpr long long kTicksTo1970 = 116444736000000000LL;

// Backup semantics lets this open folders as well as files. The caller closes the handle.
HANDLE OpenForTimes(const char* pszPath, DWORD dwAccess) {
  return CreateFileA(pszPath, dwAccess, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                     OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}
}  // namespace

bool SetModifiedTime(const char* pszPath, long long llModified) {
  HANDLE h = OpenForTimes(pszPath, FILE_WRITE_ATTRIBUTES);
  if (h == INVALID_HANDLE_VALUE) return false;
  long long llTicks = llModified / 100;
  // Division rounds toward zero, which for times before 1970 would be the later tick. Stepping
  // down once gives the tick at or below: -150 ns divides to -1 with remainder -50, so it becomes
  // tick -2, or -200 ns.
  if (llModified % 100 < 0) --llTicks;
  const ULONGLONG nTicks = static_cast<ULONGLONG>(llTicks + kTicksTo1970);
  FILETIME modified;
  modified.dwLowDateTime = static_cast<DWORD>(nTicks);
  modified.dwHighDateTime = static_cast<DWORD>(nTicks >> 32);
  // The two null arguments leave the creation and access times as they are.
  const bool bSet = SetFileTime(h, nullptr, nullptr, &modified) != FALSE;
  CloseHandle(h);
  return bSet;
}

bool ModifiedTime(const char* pszPath, long long* pllModified) {
  HANDLE h = OpenForTimes(pszPath, FILE_READ_ATTRIBUTES);
  if (h == INVALID_HANDLE_VALUE) return false;
  FILETIME modified;
  const bool bGot = GetFileTime(h, nullptr, nullptr, &modified) != FALSE;
  CloseHandle(h);
  // Joins the two 32-bit halves in an unsigned 64-bit value. The result is a multiple of 100 ns: a
  // time set as 1700000000123456789 comes back as 1700000000123456700.
  const long long llTicks =
      static_cast<long long>((static_cast<ULONGLONG>(modified.dwHighDateTime) << 32) | modified.dwLowDateTime);
  *pllModified = (llTicks - kTicksTo1970) * 100;
  return bGot;
}

int CloseOnExecFlag(int fd) {
  const intptr_t h = _get_osfhandle(fd);
  // The runtime returns -1 for a descriptor that isn't open and -2 for a standard stream with no
  // handle behind it; both are reported as EBADF.
  if (h == -1 || h == -2) {
    errno = EBADF;
    return -1;
  }
  DWORD dwFlags = 0;
  if (!GetHandleInformation(reinterpret_cast<HANDLE>(h), &dwFlags)) return 0;
  // Windows marks handles that are inherited, POSIX those that are not, so the flag is turned
  // round.
  return (dwFlags & HANDLE_FLAG_INHERIT) != 0 ? 0 : FD_CLOEXEC;
}

std::size_t OpenHandleCount() {
  // Stays 0 if the count can't be read.
  DWORD dwCount = 0;
  GetProcessHandleCount(GetCurrentProcess(), &dwCount);
  return dwCount;
}

// Null when the library can't be loaded. Each successful load needs its own CloseLibrary, since
// Windows counts references to a module.
void* OpenLibrary(const char* pszName) { return reinterpret_cast<void*>(LoadLibraryA(pszName)); }

void* FindSymbol(void* hModule, const char* pszName) {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(hModule), pszName));
}

unsigned AnsiCodePage() { return GetACP(); }

std::string ProgramFolder() {
  char szPath[MAX_PATH * 4];
  const DWORD nLength = GetModuleFileNameA(nullptr, szPath, sizeof szPath);
  std::string strPath(szPath, nLength);
  // Accepts either separator and drops it with the file name: "C:\t\run.exe" gives "C:\t".
  const std::string::size_type nSeparator = strPath.find_last_of("\\/");
  return nSeparator == std::string::npos ? std::string(".") : strPath.substr(0, nSeparator);
}

namespace {

// An argument as the C runtime's command-line parser gives it back: quoted, with the
// backslashes before a quote doubled.
std::string Quoted(const std::string& strArgument) {
  std::string strOut = "\"";
  // Backslashes are counted, not copied, until the next character shows whether they must be
  // doubled.
  std::size_t nBackslashes = 0;
  for (char c : strArgument) {
    if (c == '\\') {
      ++nBackslashes;
      continue;
    }
    // Before a quote, n backslashes become 2n + 1, the odd one escaping the quote: one backslash
    // and a quote turn into three and a quote. Before other characters they stay as they were.
    strOut.append(c == '"' ? 2 * nBackslashes + 1 : nBackslashes, '\\');
    nBackslashes = 0;
    strOut += c;
  }
  // Backslashes at the end stand before the closing quote, so they are doubled too; otherwise the
  // last one would escape it and the argument would run into the next.
  strOut.append(2 * nBackslashes, '\\');
  return strOut + "\"";
}

// The TRUE in the security attributes makes the handle inheritable, which a child's standard
// handles must be. Writing starts with an empty file, while reading needs an existing one.
HANDLE OpenInherited(const std::string& strPath, bool bWrite) {
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  return CreateFileA(strPath.c_str(), bWrite ? GENERIC_WRITE : GENERIC_READ,
                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inherit,
                     bWrite ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

// Needs at least one element in argv, since argv[0] names the program as well as heading the
// command line. A non-null result belongs to the caller, and WaitProcess closes it.
void* StartProcess(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                   const std::string& cwd, const std::string& stdinPath, const std::string& outPath,
                   const std::string& errPath) {
  std::string strCommand;
  for (const std::string& strArgument : argv)
    strCommand += (strCommand.empty() ? "" : " ") + Quoted(strArgument);
  // The environment block is a run of NUL-terminated entries closed by one more NUL: A=1 and B=2
  // become "A=1\0B=2\0\0". It replaces the parent's environment, so the child sees no variables
  // beyond those in env.
  std::string strEnvironment;
  for (const std::string& strEntry : env) strEnvironment.append(strEntry).push_back('\0');
  strEnvironment.push_back('\0');
  // Wine's CreateProcess now and then fails with ERROR_INTERNAL_ERROR when many processes
  // start at once; a later attempt starts the program.
  constexpr int kAttempts = 10;
  for (int nAttempt = 0; nAttempt < kAttempts; ++nAttempt) {
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    // The files are opened anew on each attempt because the end of the previous one closed them.
    startup.hStdInput = OpenInherited(stdinPath, false);
    startup.hStdOutput = OpenInherited(outPath, true);
    startup.hStdError = OpenInherited(errPath, true);
    PROCESS_INFORMATION process = {};
    const bool bStarted =
        startup.hStdInput != INVALID_HANDLE_VALUE && startup.hStdOutput != INVALID_HANDLE_VALUE &&
        startup.hStdError != INVALID_HANDLE_VALUE &&
        CreateProcessA(argv[0].c_str(), strCommand.data(), nullptr, nullptr, TRUE, 0, strEnvironment.data(),
                       cwd.empty() ? nullptr : cwd.c_str(), &startup, &process);
    // Read before the CloseHandle calls below, which could overwrite the last error.
    const DWORD dwError = bStarted ? ERROR_SUCCESS : GetLastError();
    // A started child has its own inherited copies, so the parent's can go in either case.
    for (HANDLE h : {startup.hStdInput, startup.hStdOutput, startup.hStdError})
      if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    if (bStarted) {
      CloseHandle(process.hThread);
      return process.hProcess;
    }
    // Other errors, a missing program for instance, would only repeat, so they end the loop at
    // once.
    if (dwError != ERROR_INTERNAL_ERROR) break;
    Sleep(50);
  }
  return nullptr;
}

// Closes the handle, so it may be called once per process and EndProcess must come before it.
// Codes with the top bit set come out negative: 0xC0000005 is returned as -1073741819.
int WaitProcess(void* hProcess) {
  if (hProcess == nullptr) return -1;
  WaitForSingleObject(static_cast<HANDLE>(hProcess), INFINITE);
  DWORD dwCode = static_cast<DWORD>(-1);
  GetExitCodeProcess(static_cast<HANDLE>(hProcess), &dwCode);
  CloseHandle(static_cast<HANDLE>(hProcess));
  return static_cast<int>(dwCode);
}

// Neither waits nor closes the handle; WaitProcess is still needed afterwards. Null is ignored, so
// a failed StartProcess needs no check here.
void EndProcess(void* hProcess, int nExitCode) {
  if (hProcess != nullptr) TerminateProcess(static_cast<HANDLE>(hProcess), static_cast<UINT>(nExitCode));
}

// FreeLibrary returns nonzero on success; this turns it into dlclose's convention of 0 for
// success.
int CloseLibrary(void* hModule) { return ::FreeLibrary(static_cast<HMODULE>(hModule)) ? 0 : -1; }

}  // namespace kelto_test_win32
