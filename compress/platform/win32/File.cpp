// File.cpp - CFile over Win32 file handles (CreateFileW, ReadFile, WriteFile, SetFilePointerEx,
// FlushFileBuffers), reached through C runtime descriptors.
//
// The operations, flags and results are those of File.h, as the POSIX file gives them.
// Files are opened sharing reading, writing and deletion with everyone, as POSIX files are
// shared: a temporary file can be renamed or removed while it is open.
//
// A read or write at an offset (ReadFile, WriteFile with an OVERLAPPED offset) still moves
// the position of a handle opened for synchronous I/O. So that a view never moves the
// position its descriptor's owner reads and writes at, each call on a disk file that uses or
// moves a position holds the position lock of its handle, and a view puts the position back
// before it lets the lock go. Pipes and consoles have no position and take no lock: a read
// that waits for its writer never holds one.
//
// DWORD and LONG here are Windows' own (32-bit long); the library's are kelto::DWORD and
// kelto::LONG. UINT, BOOL, BYTE and ULONGLONG are the same types in both.
#define KELTO_NO_GLOBAL_TYPES
#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <optional>

#include "../ByteStore.h"
#include "../FaultPoints.h"
#include "../SysCalls.h"
#include "Win32Calls.h"

using kelto::FaultPlan;
using kelto::ThrowErrno;
using kelto::win32::HandleOf;
using kelto::win32::IsForwardOnly;
using kelto::win32::ThrowLastError;
namespace fault = kelto::fault;

namespace {

// The position locks: a handle hashes to one of them, so two handles may share a lock, but
// no call takes two.
constexpr std::size_t kPositionLocks = 64;
SRWLOCK g_positionLocks[kPositionLocks] = {};

class CPositionLock {
 public:
  // Locks the position of h when it is a disk file; a pipe or a console takes no lock.
  explicit CPositionLock(HANDLE h, bool bDisk) : m_pLock(nullptr) {
    if (!bDisk) return;
    m_pLock = &g_positionLocks[(reinterpret_cast<std::uintptr_t>(h) >> 2) % kPositionLocks];
    AcquireSRWLockExclusive(m_pLock);
  }
  ~CPositionLock() {
    if (m_pLock != nullptr) ReleaseSRWLockExclusive(m_pLock);
  }
  CPositionLock(const CPositionLock&) = delete;
  CPositionLock& operator=(const CPositionLock&) = delete;

 private:
  SRWLOCK* m_pLock;
};

// The position of a handle, kept while a view reads or writes at its own offsets and put
// back at the end of the scope, also when the call fails. Made under the position lock.
class CKeptPosition {
 public:
  CKeptPosition(HANDLE h, const std::string& strPath) : m_h(h) {
    LARGE_INTEGER zero = {};
    if (!SetFilePointerEx(h, zero, &m_position, FILE_CURRENT)) ThrowLastError(GetLastError(), strPath);
  }
  ~CKeptPosition() { SetFilePointerEx(m_h, m_position, nullptr, FILE_BEGIN); }
  CKeptPosition(const CKeptPosition&) = delete;
  CKeptPosition& operator=(const CKeptPosition&) = delete;

