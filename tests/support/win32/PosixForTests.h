// PosixForTests.h - the POSIX calls of the tests, for the Windows build (included before every
// test source there, with posix/ holding the headers MinGW-w64 lacks).
//
// Where Windows has the thing, the call is real: pipes, fsync, pread, the close-on-exec flag,
// mkdtemp. The rest (links, FIFOs, processes and signals, resource limits, symbol lookup) is
// POSIX by nature: those calls fail with ENOSYS, and the tests that need them skip on Windows
// before they make one (KELTO_POSIX_ONLY).
#ifndef KELTO_TESTS_WIN32_POSIXFORTESTS_H_
#define KELTO_TESTS_WIN32_POSIXFORTESTS_H_

#ifdef __cplusplus
#include <direct.h>
#include <errno.h>
#include <fcntl.h>
#include <io.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

// Implemented in PosixForTests.cpp, where <windows.h> may be included: the tests' own names
// (DWORD, HWND of the windowing stand-in) would clash with it.
namespace kelto_test_win32 {

inline int Unsupported() {
  errno = ENOSYS;
  return -1;
}

// open(2) as POSIX has it: files shared for deletion (an open file can be removed or
// renamed), O_CREAT, O_EXCL, O_TRUNC, O_APPEND; O_DIRECTORY opens a folder.
int Open(const char* pszPath, int nFlags, int nMode);
// FD_CLOEXEC when no child inherits the descriptor's handle; -1 (EBADF) when not open.
int CloseOnExecFlag(int fd);
// The handles the process holds.
std::size_t OpenHandleCount();
void* OpenLibrary(const char* pszName);
// A file's modification time in nanoseconds since 1970 (FILETIME keeps 100 ns ticks: a time
// is set to the tick at or below it). false when the file cannot be opened.
bool SetModifiedTime(const char* pszPath, long long llModified);
bool ModifiedTime(const char* pszPath, long long* pllModified);
// The ANSI code page of the process (GetACP).
unsigned AnsiCodePage();
// The folder of the running test program.
std::string ProgramFolder();
// Starts argv[0] with the arguments argv[1...] (quoted as the C runtime splits them), the
// environment env ("NAME=value"), in the folder cwd (empty: the test's own), standard input
// from the file stdinPath and standard output and error into new files outPath and errPath.
// The process's handle, or null when it could not be started.
void* StartProcess(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                   const std::string& cwd, const std::string& stdinPath, const std::string& outPath,
                   const std::string& errPath);
// Waits for the process and closes its handle: its exit code.
int WaitProcess(void* hProcess);
// Ends the process with the exit code.
void EndProcess(void* hProcess, int nExitCode);
void* FindSymbol(void* hModule, const char* pszName);
int CloseLibrary(void* hModule);

}  // namespace kelto_test_win32

#ifndef O_CLOEXEC
#define O_CLOEXEC _O_NOINHERIT
#endif
#ifndef O_NONBLOCK
#define O_NONBLOCK 0x4000
#endif
#define F_GETFD 1
#define F_SETFD 2
#define F_GETFL 3
#define F_SETFL 4
#define FD_CLOEXEC 1
// O_DIRECTORY is a type of its own, so that open(path, flags | O_DIRECTORY) takes the open
// below that can open a folder, not the runtime's, which cannot.
namespace kelto_test_win32 {
constexpr int kDirectory = 0x200000;
struct FolderFlags {
  int nFlags;
  constexpr operator int() const { return nFlags; }
};
constexpr FolderFlags operator|(int nFlags, FolderFlags folder) { return {nFlags | folder.nFlags}; }
}  // namespace kelto_test_win32
#define O_DIRECTORY (kelto_test_win32::FolderFlags{kelto_test_win32::kDirectory})

#ifndef SIGPIPE
#define SIGPIPE 13
#endif
#ifndef SIGKILL
#define SIGKILL 9
#endif
#ifndef SIGXFSZ
#define SIGXFSZ 25
#endif
typedef void (*sighandler_t)(int);

// Pipes: anonymous pipes of the C runtime, binary, not inherited.
inline int pipe(int fds[2]) { return _pipe(fds, 64 * 1024, _O_BINARY | _O_NOINHERIT); }
inline int pipe2(int fds[2], int) { return pipe(fds); }

inline int fsync(int fd) { return _commit(fd); }

// The environment: the runtime's own, which getenv reads.
inline int setenv(const char* pszName, const char* pszValue, int bOverwrite) {
  if (!bOverwrite && getenv(pszName) != nullptr) return 0;
  return _putenv_s(pszName, pszValue) == 0 ? 0 : -1;
}
inline int unsetenv(const char* pszName) { return _putenv_s(pszName, "") == 0 ? 0 : -1; }

// Windows folders have no permission bits.
inline int mkdir(const char* pszPath, mode_t) { return _mkdir(pszPath); }

// Calls with a mode, or asking for a folder, take these, not the runtime's variadic open.
inline int open(const char* pszPath, int nFlags, int nMode) {
  return kelto_test_win32::Open(pszPath, nFlags, nMode);
}
inline int open(const char* pszPath, kelto_test_win32::FolderFlags flags) {
  return kelto_test_win32::Open(pszPath, flags, 0);
}

// F_GETFD alone.
inline int fcntl(int fd, int nCommand, ...) {
  return nCommand == F_GETFD ? kelto_test_win32::CloseOnExecFlag(fd) : kelto_test_win32::Unsupported();
}

// pread: a read at nOffset that leaves the descriptor's position where it was.
inline ssize_t pread(int fd, void* pBuf, size_t nCount, off_t nOffset) {
  const long long llSaved = _lseeki64(fd, 0, SEEK_CUR);
  if (llSaved < 0 || _lseeki64(fd, nOffset, SEEK_SET) < 0) return -1;
  const int n = _read(fd, pBuf, static_cast<unsigned>(nCount));
  _lseeki64(fd, llSaved, SEEK_SET);
  return n;
}

// mkdtemp: the trailing "XXXXXX" replaced by random letters until a new folder is made.
inline char* mkdtemp(char* pszTemplate) {
  const size_t nLength = strlen(pszTemplate);
  if (nLength < 6) {
    errno = EINVAL;
    return nullptr;
  }
  static const char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device device;
  std::mt19937 random(device());
  for (int nAttempt = 0; nAttempt < 100; ++nAttempt) {
    for (size_t i = nLength - 6; i < nLength; ++i) pszTemplate[i] = kChars[random() % (sizeof kChars - 1)];
    if (_mkdir(pszTemplate) == 0) return pszTemplate;
    if (errno != EEXIST) return nullptr;
  }
  return nullptr;
}

// POSIX by nature: no such thing on Windows.
inline int symlink(const char*, const char*) { return kelto_test_win32::Unsupported(); }
inline int mkfifo(const char*, mode_t) { return kelto_test_win32::Unsupported(); }
inline int lstat(const char*, struct stat*) { return kelto_test_win32::Unsupported(); }
inline int mknod(const char*, mode_t, unsigned) { return kelto_test_win32::Unsupported(); }
inline pid_t fork() { return kelto_test_win32::Unsupported(); }
inline int kill(pid_t, int) { return kelto_test_win32::Unsupported(); }
inline int pause() { return kelto_test_win32::Unsupported(); }

struct sigaction {
  void (*sa_handler)(int);
  int sa_flags;
};
inline int sigaction(int, const struct sigaction*, struct sigaction*) {
  return kelto_test_win32::Unsupported();
}
#endif

#endif  // KELTO_TESTS_WIN32_POSIXFORTESTS_H_
