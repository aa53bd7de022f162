// FileSystem.cpp - CFolder over a POSIX folder descriptor: openat, renameat, unlinkat, fstatat.
#include "FileSystem.h"

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <random>

#include "FaultPoints.h"
#include "SysCalls.h"
#include "TempRegistry.h"

using kelto::FaultPlan;
using kelto::ThrowErrno;
namespace fault = kelto::fault;
namespace temp = kelto::temp;

namespace {

// Enough attempts that a clash on every one means something other than bad luck.
constexpr int kUniqueAttempts = 100;
constexpr int kUniqueChars = 12;

// Blocks every signal of the calling thread while alive.
class CAllSignalsBlocked {
 public:
  CAllSignalsBlocked() {
    sigset_t all;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &m_previous);
  }
  ~CAllSignalsBlocked() { ::pthread_sigmask(SIG_SETMASK, &m_previous, nullptr); }
  CAllSignalsBlocked(const CAllSignalsBlocked&) = delete;
  CAllSignalsBlocked& operator=(const CAllSignalsBlocked&) = delete;

 private:
  sigset_t m_previous;
};

// openat of a new file of the name (a fault point of kind kOpen), registered once made: both
// as one step for a signal handler. -1 with errno set on failure.
int CreateRegistered(int hFolder, const std::string& strName, UINT nMode) {
  if (fault::Fails(FaultPlan::kOpen)) return -1;
  CAllSignalsBlocked blocked;
  int fd;
  do {
    fd = ::openat(hFolder, strName.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                  static_cast<mode_t>(nMode));
  } while (fd < 0 && errno == EINTR);
  // Registered only now that the file exists: the table never names a file of another.
  if (fd >= 0) temp::Register(hFolder, strName.c_str());
  return fd;
}

}  // namespace

CFolder::CFolder() : m_hFolder(CFile::hFileNull) {}

CFolder::~CFolder() { Close(); }