 private:
  HANDLE m_h;
  LARGE_INTEGER m_position;
};

const char* CauseText(int cause) {
  switch (cause) {
    case CFileException::none:
      return "no error";
    case CFileException::fileNotFound:
      return "file not found";
    case CFileException::badPath:
      return "bad path";
    case CFileException::tooManyOpenFiles:
      return "too many open files";
    case CFileException::accessDenied:
      return "access denied";
    case CFileException::invalidFile:
      return "invalid file";
    case CFileException::removeCurrentDir:
      return "cannot remove the current folder";
    case CFileException::directoryFull:
      return "folder full";
    case CFileException::badSeek:
      return "bad seek";
    case CFileException::hardIO:
      return "input/output error";
    case CFileException::sharingViolation:
      return "sharing violation";
    case CFileException::lockViolation:
      return "lock violation";
    case CFileException::diskFull:
      return "disk full";
    case CFileException::endOfFile:
      return "unexpected end of file";
    default:
      return "file error";
  }
}

// What GetLastError codes mean here: the errno value of the same failure, its cause, and
// whether the message is the system's own text for the code. The cause and the text are
// those the POSIX file gives for that errno (strerror), so both builds word a failure
// alike, but where Windows tells more than the errno can (a sharing or lock violation, a
// name that is no name there).
struct Win32Error {
  DWORD dwError;
  int nErrno;
  int cause;
  bool bSystemText;
};

constexpr Win32Error kWin32Errors[] = {
    {ERROR_FILE_NOT_FOUND, ENOENT, CFileException::fileNotFound, false},
    {ERROR_PATH_NOT_FOUND, ENOENT, CFileException::fileNotFound, false},
    {ERROR_INVALID_DRIVE, ENOENT, CFileException::fileNotFound, true},
    {ERROR_BAD_NETPATH, ENOENT, CFileException::fileNotFound, true},
    {ERROR_BAD_NET_NAME, ENOENT, CFileException::fileNotFound, true},
    {ERROR_INVALID_NAME, ENOENT, CFileException::badPath, true},
    {ERROR_BAD_PATHNAME, ENOENT, CFileException::badPath, true},
    {ERROR_DIRECTORY, ENOTDIR, CFileException::badPath, false},
    {ERROR_FILENAME_EXCED_RANGE, ENAMETOOLONG, CFileException::badPath, false},
    {ERROR_CANT_RESOLVE_FILENAME, ELOOP, CFileException::badPath, false},
    {ERROR_NO_UNICODE_TRANSLATION, EILSEQ, CFileException::badPath, true},
    {ERROR_TOO_MANY_OPEN_FILES, EMFILE, CFileException::tooManyOpenFiles, false},
    {ERROR_ACCESS_DENIED, EACCES, CFileException::accessDenied, false},
    {ERROR_PRIVILEGE_NOT_HELD, EPERM, CFileException::accessDenied, false},
    {ERROR_WRITE_PROTECT, EROFS, CFileException::accessDenied, false},
    {ERROR_FILE_EXISTS, EEXIST, CFileException::accessDenied, false},
    {ERROR_ALREADY_EXISTS, EEXIST, CFileException::accessDenied, false},
    {ERROR_CURRENT_DIRECTORY, EACCES, CFileException::removeCurrentDir, true},
    {ERROR_CANNOT_MAKE, EACCES, CFileException::directoryFull, true},
    {ERROR_INVALID_HANDLE, EBADF, CFileException::invalidFile, false},
    {ERROR_INVALID_PARAMETER, EINVAL, CFileException::invalidFile, false},
    {ERROR_INVALID_FUNCTION, EINVAL, CFileException::invalidFile, false},
    {ERROR_NOT_SUPPORTED, EINVAL, CFileException::invalidFile, false},
    {ERROR_NEGATIVE_SEEK, EINVAL, CFileException::badSeek, false},
    {ERROR_SEEK_ON_DEVICE, ESPIPE, CFileException::badSeek, false},
    {ERROR_SEEK, EIO, CFileException::badSeek, false},
    {ERROR_SHARING_VIOLATION, EACCES, CFileException::sharingViolation, true},
    {ERROR_LOCK_VIOLATION, EACCES, CFileException::lockViolation, true},
    {ERROR_BUSY, EBUSY, CFileException::sharingViolation, false},
    {ERROR_DRIVE_LOCKED, EBUSY, CFileException::sharingViolation, false},
    {ERROR_DISK_FULL, ENOSPC, CFileException::diskFull, false},
    {ERROR_HANDLE_DISK_FULL, ENOSPC, CFileException::diskFull, false},
    {ERROR_FILE_TOO_LARGE, EFBIG, CFileException::diskFull, false},
    {ERROR_HANDLE_EOF, EIO, CFileException::endOfFile, false},
    {ERROR_CRC, EIO, CFileException::hardIO, false},
    {ERROR_READ_FAULT, EIO, CFileException::hardIO, false},
    {ERROR_WRITE_FAULT, EIO, CFileException::hardIO, false},
    {ERROR_GEN_FAILURE, EIO, CFileException::hardIO, false},
    {ERROR_IO_DEVICE, EIO, CFileException::hardIO, false},
    {ERROR_NOT_READY, EIO, CFileException::hardIO, false},
    {ERROR_NOT_ENOUGH_MEMORY, ENOMEM, CFileException::genericException, false},
    {ERROR_OUTOFMEMORY, ENOMEM, CFileException::genericException, false},
    {ERROR_BROKEN_PIPE, EPIPE, CFileException::genericException, false},
    {ERROR_NO_DATA, EPIPE, CFileException::genericException, false},
    {ERROR_DIR_NOT_EMPTY, ENOTEMPTY, CFileException::genericException, false},
    {ERROR_NOT_SAME_DEVICE, EXDEV, CFileException::genericException, false},
};

const Win32Error* FindWin32Error(DWORD dwError) {
  for (const Win32Error& error : kWin32Errors)
    if (error.dwError == dwError) return &error;
  return nullptr;
}

// The system's text for a GetLastError code, in the manner of strerror: no final stop, no
// line break.
std::string SystemText(DWORD dwError) {
  char* pszText = nullptr;
  const DWORD nLength = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      dwError, 0, reinterpret_cast<char*>(&pszText), 0, nullptr);
  std::string strText = nLength != 0 && pszText != nullptr ? std::string(pszText, nLength) : std::string();
  if (pszText != nullptr) LocalFree(pszText);
  while (!strText.empty() && (strText.back() == '\n' || strText.back() == '\r' || strText.back() == ' '))
    strText.pop_back();
  if (!strText.empty() && strText.back() == '.') strText.pop_back();
  if (strText.empty()) strText = "system error " + std::to_string(dwError);
  return strText;
}

[[noreturn]] void ThrowNotOpen(const std::string& strPath) {
  AfxThrowFileException(CFileException::invalidFile, EBADF, strPath.c_str());
}

// Closes a descriptor and its handle: both are released whatever _close or the fault plan
// says. Returns 0, or the errno of the failure.
int CloseDescriptor(int fd) {
  int nErrno = ::_close(fd) == 0 ? 0 : errno;
  if (fault::Fails(FaultPlan::kClose)) nErrno = errno;
  return nErrno;
}

// The handle of an open object's descriptor; a descriptor closed behind the object's back
// fails as the POSIX file's does (EBADF).
HANDLE OpenHandle(int hFile, const std::string& strPath) {
  HANDLE h = HandleOf(hFile);
  if (h == INVALID_HANDLE_VALUE) ThrowErrno(EBADF, strPath);
  return h;
}

