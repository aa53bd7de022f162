// File.cpp - CFile over POSIX descriptors: the only code of the library that touches files.
#include "File.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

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

[[noreturn]] void ThrowErrno(int nErrno, const std::string& strPath) {
  AfxThrowFileException(CFileException::OsErrorToException(nErrno), nErrno, strPath.c_str());
}

}  // namespace

CFileException::CFileException(int cause, LONG lOsError, const char* pszFileName, const char* pszDescription)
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
    case EDQUOT:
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

void AfxThrowFileException(int cause, LONG lOsError, const char* pszFileName, const char* pszDescription) {
  throw CFileException(cause, lOsError, pszFileName, pszDescription);
}

CFile::CFile() : m_hFile(hFileNull) {}

CFile::~CFile() {
  if (m_hFile != hFileNull) ::close(m_hFile);
}

BOOL CFile::Open(const char* pszFileName, UINT nOpenFlags, CFileException* pError) {
  auto fail = [&](int nErrno, int cause) {
    if (pError) *pError = CFileException(cause, nErrno, pszFileName);
    return FALSE;
  };
  if (pszFileName == nullptr || *pszFileName == '\0') return fail(ENOENT, CFileException::badPath);
  if (m_hFile != hFileNull) return fail(EBUSY, CFileException::sharingViolation);

  int nFlags = O_CLOEXEC;
  switch (nOpenFlags & 0x3) {
    case modeRead:
      nFlags |= O_RDONLY;
      break;
    case modeWrite:
      nFlags |= O_WRONLY;
      break;
    case modeReadWrite:
      nFlags |= O_RDWR;
      break;
    default:
      return fail(EINVAL, CFileException::invalidFile);
  }
  if ((nOpenFlags & ~static_cast<UINT>(modeCreate | 0x3)) != 0)
    return fail(EINVAL, CFileException::invalidFile);
  if (nOpenFlags & modeCreate) {
    // Creating needs write access; a read-only create is no mode of this file object.
    if ((nOpenFlags & 0x3) == modeRead) return fail(EINVAL, CFileException::invalidFile);
    nFlags |= O_CREAT | O_TRUNC;
  }

  int fd;
  do {
    fd = ::open(pszFileName, nFlags, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return fail(errno, CFileException::OsErrorToException(errno));

  // A folder is no file: refused as the platform refuses it.
  struct stat st;
  if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    int nErrno = S_ISDIR(st.st_mode) ? EISDIR : errno;
    ::close(fd);
    return fail(nErrno, CFileException::accessDenied);
  }
  m_hFile = fd;
  m_strFileName = pszFileName;
  return TRUE;
}

UINT CFile::Read(void* lpBuf, UINT nCount) {
  if (m_hFile == hFileNull) AfxThrowFileException(CFileException::invalidFile, EBADF, m_strFileName.c_str());
  auto* p = static_cast<char*>(lpBuf);
  UINT nDone = 0;
  while (nDone < nCount) {
    ssize_t n = ::read(m_hFile, p + nDone, nCount - nDone);
    if (n < 0) {
      if (errno == EINTR) continue;
      ThrowErrno(errno, m_strFileName);
    }
    if (n == 0) break;
    nDone += static_cast<UINT>(n);
  }
  return nDone;
}

void CFile::Write(const void* lpBuf, UINT nCount) {
  if (m_hFile == hFileNull) AfxThrowFileException(CFileException::invalidFile, EBADF, m_strFileName.c_str());
  const auto* p = static_cast<const char*>(lpBuf);
  UINT nDone = 0;
  while (nDone < nCount) {
    ssize_t n = ::write(m_hFile, p + nDone, nCount - nDone);
    if (n < 0) {
      if (errno == EINTR) continue;
      ThrowErrno(errno, m_strFileName);
    }
    if (n == 0) ThrowErrno(ENOSPC, m_strFileName);
    nDone += static_cast<UINT>(n);
  }
}

ULONGLONG CFile::Seek64(long long llOff, UINT nFrom) {
  if (m_hFile == hFileNull) AfxThrowFileException(CFileException::invalidFile, EBADF, m_strFileName.c_str());
  int nWhence = nFrom == begin ? SEEK_SET : nFrom == current ? SEEK_CUR : nFrom == end ? SEEK_END : -1;
  if (nWhence < 0) AfxThrowFileException(CFileException::badSeek, EINVAL, m_strFileName.c_str());
  off_t pos = ::lseek(m_hFile, static_cast<off_t>(llOff), nWhence);
  if (pos < 0) ThrowErrno(errno, m_strFileName);
  return static_cast<ULONGLONG>(pos);
}

LONG CFile::Seek(LONG lOff, UINT nFrom) { return static_cast<LONG>(Seek64(lOff, nFrom)); }

ULONGLONG CFile::GetLength64() const {
  if (m_hFile == hFileNull) AfxThrowFileException(CFileException::invalidFile, EBADF, m_strFileName.c_str());
  struct stat st;
  if (::fstat(m_hFile, &st) != 0) ThrowErrno(errno, m_strFileName);
  return static_cast<ULONGLONG>(st.st_size);
}

DWORD CFile::GetLength() const { return static_cast<DWORD>(GetLength64()); }

DWORD CFile::GetPosition() const {
  if (m_hFile == hFileNull) AfxThrowFileException(CFileException::invalidFile, EBADF, m_strFileName.c_str());
  off_t pos = ::lseek(m_hFile, 0, SEEK_CUR);
  if (pos < 0) ThrowErrno(errno, m_strFileName);
  return static_cast<DWORD>(pos);
}

void CFile::Close() {
  if (m_hFile == hFileNull) return;
  int fd = m_hFile;
  m_hFile = hFileNull;
  // The descriptor is gone whatever close reports; an error still means lost data.
  if (::close(fd) != 0 && errno != EINTR) ThrowErrno(errno, m_strFileName);
}