BOOL CFolder::Open(const char* pszPath, CFileException* pError) {
  Close();
  int fd = -1;
  if (!fault::Fails(FaultPlan::kOpen)) {
    do {
      fd = ::open(pszPath, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
  }
  if (fd < 0) {
    if (pError) *pError = CFileException(CFileException::OsErrorToException(errno), errno, pszPath);
    return FALSE;
  }
  m_hFolder = fd;
  m_strPath = pszPath;
  return TRUE;
}

void CFolder::Close() {
  if (m_hFolder == CFile::hFileNull) return;
  // Out of the table before the descriptor's number can be reused.
  temp::ReleaseFolder(m_hFolder);
  ::close(m_hFolder);
  fault::Fails(FaultPlan::kClose);
  m_hFolder = CFile::hFileNull;
}

std::string CFolder::PathOf(const std::string& strName) const {
  if (!m_strPath.empty() && m_strPath.back() == '/') return m_strPath + strName;
  return m_strPath + "/" + strName;
}

std::string CFolder::CreateUniqueFile(CFile& file, const char* pszPrefix, UINT nMode) {
  static const char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  // One generator per thread, seeded once: a job makes a temporary file per entry, and
  // seeding costs more than the file.
  thread_local std::mt19937_64 random(std::random_device{}());
  std::uniform_int_distribution<int> pick(0, static_cast<int>(sizeof kChars) - 2);
  int nErrno = EEXIST;
  std::string strName;
  for (int nAttempt = 0; nAttempt < kUniqueAttempts; ++nAttempt) {
    strName = pszPrefix;
    for (int i = 0; i < kUniqueChars; ++i) strName += kChars[pick(random)];
    // Everything that allocates comes before the file exists: once it does, nothing may
    // throw before the caller holds its name, or the file would outlive the run.
    std::string strPath = PathOf(strName);
    const int fd = CreateRegistered(m_hFolder, strName, nMode);
    if (fd >= 0) {
      file.m_hFile = fd;
      file.m_strFileName.swap(strPath);
      return strName;
    }
    nErrno = errno;
    if (nErrno != EEXIST) break;
  }
  ThrowErrno(nErrno, PathOf(strName));
}

void CFolder::Rename(const std::string& strFrom, const std::string& strTo) {
  if (fault::Fails(FaultPlan::kRename) ||
      ::renameat(m_hFolder, strFrom.c_str(), m_hFolder, strTo.c_str()) != 0)
    ThrowErrno(errno, PathOf(strTo));
  temp::Release(m_hFolder, strFrom.c_str());
}

BOOL CFolder::RenameNoReplace(const std::string& strFrom, const std::string& strTo) {
  if (fault::Fails(FaultPlan::kRename)) ThrowErrno(errno, PathOf(strTo));
  if (::renameat2(m_hFolder, strFrom.c_str(), m_hFolder, strTo.c_str(), RENAME_NOREPLACE) != 0) {
    if (errno == EEXIST) return FALSE;
    if (errno != EINVAL && errno != ENOSYS) ThrowErrno(errno, PathOf(strTo));
    // No such rename on this file system: a second link fails where a name stands, and
    // the first one then goes.
    if (::linkat(m_hFolder, strFrom.c_str(), m_hFolder, strTo.c_str(), 0) != 0) {
      if (errno == EEXIST) return FALSE;
      ThrowErrno(errno, PathOf(strTo));
    }
    if (::unlinkat(m_hFolder, strFrom.c_str(), 0) != 0) ThrowErrno(errno, PathOf(strFrom));
  }
  temp::Release(m_hFolder, strFrom.c_str());
  return TRUE;
}

BOOL CFolder::Remove(const std::string& strName) {
  if (::unlinkat(m_hFolder, strName.c_str(), 0) != 0) return FALSE;
  temp::Release(m_hFolder, strName.c_str());
  return TRUE;
}

void CFolder::Sync() {
  if (m_hFolder == CFile::hFileNull) ThrowErrno(EBADF, m_strPath);
  kelto::SyncDescriptor(m_hFolder, m_strPath);
}

void CFolder::SyncFileSystem() {
  if (m_hFolder == CFile::hFileNull) ThrowErrno(EBADF, m_strPath);
  if (fault::Fails(FaultPlan::kFsync)) ThrowErrno(errno, m_strPath);
  int nResult;
  do {
    nResult = ::syncfs(m_hFolder);
  } while (nResult != 0 && errno == EINTR);
  if (nResult != 0) ThrowErrno(errno, m_strPath);
}

ULONGLONG CFolder::GetFileSystemId() const {
  struct stat st;
  if (kelto::StatDescriptor(m_hFolder, &st) != 0) ThrowErrno(errno, m_strPath);
  return static_cast<ULONGLONG>(st.st_dev);
}

CFolder::EntryType CFolder::TypeOf(const std::string& strName) const {
  struct stat st;
  if (::fstatat(m_hFolder, strName.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return entryNone;
    ThrowErrno(errno, PathOf(strName));
  }
  if (S_ISREG(st.st_mode)) return entryFile;
  if (S_ISDIR(st.st_mode)) return entryFolder;
  if (S_ISLNK(st.st_mode)) return entryLink;
  return entryOther;
}

ULONGLONG CFolder::GetNameMax() const {
  long nMax = ::fpathconf(m_hFolder, _PC_NAME_MAX);
  // No limit reported: the common limit of Linux file systems.
  return nMax > 0 ? static_cast<ULONGLONG>(nMax) : 255;
}

void KeltoCopyBytes(CFile& source, CFile& target, ULONGLONG nCount, BYTE* pBuffer, UINT nBufferSize) {
  // Through the process: on local file systems the in-kernel copy (copy_file_range)
  // splices page by page and is slower than this.
  while (nCount != 0) {
    UINT nTake = nCount < nBufferSize ? static_cast<UINT>(nCount) : nBufferSize;
    if (source.Read(pBuffer, nTake) != nTake)
      AfxThrowFileException(CFileException::endOfFile, -1, source.GetFilePath().c_str());
    target.Write(pBuffer, nTake);
    nCount -= nTake;
  }
}

ULONGLONG KeltoCopyToEnd(CFile& source, CFile& target, BYTE* pBuffer, UINT nBufferSize) {
  // A short read is the end, which a terminal gives once for one Ctrl-D.
  ULONGLONG nCopied = 0;
  for (UINT nGot = nBufferSize; nGot == nBufferSize; nCopied += nGot) {
    nGot = source.Read(pBuffer, nBufferSize);
    if (nGot != 0) target.Write(pBuffer, nGot);
  }
  return nCopied;
}

void KeltoCopyMode(const CFile& source, CFile& target) {
  struct stat st;
  if (kelto::StatDescriptor(source.m_hFile, &st) == 0) ::fchmod(target.m_hFile, st.st_mode & 07777);
}

void KeltoSetLength(CFile& file, ULONGLONG nLength) {
  // A view's descriptor holds bytes of others before and after it.
  if (file.IsAttached())
    AfxThrowFileException(CFileException::invalidFile, EINVAL, file.GetFilePath().c_str());
  int nResult;
  do {
    nResult = ::ftruncate(file.m_hFile, static_cast<off_t>(nLength));
  } while (nResult != 0 && errno == EINTR);
  if (nResult != 0) ThrowErrno(errno, file.GetFilePath());
}

std::string KeltoFolderOf(const std::string& strPath) {
  std::string::size_type nSlash = strPath.rfind('/');
  if (nSlash == std::string::npos) return ".";
  if (nSlash == 0) return "/";
  return strPath.substr(0, nSlash);
}

std::string KeltoNameOf(const std::string& strPath) {
  std::string::size_type nSlash = strPath.rfind('/');
  return nSlash == std::string::npos ? strPath : strPath.substr(nSlash + 1);
}

std::string KeltoPathIn(const std::string& strFolder, const std::string& strName) {
  if (strFolder.empty() || strFolder == ".") return strName;
  return strFolder.back() == '/' ? strFolder + strName : strFolder + "/" + strName;
}

namespace {

// Why the existing strPath is no folder to make folders in; nothing when it is one (links
// followed). Throws naming strPath.
void CheckFolderAt(const std::string& strPath) {
  struct stat st;
  if (::stat(strPath.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return;
    AfxThrowFileException(CFileException::accessDenied, ENOTDIR, strPath.c_str(), "is no folder");
  }
  const int nErrno = errno;
  char szTarget[4096];
  const ssize_t nTarget = ::readlink(strPath.c_str(), szTarget, sizeof szTarget - 1);
  if (nErrno != ENOENT || nTarget < 0) ThrowErrno(nErrno, strPath);
  szTarget[nTarget] = '\0';
  const std::string strWhy = std::string("is a symbolic link to ") + szTarget + ", which does not exist";
  AfxThrowFileException(CFileException::fileNotFound, ENOENT, strPath.c_str(), strWhy.c_str());
}

}  // namespace

void KeltoMakeFolders(const std::string& strPath) {
  // Each level from the top: made, or checked where something stands.
  for (std::string::size_type nEnd = 0; nEnd != std::string::npos;) {
    nEnd = strPath.find('/', nEnd + 1);
    const std::string strLevel = strPath.substr(0, nEnd);
    if (strLevel.empty() || strLevel.back() == '/') continue;
    if (::mkdir(strLevel.c_str(), 0777) == 0) continue;
    if (errno != EEXIST) ThrowErrno(errno, strLevel);
    CheckFolderAt(strLevel);
  }
}

unsigned KeltoFreeDescriptors(unsigned nEnough) {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return nEnough;
  // Only the descriptors below the limit count; past the first nEnough + those open, the
  // answer is nEnough whatever the rest.
  unsigned nFree = 0;
  for (rlim_t fd = 0; fd < limit.rlim_cur && nFree < nEnough; ++fd)
    if (::fcntl(static_cast<int>(fd), F_GETFD) < 0 && errno == EBADF) ++nFree;
  return nFree;
}

BOOL KeltoSyncReachesClosedFiles() { return TRUE; }

ULONGLONG KeltoFreeAddressSpace() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return ~0ull;
  // The first field of statm: the pages mapped now.
  unsigned long long nPages = 0;
  if (FILE* pStatm = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(pStatm, "%llu", &nPages) != 1) nPages = 0;
    std::fclose(pStatm);
  }
  const ULONGLONG nMapped = nPages * static_cast<ULONGLONG>(::sysconf(_SC_PAGESIZE));
  return nMapped < limit.rlim_cur ? limit.rlim_cur - nMapped : 0;
}

ULONGLONG KeltoThreadStackSize() {
  // A thread gets the soft RLIMIT_STACK as its stack, or 8 MiB without one; and a guard page.
  constexpr ULONGLONG kDefault = 8ull << 20, kGuard = 4096;
  rlimit limit{};
  if (::getrlimit(RLIMIT_STACK, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return kDefault + kGuard;
  return static_cast<ULONGLONG>(limit.rlim_cur) + kGuard;
}

CFolder::EntryType KeltoTypeOfPath(const std::string& strPath) {
  struct stat st;
  if (::stat(strPath.c_str(), &st) != 0) return CFolder::entryNone;
  if (S_ISREG(st.st_mode)) return CFolder::entryFile;
  if (S_ISDIR(st.st_mode)) return CFolder::entryFolder;
  return CFolder::entryOther;
}

std::string KeltoSystemNameFault(const std::string&) { return std::string(); }