// The bytes of a read of nCount at a view's position nPos: never past its end.
UINT InView(UINT nCount, ULONGLONG nPos, ULONGLONG nLength) {
  if (nLength == CFile::kToEnd) return nCount;
  if (nPos >= nLength) return 0;
  return nLength - nPos < nCount ? static_cast<UINT>(nLength - nPos) : nCount;
}

// An OVERLAPPED that asks for the byte at nOffset.
OVERLAPPED At(ULONGLONG nOffset) {
  OVERLAPPED overlapped = {};
  overlapped.Offset = static_cast<DWORD>(nOffset);
  overlapped.OffsetHigh = static_cast<DWORD>(nOffset >> 32);
  return overlapped;
}

// One ReadFile of at most nCount bytes, at *pOverlapped's offset when given. The count
// read; 0 at the end of the file or when a pipe's writer has gone. Throws naming strPath.
UINT ReadOnce(HANDLE h, void* p, UINT nCount, OVERLAPPED* pOverlapped, const std::string& strPath) {
  DWORD nGot = 0;
  if (ReadFile(h, p, nCount, &nGot, pOverlapped)) return nGot;
  DWORD dwError = GetLastError();
  // A handle opened for overlapped I/O by someone else: this call waits for it.
  if (dwError == ERROR_IO_PENDING && pOverlapped != nullptr) {
    if (GetOverlappedResult(h, pOverlapped, &nGot, TRUE)) return nGot;
    dwError = GetLastError();
  }
  // The end of a file, or of a pipe whose writer has gone (closed, or a server disconnected).
  if (dwError == ERROR_HANDLE_EOF || dwError == ERROR_BROKEN_PIPE || dwError == ERROR_PIPE_NOT_CONNECTED) return 0;
  // A handle not open for reading: the POSIX read's EBADF.
  if (dwError == ERROR_ACCESS_DENIED) ThrowErrno(EBADF, strPath);
  ThrowLastError(dwError, strPath);
}

// One WriteFile of nCount bytes, at *pOverlapped's offset when given. The count written;
// throws naming strPath.
UINT WriteOnce(HANDLE h, const void* p, UINT nCount, OVERLAPPED* pOverlapped, const std::string& strPath) {
  DWORD nPut = 0;
  if (WriteFile(h, p, nCount, &nPut, pOverlapped)) return nPut;
  DWORD dwError = GetLastError();
  if (dwError == ERROR_IO_PENDING && pOverlapped != nullptr) {
    if (GetOverlappedResult(h, pOverlapped, &nPut, TRUE)) return nPut;
    dwError = GetLastError();
  }
  // A handle not open for writing: the POSIX write's EBADF.
  if (dwError == ERROR_ACCESS_DENIED) ThrowErrno(EBADF, strPath);
  ThrowLastError(dwError, strPath);
}

