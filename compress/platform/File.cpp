// File.cpp - CFile over POSIX descriptors: the only code of the library that touches files.
#include "File.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "ByteStore.h"
#include "FaultPoints.h"
#include "SysCalls.h"

using kelto::FaultPlan;
using kelto::StatDescriptor;
using kelto::ThrowErrno;
namespace fault = kelto::fault;

// Callers pass errno by value at once, so nothing that runs while the exception is built can
// change the error it carries. Both the mapped cause and the raw number go in, since
// GetErrorMessage prefers the system's text for a positive number.
[[noreturn]] void kelto::ThrowErrno(int nErrno, const std::string& strPath) {
  AfxThrowFileException(CFileException::OsErrorToException(nErrno), nErrno, strPath.c_str());
}

int kelto::StatDescriptor(int hFile, struct stat* pStat) {
  if (fault::Fails(FaultPlan::kStat)) return -1;
  return ::fstat(hFile, pStat);
}

// Opens without O_NONBLOCK, so a FIFO holds the call until its other end is opened. A signal that
// interrupts the wait restarts it; any other failure returns -1 with errno set, as an armed fault
// plan does.
int kelto::OpenWaiting(const char* pszPath, int nAccess) {
  if (fault::Fails(FaultPlan::kOpen)) return -1;
  int fd;
  do {
    fd = ::open(pszPath, nAccess | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

void kelto::SyncDescriptor(int hFile, const std::string& strPath) {
  if (fault::Fails(FaultPlan::kFsync)) ThrowErrno(errno, strPath);
  int nResult;
  do {
    nResult = ::fsync(hFile);
  } while (nResult != 0 && errno == EINTR);
  // EINVAL is fsync's answer for a descriptor that cannot be synced, such as a pipe or a terminal,
  // so it counts as success. Other errors mean the data may not be on the disk.
  if (nResult != 0 && errno != EINVAL) ThrowErrno(errno, strPath);
}

namespace {

// The last resort of GetErrorMessage, reached when there is neither a description nor a positive
// system error. The texts are literals, so the pointer stays valid.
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

[[noreturn]] void ThrowNotOpen(const std::string& strPath) {
  AfxThrowFileException(CFileException::invalidFile, EBADF, strPath.c_str());
}

// Closes a descriptor: the descriptor is released whatever close or the fault plan says.
// Returns 0, or the error.
int CloseDescriptor(int fd) {
  // The real close runs before the fault plan is asked, so an injected failure leaks no
  // descriptor. EINTR becomes success and is not retried: Linux has released the number by then,
  // and a second close could hit a descriptor another thread has just been given.
  int nErrno = ::close(fd) == 0 ? 0 : errno;
  if (fault::Fails(FaultPlan::kClose)) nErrno = errno;
  return nErrno == EINTR ? 0 : nErrno;
}

// True for a descriptor that lseek refuses: it is read strictly forward.
bool IsForwardOnly(int fd) { return ::lseek(fd, 0, SEEK_CUR) < 0 && errno == ESPIPE; }

// The bytes of a read of nCount at a view's position nPos: never past its end.
UINT InView(UINT nCount, ULONGLONG nPos, ULONGLONG nLength) {
  // A view without a set length has no bound here; the source itself tells where the data ends.
  if (nLength == CFile::kToEnd) return nCount;
  if (nPos >= nLength) return 0;
  // The comparison is made in 64 bits before the cast, so a large remainder is not cut. With
  // length 100 and position 90, a request for 20 becomes 10, while a request for 5 stays 5.
  return nLength - nPos < nCount ? static_cast<UINT>(nLength - nPos) : nCount;
}

}  // namespace

CFileException::CFileException(int cause, LONG lOsError, const char* pszFileName, const char* pszDescription)
    : m_cause(cause),
      m_lOsError(lOsError),
      m_strFileName(pszFileName ? pszFileName : ""),
      m_strDescription(pszDescription ? pszDescription : "") {
  // The text is built once, after the other members are set, because GetErrorMessage reads them.
  // what() can then return a pointer without allocating, valid as long as the exception lives.
  m_strWhat = m_strFileName.empty() ? GetErrorMessage() : m_strFileName + ": " + GetErrorMessage();
}

const char* CFileException::what() const noexcept { return m_strWhat.c_str(); }

std::string CFileException::GetErrorMessage() const {
  if (!m_strDescription.empty()) return m_strDescription;
  // Zero and negative numbers carry no system error: the -1 OpenOrThrow passes as its default
  // would fall through to the cause text if it had no description.
  if (m_lOsError > 0) return std::strerror(static_cast<int>(m_lOsError));
  return CauseText(m_cause);
}

// Several system errors share one cause, so the mapping cannot be reversed; code that needs the
// exact error reads the number kept beside the cause. Unlisted errors become genericException.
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

CFile::CFile()
    : m_hFile(hFileNull),
      m_bAttached(false),
      m_bShared(false),
      m_bForwardOnly(false),
      m_nViewStart(0),
      m_nViewLength(kToEnd),
      m_nViewPos(0) {}

CFile::~CFile() {
  // A destructor must not throw, so a close error is dropped here; a caller that has to know about
  // it calls Close first. An attached descriptor stays open, as it belongs to whoever attached it.
  if (m_hFile != hFileNull && !m_bAttached) CloseDescriptor(m_hFile);
}

// The object changes only after every check has passed, so a failed Open leaves it closed, or
// leaves the file it already had untouched. Failures return FALSE and fill pError when one is
// given.
BOOL CFile::Open(const char* pszFileName, UINT nOpenFlags, CFileException* pError) {
  auto fail = [&](int nErrno, int cause) {
    if (pError) *pError = CFileException(cause, nErrno, pszFileName);
    return FALSE;
  };
  if (pszFileName == nullptr || *pszFileName == '\0') return fail(ENOENT, CFileException::badPath);
  if (m_hFile != hFileNull) return fail(EBUSY, CFileException::sharingViolation);

  // Non-blocking while opening: a FIFO without a writer (or, for writing, without a reader)
  // would otherwise hold the open forever.
  int nFlags = O_CLOEXEC | O_NONBLOCK;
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
  // Flags outside the access bits and modeCreate are refused, not ignored, so a caller never gets
  // a file opened with less than it asked for.
  if ((nOpenFlags & ~static_cast<UINT>(modeCreate | 0x3)) != 0)
    return fail(EINVAL, CFileException::invalidFile);
  if (nOpenFlags & modeCreate) {
    // Creating needs write access; a read-only create is no mode of this file object.
    if ((nOpenFlags & 0x3) == modeRead) return fail(EINVAL, CFileException::invalidFile);
    // An existing file loses its contents at the open itself, before the later checks; a failure
    // after that does not bring them back.
    nFlags |= O_CREAT | O_TRUNC;
  }

  if (fault::Fails(FaultPlan::kOpen)) return fail(errno, CFileException::OsErrorToException(errno));
  int fd;
  do {
    // The process's umask takes its bits away from 0666 for a newly created file.
    fd = ::open(pszFileName, nFlags, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return fail(errno, CFileException::OsErrorToException(errno));

  struct stat st;
  if (StatDescriptor(fd, &st) != 0) {
    // Saved first, because closing the descriptor can overwrite errno.
    const int nErrno = errno;
    CloseDescriptor(fd);
    return fail(nErrno, CFileException::OsErrorToException(nErrno));
  }
  // A folder is no file: refused as the platform refuses it.
  if (S_ISDIR(st.st_mode)) {
    CloseDescriptor(fd);
    return fail(EISDIR, CFileException::accessDenied);
  }
  // Anything but a regular file reads and writes blocking, as it would have been opened.
  if (!S_ISREG(st.st_mode)) {
    // The present flags are read so that only O_NONBLOCK is cleared and the others stay. Left set,
    // a read of an empty pipe would fail with EAGAIN instead of waiting.
    const int nFdFlags = ::fcntl(fd, F_GETFL);
    if (nFdFlags < 0 || ::fcntl(fd, F_SETFL, nFdFlags & ~O_NONBLOCK) != 0) {
      const int nErrno = errno;
      CloseDescriptor(fd);
      return fail(nErrno, CFileException::OsErrorToException(nErrno));
    }
  }
  // From here the object owns the descriptor: m_bAttached is still false, so Close and the
  // destructor close it.
  m_hFile = fd;
  m_strFileName = pszFileName;
  return TRUE;
}

namespace {

// KeltoOpenForReading and KeltoOpenForWriting: an existing file opened waiting, as a
// command-line tool and a shell open theirs.
BOOL OpenOperand(CFile& file, const char* pszFileName, int nAccess, CFileException* pError) {
  auto fail = [&](int nErrno, int cause) {
    if (pError) *pError = CFileException(cause, nErrno, pszFileName);
    return FALSE;
  };
  if (pszFileName == nullptr || *pszFileName == '\0') return fail(ENOENT, CFileException::badPath);
  if (file.IsOpen()) return fail(EBUSY, CFileException::sharingViolation);
  // Unlike CFile::Open, this neither creates nor truncates, and there is no non-blocking flag to
  // clear afterwards.
  const int fd = kelto::OpenWaiting(pszFileName, nAccess);
  if (fd < 0) return fail(errno, CFileException::OsErrorToException(errno));
  struct stat st;
  // The stat error comes first because st holds nothing useful after a failed call; only then is
  // the type looked at. Zero means the operand is usable.
  int nErrno = StatDescriptor(fd, &st) != 0 ? errno : S_ISDIR(st.st_mode) ? EISDIR : 0;
  if (nErrno != 0) {
    CloseDescriptor(fd);
    return fail(nErrno, nErrno == EISDIR ? CFileException::accessDenied : CFileException::OsErrorToException(nErrno));
  }
  file.m_hFile = fd;
  file.m_strFileName = pszFileName;
  return TRUE;
}

}  // namespace

BOOL KeltoOpenForReading(CFile& file, const char* pszFileName, CFileException* pError) {
  return OpenOperand(file, pszFileName, O_RDONLY, pError);
}

BOOL KeltoOpenForWriting(CFile& file, const char* pszFileName, CFileException* pError) {
  // Without O_TRUNC, writing 10 bytes over a 50-byte file leaves its last 40 in place.
  return OpenOperand(file, pszFileName, O_WRONLY, pError);
}

namespace {

// Whether a closed object may use hFile: FALSE with errno EBUSY, EBADF or EISDIR otherwise.
BOOL MayAttach(const CFile& file, int hFile) {
  // An open object is reported before a bad descriptor, so EBUSY wins when both apply. A failed
  // stat leaves its own errno for the caller.
  if (file.IsOpen()) {
    errno = EBUSY;
    return FALSE;
  }
  if (hFile < 0) {
    errno = EBADF;
    return FALSE;
  }
  struct stat st;
  if (StatDescriptor(hFile, &st) != 0) return FALSE;
  if (S_ISDIR(st.st_mode)) {
    errno = EISDIR;
    return FALSE;
  }
  return TRUE;
}

}  // namespace

// Makes the object a view of nLength bytes from nStart of a descriptor it does not own. Positions
// are then counted from nStart and kept in m_nViewPos.
BOOL CFile::Attach(int hFile, const char* pszName, ULONGLONG nStart, ULONGLONG nLength) {
  constexpr ULONGLONG kLargestOffset = static_cast<ULONGLONG>(LLONG_MAX);
  // The range is judged only for a closed object and a plausible descriptor, so that EBUSY and
  // EBADF from MayAttach take precedence over EINVAL. Subtracting instead of adding avoids
  // overflow: with nStart 10 below the largest offset, a length of 10 passes and 11 is refused.
  if (!IsOpen() && hFile >= 0 &&
      (nStart > kLargestOffset || (nLength != kToEnd && nLength > kLargestOffset - nStart))) {
    errno = EINVAL;
    return FALSE;
  }
  if (!MayAttach(*this, hFile)) return FALSE;
  m_bForwardOnly = IsForwardOnly(hFile);
  m_bAttached = true;
  m_nViewStart = nStart;
  m_nViewLength = nLength;
  m_nViewPos = 0;
  m_hFile = hFile;
  m_strFileName = pszName ? pszName : "";
  return TRUE;
}

// The object keeps only a pointer to the store, so the store must outlive the attachment.
// hFileStore in m_hFile marks the object as open without a descriptor; m_nViewStart is still 0
// from the constructor or Detach.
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

// Shares the caller's descriptor without taking it over: m_bAttached keeps Close from closing it.
// No view range is set up, and forward-only reading is not probed here.
BOOL CFile::AttachShared(int hFile, const char* pszName) {
  if (!MayAttach(*this, hFile)) return FALSE;
  m_bAttached = true;
  m_bShared = true;
  m_hFile = hFile;
  m_strFileName = pszName ? pszName : "";
  return TRUE;
}

// Restores the constructor's values so the object can be opened or attached again. The name is
// kept, so an error raised on the closed object can still say which file it was.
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
  // A view uses the answer found when it was attached; otherwise the descriptor is asked now.
  return IsView() ? !m_bForwardOnly : !IsForwardOnly(m_hFile);
}

// Keeps reading until nCount bytes have come or the data ends, so a short count means the end. If
// a pipe yields 60 and then 40 bytes, a request for 100 returns 100; if it yields 60 and then
// closes, 60.
UINT CFile::Read(void* lpBuf, UINT nCount) {
  if (m_hFile == hFileNull) ThrowNotOpen(m_strFileName);
  if (IsView()) return ReadView(lpBuf, nCount);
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

long long CFile::ReadFromView(void* lpBuf, UINT nCount, ULONGLONG nPos) {
  if (IsStore()) return m_pStore->ReadAt(nPos, lpBuf, nCount);
  // A forward-only descriptor can only give its next bytes, so nPos is not used for it. pread
  // leaves the descriptor's own offset alone, so several views can read one descriptor without
  // disturbing each other.
  return m_bForwardOnly ? ::read(m_hFile, lpBuf, nCount)
                        : ::pread(m_hFile, lpBuf, nCount, static_cast<off_t>(m_nViewStart + nPos));
}

UINT CFile::ReadView(void* lpBuf, UINT nCount) {
  auto* p = static_cast<char*>(lpBuf);
  const UINT nAsk = InView(nCount, m_nViewPos, m_nViewLength);
  UINT nDone = 0;
  while (nDone < nAsk) {
    const long long n = ReadFromView(p + nDone, nAsk - nDone, m_nViewPos + nDone);
    // Only the system calls give a negative result with errno; a store reports failure by
    // throwing.
    if (n < 0) {
      if (errno == EINTR) continue;
      // Bytes already delivered are counted before the throw. A forward-only descriptor has moved
      // past them, and m_nViewPos must agree with where it stands.
      m_nViewPos += nDone;
      ThrowErrno(errno, m_strFileName);
    }
    if (n == 0) break;
    nDone += static_cast<UINT>(n);
  }
  m_nViewPos += nDone;
  return nDone;
}

void CFile::Write(const void* lpBuf, UINT nCount) {
  if (m_hFile == hFileNull) ThrowNotOpen(m_strFileName);
  if (IsView()) return WriteView(lpBuf, nCount);
  const auto* p = static_cast<const char*>(lpBuf);
  UINT nDone = 0;
  while (nDone < nCount) {
    // A write quota may grant only part of the request. That part is written, and the next turn is
    // granted 0 with errno set, which ends the write as a full disk would.
    const std::size_t nAllowed = fault::WriteAllowance(nCount - nDone);
    if (nAllowed == 0) ThrowErrno(errno, m_strFileName);
    ssize_t n = ::write(m_hFile, p + nDone, nAllowed);
    if (n < 0) {
      if (errno == EINTR) continue;
      ThrowErrno(errno, m_strFileName);
    }
    // A write that takes nothing would otherwise repeat this loop forever.
    if (n == 0) ThrowErrno(ENOSPC, m_strFileName);
    nDone += static_cast<UINT>(n);
  }
}

void CFile::WriteView(const void* lpBuf, UINT nCount) {
  // A write that does not fit is refused whole, before any byte goes out: with length 100 and
  // position 90, 10 bytes pass and 11 do not. The position is tested first because SeekView may
  // leave it past the end, where the unsigned subtraction would wrap.
  if (m_nViewLength != kToEnd && (m_nViewPos > m_nViewLength || nCount > m_nViewLength - m_nViewPos))
    AfxThrowFileException(CFileException::diskFull, EFBIG, m_strFileName.c_str());
  if (IsStore()) {
    m_pStore->WriteAt(m_nViewPos, lpBuf, nCount);
    // Moves on only after the store has taken all the bytes; if WriteAt throws, the position
    // stays.
    m_nViewPos += nCount;
    return;
  }
  const auto* p = static_cast<const char*>(lpBuf);
  UINT nDone = 0;
  while (nDone < nCount) {
    const std::size_t nAllowed = fault::WriteAllowance(nCount - nDone);
    // A refused allowance is treated as a failed write whose errno is already set. The offset adds
    // three parts: view start 1000, position 50 and 20 bytes done write at 1070.
    ssize_t n = nAllowed == 0    ? -1
                : m_bForwardOnly ? ::write(m_hFile, p + nDone, nAllowed)
                                 : ::pwrite(m_hFile, p + nDone, nAllowed,
                                            static_cast<off_t>(m_nViewStart + m_nViewPos + nDone));
    // An injected failure is not retried, even when the plan's error is EINTR.
    if (n < 0 && nAllowed != 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int nErrno = n == 0 ? ENOSPC : errno;
      m_nViewPos += nDone;
      ThrowErrno(nErrno, m_strFileName);
    }
    nDone += static_cast<UINT>(n);
  }
  m_nViewPos += nDone;
}

ULONGLONG CFile::Seek64(long long llOff, UINT nFrom) {
  if (m_hFile == hFileNull) ThrowNotOpen(m_strFileName);
  if (IsView()) return SeekView(llOff, nFrom);
  // -1 marks an origin that is none of the three, which is refused before lseek is called.
  int nWhence = nFrom == begin ? SEEK_SET : nFrom == current ? SEEK_CUR : nFrom == end ? SEEK_END : -1;
  if (nWhence < 0) AfxThrowFileException(CFileException::badSeek, EINVAL, m_strFileName.c_str());
  off_t pos = ::lseek(m_hFile, static_cast<off_t>(llOff), nWhence);
  if (pos < 0) ThrowErrno(errno, m_strFileName);
  return static_cast<ULONGLONG>(pos);
}

// Moves the view's own position; the descriptor's offset changes only when a forward-only view
// reads its way ahead.
ULONGLONG CFile::SeekView(long long llOff, UINT nFrom) {
  long long llBase;
  if (nFrom == begin) {
    llBase = 0;
  } else if (nFrom == current) {
    llBase = static_cast<long long>(m_nViewPos);
  } else if (nFrom == end) {
    const ULONGLONG nLength = GetLength64();
    // A forward-only view without a set length cannot tell where its end is, so it cannot seek
    // from there.
    if (nLength == kToEnd) AfxThrowFileException(CFileException::badSeek, ESPIPE, m_strFileName.c_str());
    llBase = static_cast<long long>(nLength);
  } else {
    AfxThrowFileException(CFileException::badSeek, EINVAL, m_strFileName.c_str());
  }
  // Checks the sum without letting it overflow: position 10 with offset -11 would give -1 and is
  // refused, and a positive offset is compared with the room left below LLONG_MAX.
  if ((llOff < 0 && llBase + llOff < 0) || (llOff > 0 && llBase > LLONG_MAX - llOff))
    AfxThrowFileException(CFileException::badSeek, EINVAL, m_strFileName.c_str());
  const ULONGLONG nTarget = static_cast<ULONGLONG>(llBase + llOff);
  if (!m_bForwardOnly) {
    // The target may lie past the end, as in a file; reading there yields 0 bytes.
    m_nViewPos = nTarget;
    return nTarget;
  }
  // Bytes already taken cannot be had again. A seek to the present position is allowed and reads
  // nothing.
  if (nTarget < m_nViewPos) AfxThrowFileException(CFileException::badSeek, ESPIPE, m_strFileName.c_str());
  // Forward: the bytes between are read and dropped; past the end of the data the position
  // moves on as it does past the end of a file.
  char skipped[4096];
  // ReadView advances m_nViewPos itself, which is what ends the loop. Going from 100 to 10000
  // drops 4096, 4096 and then 1708 bytes.
  while (m_nViewPos < nTarget) {
    const ULONGLONG nLeft = nTarget - m_nViewPos;
    if (ReadView(skipped, nLeft < sizeof skipped ? static_cast<UINT>(nLeft) : sizeof skipped) == 0) break;
  }
  m_nViewPos = nTarget;
  return nTarget;
}

LONG CFile::Seek(LONG lOff, UINT nFrom) { return static_cast<LONG>(Seek64(lOff, nFrom)); }

ULONGLONG CFile::GetLength64() const {
  if (m_hFile == hFileNull) ThrowNotOpen(m_strFileName);
  // A set length is reported as given, without asking the file, and comes before the forward-only
  // test so that a bounded view of a pipe still has a known length.
  if (IsView() && m_nViewLength != kToEnd) return m_nViewLength;
  if (IsView() && m_bForwardOnly) return kToEnd;
  if (IsStore()) return m_pStore->GetSize();
  struct stat st;
  if (StatDescriptor(m_hFile, &st) != 0) ThrowErrno(errno, m_strFileName);
  const ULONGLONG nSize = static_cast<ULONGLONG>(st.st_size);
  if (!IsView()) return nSize;
  // A view starting past the end of the file is empty; the test prevents an unsigned wrap. For a
  // 500-byte file, start 200 gives 300 and start 600 gives 0.
  return nSize > m_nViewStart ? nSize - m_nViewStart : 0;
}

DWORD CFile::GetLength() const { return static_cast<DWORD>(GetLength64()); }

DWORD CFile::GetPosition() const {
  if (m_hFile == hFileNull) ThrowNotOpen(m_strFileName);
  // Counted from the start of the view, not of the file.
  if (IsView()) return static_cast<DWORD>(m_nViewPos);
  off_t pos = ::lseek(m_hFile, 0, SEEK_CUR);
  if (pos < 0) ThrowErrno(errno, m_strFileName);
  return static_cast<DWORD>(pos);
}

void CFile::Flush() {
  if (m_hFile == hFileNull) ThrowNotOpen(m_strFileName);
  // A store keeps nothing on a disk.
  if (IsStore()) return;
  kelto::SyncDescriptor(m_hFile, m_strFileName);
}

void CFile::Close() {
  // Closing a closed object does nothing, so cleanup code may call this again.
  if (m_hFile == hFileNull) return;
  if (m_bAttached) {
    // The descriptor or store is only let go; its owner decides when it is closed.
    Detach();
    return;
  }
  int fd = m_hFile;
  // Cleared before the close can lead to a throw, so the destructor does not close the same number
  // again, which might by then belong to another file.
  m_hFile = hFileNull;
  // The descriptor is gone whatever close reports; an error still means lost data.
  const int nErrno = CloseDescriptor(fd);
  if (nErrno != 0) ThrowErrno(nErrno, m_strFileName);
}

std::string kelto::DescriptorName(int hFile) {
  if (hFile == STDIN_FILENO) return kStandardInput;
  if (hFile == STDOUT_FILENO) return kStandardOutput;
  // Standard error gets no special name: 2 becomes "descriptor 2".
  return "descriptor " + std::to_string(hFile);
}

// For a plain descriptor this makes one successful read and returns what is there, so it does not
// wait to fill the buffer as CFile::Read does. A short count is therefore no sign of the end; for
// a nonzero nCount, 0 is.
UINT KeltoReadSome(CFile& file, void* pBuffer, UINT nCount) {
  if (!file.IsOpen()) ThrowNotOpen(file.m_strFileName);
  // A view reads as Read does (its loop stops at the view's end); a store as it reads.
  if (file.IsView() || file.IsStore()) return file.Read(pBuffer, nCount);
  ssize_t n;
  do {
    n = ::read(file.m_hFile, pBuffer, nCount);
  } while (n < 0 && errno == EINTR);
  if (n < 0) ThrowErrno(errno, file.m_strFileName);
  return static_cast<UINT>(n);
}

void KeltoStartWriteback(const CFile& file, ULONGLONG nOffset, ULONGLONG nLength) noexcept {
  // A zero length is skipped because sync_file_range would take it to mean everything up to the
  // end of the file.
  if (file.m_hFile < 0 || nLength == 0) return;
  ::sync_file_range(file.m_hFile, static_cast<off_t>(nOffset), static_cast<off_t>(nLength), SYNC_FILE_RANGE_WRITE);
}

BOOL KeltoIsTerminal(int hFile) { return ::isatty(hFile) == 1; }

long KeltoSignalSafeWrite(int hFile, const void* pData, std::size_t nCount) noexcept {
  // A signal handler may run between a failed call and the interrupted code's look at errno, so
  // the old value is put back. The write is tried once: the result may be short or -1, and the
  // reason for a failure is not kept.
  const int nSavedErrno = errno;
  const ssize_t n = ::write(hFile, pData, nCount);
  errno = nSavedErrno;
  return static_cast<long>(n);
}