// True when the path names a folder: CreateFileW refuses one with ERROR_ACCESS_DENIED.
bool IsFolderPath(const std::wstring& wstrPath) {
  const DWORD dwAttributes = GetFileAttributesW(wstrPath.c_str());
  return dwAttributes != INVALID_FILE_ATTRIBUTES && (dwAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

}  // namespace

namespace kelto {
namespace win32 {

HANDLE HandleOf(int hFile) noexcept {
  if (hFile < 0) return INVALID_HANDLE_VALUE;
  const intptr_t h = ::_get_osfhandle(hFile);
  // -2: a standard descriptor that has no handle (no console).
  return h == -1 || h == -2 ? INVALID_HANDLE_VALUE : reinterpret_cast<HANDLE>(h);
}

int DescriptorFor(HANDLE h, bool bReadOnly) noexcept {
  const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(h), bReadOnly ? _O_RDONLY : 0);
  if (fd < 0) {
    CloseHandle(h);
    errno = EMFILE;
  }
  return fd;
}

int ErrnoOf(::DWORD dwError) noexcept {
  const Win32Error* pError = FindWin32Error(dwError);
  return pError != nullptr ? pError->nErrno : EIO;
}

CFileException ExceptionOf(::DWORD dwError, const std::string& strPath) {
  const Win32Error* pError = FindWin32Error(dwError);
  if (pError != nullptr && !pError->bSystemText)
    return CFileException(pError->cause, pError->nErrno, strPath.c_str());
  const int nErrno = pError != nullptr ? pError->nErrno : EIO;
  const int cause = pError != nullptr ? pError->cause : CFileException::genericException;
  return CFileException(cause, nErrno, strPath.c_str(), SystemText(dwError).c_str());
}

void ThrowLastError(::DWORD dwError, const std::string& strPath) {
  errno = ErrnoOf(dwError);
  throw ExceptionOf(dwError, strPath);
}

bool WidePath(const std::string& strPath, std::wstring& wstrPath, bool bAbsolute) {
  wstrPath.clear();
  if (strPath.empty()) return true;
  const UINT nCodePage = AreFileApisANSI() ? CP_ACP : CP_OEMCP;
  const int nBytes = static_cast<int>(strPath.size());
  const int nWide = MultiByteToWideChar(nCodePage, MB_ERR_INVALID_CHARS, strPath.data(), nBytes, nullptr, 0);
  if (nWide <= 0) {
    SetLastError(ERROR_NO_UNICODE_TRANSLATION);
    return false;
  }
  wstrPath.resize(static_cast<std::size_t>(nWide));
  MultiByteToWideChar(nCodePage, MB_ERR_INVALID_CHARS, strPath.data(), nBytes, wstrPath.data(), nWide);
  // Folders are held to MAX_PATH less room for an 8.3 name; a path past that, unless it is
  // prefixed already, is made absolute and prefixed. The prefix turns off the rewriting of
  // the path ("/", ".", ".."), which GetFullPathNameW has done.
  constexpr std::size_t kLongPath = MAX_PATH - 12;
  if ((!bAbsolute && wstrPath.size() < kLongPath) || wstrPath.compare(0, 4, L"\\\\?\\") == 0) return true;
  DWORD nFull = GetFullPathNameW(wstrPath.c_str(), 0, nullptr, nullptr);
  if (nFull == 0) return true;  // the call that uses the path says what is wrong with it
  std::wstring wstrFull(nFull, L'\0');
  nFull = GetFullPathNameW(wstrPath.c_str(), nFull, wstrFull.data(), nullptr);
  if (nFull == 0 || nFull >= wstrFull.size()) return true;
  wstrFull.resize(nFull);
  if (wstrFull.size() < kLongPath) {
    wstrPath = wstrFull;
  } else if (wstrFull.compare(0, 2, L"\\\\") == 0) {
    wstrPath = L"\\\\?\\UNC\\" + wstrFull.substr(2);
  } else {
    wstrPath = L"\\\\?\\" + wstrFull;
  }
  return true;
}

bool IsForwardOnly(HANDLE h) noexcept {
  const DWORD dwType = GetFileType(h);
  if (dwType == FILE_TYPE_DISK) return false;
  if (dwType == FILE_TYPE_PIPE) return true;
  // A device (the null device, a console) has a position when the system moves one.
  LARGE_INTEGER zero = {};
  LARGE_INTEGER position;
  return !SetFilePointerEx(h, zero, &position, FILE_CURRENT);
}

bool EndsWithSeparator(const std::string& strPath) noexcept {
  bool bSeparator = false;
  for (std::size_t i = 0; i < strPath.size(); ++i) {
    const char c = strPath[i];
    bSeparator = c == '/' || c == '\\';
    if (IsDBCSLeadByte(static_cast<BYTE>(c)) && i + 1 < strPath.size()) {
      bSeparator = false;
      ++i;
    }
  }
  return bSeparator;
}

int OpenExisting(const std::string& strPath, ::DWORD dwAccess, CFileException* pError) {
  if (fault::Fails(FaultPlan::kOpen)) {
    if (pError) *pError = CFileException(CFileException::OsErrorToException(errno), errno, strPath.c_str());
    return -1;
  }
  std::wstring wstrPath;
  HANDLE h = INVALID_HANDLE_VALUE;
  DWORD dwError = NO_ERROR;
  if (WidePath(strPath, wstrPath)) {
    // A named pipe whose every instance is taken: wait for its server to offer one.
    for (;;) {
      h = CreateFileW(wstrPath.c_str(), dwAccess, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
      if (h != INVALID_HANDLE_VALUE || GetLastError() != ERROR_PIPE_BUSY) break;
      if (!WaitNamedPipeW(wstrPath.c_str(), NMPWAIT_WAIT_FOREVER) && GetLastError() != ERROR_PIPE_BUSY) break;
    }
  }
  if (h == INVALID_HANDLE_VALUE) {
    dwError = GetLastError();
    // A folder is no file: refused as the POSIX open for reading refuses one.
    if (dwError == ERROR_ACCESS_DENIED && IsFolderPath(wstrPath)) {
      errno = EISDIR;
      if (pError) *pError = CFileException(CFileException::accessDenied, EISDIR, strPath.c_str());
      return -1;
    }
    errno = ErrnoOf(dwError);
    if (pError) *pError = ExceptionOf(dwError, strPath);
    return -1;
  }
  const int fd = DescriptorFor(h, dwAccess == GENERIC_READ);
  if (fd < 0 && pError) *pError = CFileException(CFileException::tooManyOpenFiles, EMFILE, strPath.c_str());
  return fd;
}

}  // namespace win32
}  // namespace kelto

int kelto::OpenWaiting(const char* pszPath, int nAccess) {
  return win32::OpenExisting(pszPath, (nAccess & O_ACCMODE) == O_WRONLY ? GENERIC_WRITE : GENERIC_READ, nullptr);
}

[[noreturn]] void kelto::ThrowErrno(int nErrno, const std::string& strPath) {
  AfxThrowFileException(CFileException::OsErrorToException(nErrno), nErrno, strPath.c_str());
}

void kelto::SyncDescriptor(int hFile, const std::string& strPath) {
  if (fault::Fails(FaultPlan::kFsync)) ThrowErrno(errno, strPath);
  HANDLE h = HandleOf(hFile);
  if (h == INVALID_HANDLE_VALUE) ThrowErrno(EBADF, strPath);
  // A pipe's flush waits for its reader, and a device keeps nothing: only a disk file has
  // anything to send.
  if (GetFileType(h) != FILE_TYPE_DISK) return;
  if (FlushFileBuffers(h)) return;
  const DWORD dwError = GetLastError();
  // A handle without write access (a file opened for reading, a folder) has written
  // nothing to send.
  if (dwError == ERROR_ACCESS_DENIED || dwError == ERROR_INVALID_FUNCTION) return;
  ThrowLastError(dwError, strPath);
}

CFileException::CFileException(int cause, kelto::LONG lOsError, const char* pszFileName,
                               const char* pszDescription)
    : m_cause(cause),
      m_lOsError(lOsError),
      m_strFileName(pszFileName ? pszFileName : ""),
      m_strDescription(pszDescription ? pszDescription : "") {
  m_strWhat = m_strFileName.empty() ? GetErrorMessage() : m_strFileName + ": " + GetErrorMessage();
}

const char* CFileException::what() const noexcept { return m_strWhat.c_str(); }

std::string CFileException::GetErrorMessage() const {
  if (!m_strDescription.empty()) return m_strDescription;
  if (m_lOsError > 0) return std::strerror(static_cast<int>(m_lOsError));
  return CauseText(m_cause);
}

int CFileException::OsErrorToException(int nOsError) {
  switch (nOsError) {
    case 0:
      return none;
    case ENOENT:
      return fileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return badPath;
    case EMFILE:
    case ENFILE:
      return tooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case EEXIST:
      return accessDenied;
    case EBADF:
    case EINVAL:
      return invalidFile;
    case ESPIPE:
    case EOVERFLOW:
      return badSeek;
    case ENOSPC:
    case EFBIG:
      return diskFull;
    case EIO:
      return hardIO;
    case EBUSY:
      return sharingViolation;
    default:
      return genericException;
  }
}

void AfxThrowFileException(int cause, kelto::LONG lOsError, const char* pszFileName,
                           const char* pszDescription) {
  throw CFileException(cause, lOsError, pszFileName, pszDescription);
}

// The class's constants, defined here and so exported with it: an importer that binds a
// reference to one (dllimport) takes it from the DLL.
constexpr int CFile::hFileNull;
constexpr ULONGLONG CFile::kToEnd;

CFile::CFile()
    : m_hFile(hFileNull),
      m_bAttached(false),
      m_bShared(false),
      m_bForwardOnly(false),
      m_nViewStart(0),
      m_nViewLength(kToEnd),
      m_nViewPos(0) {}

CFile::~CFile() {
  if (m_hFile != hFileNull && !m_bAttached) CloseDescriptor(m_hFile);
}

BOOL CFile::Open(const char* pszFileName, UINT nOpenFlags, CFileException* pError) {
  auto fail = [&](int nErrno, int cause) {
    if (pError) *pError = CFileException(cause, nErrno, pszFileName);
    return FALSE;
  };
  if (pszFileName == nullptr || *pszFileName == '\0') return fail(ENOENT, CFileException::badPath);
  if (m_hFile != hFileNull) return fail(EBUSY, CFileException::sharingViolation);

  DWORD dwAccess;
  switch (nOpenFlags & 0x3) {
    case modeRead:
      dwAccess = GENERIC_READ;
      break;
    case modeWrite:
      dwAccess = GENERIC_WRITE;
      break;
    case modeReadWrite:
      dwAccess = GENERIC_READ | GENERIC_WRITE;
      break;
    default:
      return fail(EINVAL, CFileException::invalidFile);
  }
  if ((nOpenFlags & ~static_cast<UINT>(modeCreate | 0x3)) != 0)
    return fail(EINVAL, CFileException::invalidFile);
  DWORD dwDisposition = OPEN_EXISTING;
  if (nOpenFlags & modeCreate) {
    // Creating needs write access; a read-only create is no mode of this file object.
    if ((nOpenFlags & 0x3) == modeRead) return fail(EINVAL, CFileException::invalidFile);
    dwDisposition = CREATE_ALWAYS;
  }

  if (fault::Fails(FaultPlan::kOpen)) return fail(errno, CFileException::OsErrorToException(errno));
  std::wstring wstrPath;
  HANDLE h = INVALID_HANDLE_VALUE;
  if (kelto::win32::WidePath(pszFileName, wstrPath))
    h = CreateFileW(wstrPath.c_str(), dwAccess, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, dwDisposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD dwError = GetLastError();
    // A folder is no file: refused as the POSIX file refuses it.
    if (dwError == ERROR_ACCESS_DENIED && IsFolderPath(wstrPath))
      return fail(EISDIR, CFileException::accessDenied);
    errno = kelto::win32::ErrnoOf(dwError);
    if (pError) *pError = kelto::win32::ExceptionOf(dwError, pszFileName);
    return FALSE;
  }
  // What the POSIX file asks fstat after the open (a fault point of kind kStat).
  if (fault::Fails(FaultPlan::kStat)) {
    const int nErrno = errno;
    CloseHandle(h);
    return fail(nErrno, CFileException::OsErrorToException(nErrno));
  }
  const int fd = kelto::win32::DescriptorFor(h, (nOpenFlags & 0x3) == modeRead);
  if (fd < 0) return fail(EMFILE, CFileException::tooManyOpenFiles);
  m_hFile = fd;
  m_strFileName = pszFileName;
  return TRUE;
}

namespace {

// KeltoOpenForReading and KeltoOpenForWriting: an existing file opened as a command-line
// tool opens its operands (a named pipe waits for a free instance).
BOOL OpenOperand(CFile& file, const char* pszFileName, ::DWORD dwAccess, CFileException* pError) {
  auto fail = [&](int nErrno, int cause) {
    if (pError) *pError = CFileException(cause, nErrno, pszFileName);
    return FALSE;
  };
  if (pszFileName == nullptr || *pszFileName == '\0') return fail(ENOENT, CFileException::badPath);
  if (file.IsOpen()) return fail(EBUSY, CFileException::sharingViolation);
  const int fd = kelto::win32::OpenExisting(pszFileName, dwAccess, pError);
  if (fd < 0) return FALSE;
  file.m_hFile = fd;
  file.m_strFileName = pszFileName;
  return TRUE;
}

}  // namespace

BOOL KeltoOpenForReading(CFile& file, const char* pszFileName, CFileException* pError) {
  return OpenOperand(file, pszFileName, GENERIC_READ, pError);
}

BOOL KeltoOpenForWriting(CFile& file, const char* pszFileName, CFileException* pError) {
  return OpenOperand(file, pszFileName, GENERIC_WRITE, pError);
}

namespace {

// Whether a closed object may use hFile: FALSE with errno EBUSY, EBADF or EISDIR otherwise.
// Asking what the handle is counts as the POSIX file's fstat (a fault point of kind kStat).
BOOL MayAttach(const CFile& file, int hFile) {
  if (file.IsOpen()) {
    errno = EBUSY;
    return FALSE;
  }
  HANDLE h = HandleOf(hFile);
  if (h == INVALID_HANDLE_VALUE) {
    errno = EBADF;
    return FALSE;
  }
  if (fault::Fails(FaultPlan::kStat)) return FALSE;
  const DWORD dwType = GetFileType(h);
  if (dwType == FILE_TYPE_UNKNOWN && GetLastError() != NO_ERROR) {
    errno = EBADF;
    return FALSE;
  }
  if (dwType == FILE_TYPE_DISK) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(h, &info)) {
      errno = kelto::win32::ErrnoOf(GetLastError());
      return FALSE;
    }
    if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      errno = EISDIR;
      return FALSE;
    }
  }
  return TRUE;
}

}  // namespace

BOOL CFile::Attach(int hFile, const char* pszName, ULONGLONG nStart, ULONGLONG nLength) {
  constexpr ULONGLONG kLargestOffset = static_cast<ULONGLONG>(LLONG_MAX);
  if (!IsOpen() && HandleOf(hFile) != INVALID_HANDLE_VALUE &&
      (nStart > kLargestOffset || (nLength != kToEnd && nLength > kLargestOffset - nStart))) {
    errno = EINVAL;
    return FALSE;
  }
  if (!MayAttach(*this, hFile)) return FALSE;
  m_bForwardOnly = IsForwardOnly(HandleOf(hFile));
  m_bAttached = true;
  m_nViewStart = nStart;
  m_nViewLength = nLength;
  m_nViewPos = 0;
  m_hFile = hFile;
  m_strFileName = pszName ? pszName : "";
  return TRUE;
}

BOOL CFile::AttachStore(kelto::CByteStore& store, const char* pszName) {
  if (IsOpen()) {
    errno = EBUSY;
    return FALSE;
  }
  m_bForwardOnly = store.IsForwardOnly() != FALSE;
  m_bAttached = true;
  m_pStore = &store;
  m_nViewLength = kToEnd;
  m_nViewPos = 0;
  m_hFile = hFileStore;
  m_strFileName = pszName ? pszName : "";
  return TRUE;
}

BOOL CFile::AttachShared(int hFile, const char* pszName) {
  if (!MayAttach(*this, hFile)) return FALSE;
  m_bAttached = true;
  m_bShared = true;
  m_hFile = hFile;
  m_strFileName = pszName ? pszName : "";
  return TRUE;
}

void CFile::Detach() {
  m_hFile = hFileNull;
  m_bAttached = false;
  m_bShared = false;
  m_bForwardOnly = false;
  m_nViewStart = 0;
  m_nViewLength = kToEnd;
  m_nViewPos = 0;
}

BOOL CFile::IsSeekable() const {
  if (m_hFile == hFileNull) return FALSE;
  if (IsView()) return !m_bForwardOnly;
  HANDLE h = HandleOf(m_hFile);
  return h != INVALID_HANDLE_VALUE && !IsForwardOnly(h);
}

UINT CFile::Read(void* lpBuf, UINT nCount) {
  if (m_hFile == hFileNull) ThrowNotOpen(m_strFileName);
  if (IsView()) return ReadView(lpBuf, nCount);
  HANDLE h = OpenHandle(m_hFile, m_strFileName);
  CPositionLock lock(h, !IsForwardOnly(h));
  auto* p = static_cast<char*>(lpBuf);
  UINT nDone = 0;
  while (nDone < nCount) {
    const UINT n = ReadOnce(h, p + nDone, nCount - nDone, nullptr, m_strFileName);
    if (n == 0) break;
    nDone += n;
  }
  return nDone;
}

long long CFile::ReadFromView(void* lpBuf, UINT nCount, ULONGLONG nPos) {
  if (IsStore()) return m_pStore->ReadAt(nPos, lpBuf, nCount);
  HANDLE h = OpenHandle(m_hFile, m_strFileName);
  if (m_bForwardOnly) return ReadOnce(h, lpBuf, nCount, nullptr, m_strFileName);
  OVERLAPPED at = At(m_nViewStart + nPos);
  return ReadOnce(h, lpBuf, nCount, &at, m_strFileName);
}

UINT CFile::ReadView(void* lpBuf, UINT nCount) {
  // A view of a disk file reads at its own offsets, under the handle's position lock, and
  // puts the position back; a pipe, a console and a byte store have no position to keep.
  const bool bDisk = !IsStore() && !m_bForwardOnly;
  HANDLE h = IsStore() ? INVALID_HANDLE_VALUE : OpenHandle(m_hFile, m_strFileName);
  auto* p = static_cast<char*>(lpBuf);
  const UINT nAsk = InView(nCount, m_nViewPos, m_nViewLength);
  UINT nDone = 0;
  CPositionLock lock(h, bDisk);
  try {
    std::optional<CKeptPosition> kept;
    if (bDisk) kept.emplace(h, m_strFileName);
    while (nDone < nAsk) {
      const long long n = ReadFromView(p + nDone, nAsk - nDone, m_nViewPos + nDone);
      if (n <= 0) break;
      nDone += static_cast<UINT>(n);
    }
  } catch (...) {
    m_nViewPos += nDone;
    throw;
  }
  m_nViewPos += nDone;
  return nDone;
}

void CFile::Write(const void* lpBuf, UINT nCount) {
  if (m_hFile == hFileNull) ThrowNotOpen(m_strFileName);
  if (IsView()) return WriteView(lpBuf, nCount);
  HANDLE h = OpenHandle(m_hFile, m_strFileName);
  CPositionLock lock(h, !IsForwardOnly(h));
  const auto* p = static_cast<const char*>(lpBuf);
  UINT nDone = 0;
  while (nDone < nCount) {
    const std::size_t nAllowed = fault::WriteAllowance(nCount - nDone);
    if (nAllowed == 0) ThrowErrno(errno, m_strFileName);
    const UINT n = WriteOnce(h, p + nDone, static_cast<UINT>(nAllowed), nullptr, m_strFileName);
    if (n == 0) ThrowErrno(ENOSPC, m_strFileName);
    nDone += n;
  }
}

void CFile::WriteView(const void* lpBuf, UINT nCount) {
  if (m_nViewLength != kToEnd && (m_nViewPos > m_nViewLength || nCount > m_nViewLength - m_nViewPos))
    AfxThrowFileException(CFileException::diskFull, EFBIG, m_strFileName.c_str());
  if (IsStore()) {
    m_pStore->WriteAt(m_nViewPos, lpBuf, nCount);
    m_nViewPos += nCount;
    return;
  }
  HANDLE h = OpenHandle(m_hFile, m_strFileName);
  const auto* p = static_cast<const char*>(lpBuf);
  UINT nDone = 0;
  CPositionLock lock(h, !m_bForwardOnly);
  try {
    std::optional<CKeptPosition> kept;
    if (!m_bForwardOnly) kept.emplace(h, m_strFileName);
    while (nDone < nCount) {
      const std::size_t nAllowed = fault::WriteAllowance(nCount - nDone);
      if (nAllowed == 0) ThrowErrno(errno, m_strFileName);
      OVERLAPPED at = At(m_nViewStart + m_nViewPos + nDone);
      const UINT n =
          WriteOnce(h, p + nDone, static_cast<UINT>(nAllowed), m_bForwardOnly ? nullptr : &at, m_strFileName);
      if (n == 0) ThrowErrno(ENOSPC, m_strFileName);
      nDone += n;
    }
  } catch (...) {
    m_nViewPos += nDone;
    throw;
  }
  m_nViewPos += nDone;
}

ULONGLONG CFile::Seek64(long long llOff, UINT nFrom) {
  if (m_hFile == hFileNull) ThrowNotOpen(m_strFileName);
  if (IsView()) return SeekView(llOff, nFrom);
  const DWORD dwMethod = nFrom == begin     ? FILE_BEGIN
                         : nFrom == current ? FILE_CURRENT
                         : nFrom == end     ? FILE_END
                                            : ~DWORD{0};
  if (dwMethod == ~DWORD{0}) AfxThrowFileException(CFileException::badSeek, EINVAL, m_strFileName.c_str());
  HANDLE h = OpenHandle(m_hFile, m_strFileName);
  // A pipe or a console has no position to move, as lseek says of them.
  if (IsForwardOnly(h)) ThrowErrno(ESPIPE, m_strFileName);
  CPositionLock lock(h, true);
  LARGE_INTEGER distance;
  distance.QuadPart = llOff;
  LARGE_INTEGER position;
  if (!SetFilePointerEx(h, distance, &position, dwMethod)) {
    const DWORD dwError = GetLastError();
    // Before the start of the file: the POSIX file's EINVAL.
    if (dwError == ERROR_NEGATIVE_SEEK) ThrowErrno(EINVAL, m_strFileName);
    ThrowLastError(dwError, m_strFileName);
  }
  return static_cast<ULONGLONG>(position.QuadPart);
}

ULONGLONG CFile::SeekView(long long llOff, UINT nFrom) {
  long long llBase;
  if (nFrom == begin) {
    llBase = 0;
  } else if (nFrom == current) {
    llBase = static_cast<long long>(m_nViewPos);
  } else if (nFrom == end) {
    const ULONGLONG nLength = GetLength64();
    if (nLength == kToEnd) AfxThrowFileException(CFileException::badSeek, ESPIPE, m_strFileName.c_str());
    llBase = static_cast<long long>(nLength);
  } else {
    AfxThrowFileException(CFileException::badSeek, EINVAL, m_strFileName.c_str());
  }
  if ((llOff < 0 && llBase + llOff < 0) || (llOff > 0 && llBase > LLONG_MAX - llOff))
    AfxThrowFileException(CFileException::badSeek, EINVAL, m_strFileName.c_str());
  const ULONGLONG nTarget = static_cast<ULONGLONG>(llBase + llOff);
  if (!m_bForwardOnly) {
    m_nViewPos = nTarget;
    return nTarget;
  }
  if (nTarget < m_nViewPos) AfxThrowFileException(CFileException::badSeek, ESPIPE, m_strFileName.c_str());
  // Forward: the bytes between are read and dropped; past the end of the data the position
  // moves on as it does past the end of a file.
  char skipped[4096];
  while (m_nViewPos < nTarget) {
    const ULONGLONG nLeft = nTarget - m_nViewPos;
    if (ReadView(skipped, nLeft < sizeof skipped ? static_cast<UINT>(nLeft) : sizeof skipped) == 0) break;
  }
  m_nViewPos = nTarget;
  return nTarget;
}

kelto::LONG CFile::Seek(kelto::LONG lOff, UINT nFrom) {
  return static_cast<kelto::LONG>(Seek64(lOff, nFrom));
}

ULONGLONG CFile::GetLength64() const {
  if (m_hFile == hFileNull) ThrowNotOpen(m_strFileName);
  if (IsView() && m_nViewLength != kToEnd) return m_nViewLength;
  if (IsView() && m_bForwardOnly) return kToEnd;
  if (IsStore()) return m_pStore->GetSize();
  HANDLE h = OpenHandle(m_hFile, m_strFileName);
  if (fault::Fails(FaultPlan::kStat)) ThrowErrno(errno, m_strFileName);
  // A pipe or a device holds no bytes of its own, as fstat reports them.
  if (GetFileType(h) != FILE_TYPE_DISK) return 0;
  LARGE_INTEGER size;
  if (!GetFileSizeEx(h, &size)) ThrowLastError(GetLastError(), m_strFileName);
  const ULONGLONG nSize = static_cast<ULONGLONG>(size.QuadPart);
  if (!IsView()) return nSize;
  return nSize > m_nViewStart ? nSize - m_nViewStart : 0;
}

kelto::DWORD CFile::GetLength() const { return static_cast<kelto::DWORD>(GetLength64()); }

kelto::DWORD CFile::GetPosition() const {
  if (m_hFile == hFileNull) ThrowNotOpen(m_strFileName);
  if (IsView()) return static_cast<kelto::DWORD>(m_nViewPos);
  HANDLE h = OpenHandle(m_hFile, m_strFileName);
  if (IsForwardOnly(h)) ThrowErrno(ESPIPE, m_strFileName);
  CPositionLock lock(h, true);
  LARGE_INTEGER zero = {};
  LARGE_INTEGER position;
  if (!SetFilePointerEx(h, zero, &position, FILE_CURRENT)) ThrowLastError(GetLastError(), m_strFileName);
  return static_cast<kelto::DWORD>(position.QuadPart);
}

void CFile::Flush() {
  if (m_hFile == hFileNull) ThrowNotOpen(m_strFileName);
  // A store keeps nothing on a disk.
  if (IsStore()) return;
  kelto::SyncDescriptor(m_hFile, m_strFileName);
}

void CFile::Close() {
  if (m_hFile == hFileNull) return;
  if (m_bAttached) {
    Detach();
    return;
  }
  int fd = m_hFile;
  m_hFile = hFileNull;
  // The descriptor is gone whatever _close reports; an error still means lost data.
  const int nErrno = CloseDescriptor(fd);
  if (nErrno != 0) ThrowErrno(nErrno, m_strFileName);
}

std::string kelto::DescriptorName(int hFile) {
  if (hFile == 0) return kStandardInput;
  if (hFile == 1) return kStandardOutput;
  return "descriptor " + std::to_string(hFile);
}

UINT KeltoReadSome(CFile& file, void* pBuffer, UINT nCount) {
  if (file.m_hFile == CFile::hFileNull) ThrowNotOpen(file.m_strFileName);
  // A view reads as Read does (its loop stops at the view's end); a store as it reads.
  if (file.IsView() || file.IsStore()) return file.Read(pBuffer, nCount);
  HANDLE h = OpenHandle(file.m_hFile, file.m_strFileName);
  CPositionLock lock(h, !IsForwardOnly(h));
  return ReadOnce(h, pBuffer, nCount, nullptr, file.m_strFileName);
}

// Win32 has no call that starts a file's writeback without waiting for it (FlushFileBuffers
// waits): the hint is taken as nothing, and the flush that follows does all the work.
void KeltoStartWriteback(const CFile&, ULONGLONG, ULONGLONG) noexcept {}

BOOL KeltoIsTerminal(int hFile) {
  // A console answers GetConsoleMode; a file, a pipe or the null device does not.
  HANDLE h = HandleOf(hFile);
  DWORD dwMode;
  return h != INVALID_HANDLE_VALUE && GetFileType(h) == FILE_TYPE_CHAR && GetConsoleMode(h, &dwMode) ? TRUE
                                                                                                     : FALSE;
}

long KeltoSignalSafeWrite(int hFile, const void* pData, std::size_t nCount) noexcept {
  // A console control handler runs on a thread of its own: one WriteFile, nothing else.
  const int nSavedErrno = errno;
  const DWORD dwSavedError = GetLastError();
  HANDLE h = HandleOf(hFile);
  DWORD nPut = 0;
  const bool bDone =
      h != INVALID_HANDLE_VALUE &&
      WriteFile(h, pData, static_cast<DWORD>(nCount > 0x7fffffff ? 0x7fffffff : nCount), &nPut, nullptr);
  SetLastError(dwSavedError);
  errno = nSavedErrno;
  return bDone ? static_cast<long>(nPut) : -1;
}
