// FileSystem.cpp - CFolder over a POSIX folder descriptor: openat, renameat, unlinkat, fstatat.
#include "FileSystem.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>

namespace {

[[noreturn]] void ThrowErrno(int nErrno, const std::string& strPath) {
  AfxThrowFileException(CFileException::OsErrorToException(nErrno), nErrno, strPath.c_str());
}

// Enough attempts that a clash on every one means something other than bad luck.
constexpr int kUniqueAttempts = 100;
constexpr int kUniqueChars = 12;

}  // namespace

CFolder::CFolder() : m_hFolder(CFile::hFileNull) {}

CFolder::~CFolder() {
  if (m_hFolder != CFile::hFileNull) ::close(m_hFolder);
}

BOOL CFolder::Open(const char* pszPath, CFileException* pError) {
  Close();
  int fd;
  do {
    fd = ::open(pszPath, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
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
  ::close(m_hFolder);
  m_hFolder = CFile::hFileNull;
}

std::string CFolder::PathOf(const std::string& strName) const {
  if (!m_strPath.empty() && m_strPath.back() == '/') return m_strPath + strName;
  return m_strPath + "/" + strName;
}

std::string CFolder::CreateUniqueFile(CFile& file, const char* pszPrefix, UINT nMode) {
  static const char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::random_device device;
  std::mt19937 random(device());
  std::uniform_int_distribution<int> pick(0, static_cast<int>(sizeof kChars) - 2);
  int nErrno = EEXIST;
  std::string strName;
  for (int nAttempt = 0; nAttempt < kUniqueAttempts; ++nAttempt) {
    strName = pszPrefix;
    for (int i = 0; i < kUniqueChars; ++i) strName += kChars[pick(random)];
    int fd;
    do {
      fd = ::openat(m_hFolder, strName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                    static_cast<mode_t>(nMode));
    } while (fd < 0 && errno == EINTR);
    if (fd >= 0) {
      file.m_hFile = fd;
      file.m_strFileName = PathOf(strName);
      return strName;
    }
    nErrno = errno;
    if (nErrno != EEXIST) break;
  }
  ThrowErrno(nErrno, PathOf(strName));
}

void CFolder::Rename(const std::string& strFrom, const std::string& strTo) {
  if (::renameat(m_hFolder, strFrom.c_str(), m_hFolder, strTo.c_str()) != 0) ThrowErrno(errno, PathOf(strTo));
}

BOOL CFolder::Remove(const std::string& strName) { return ::unlinkat(m_hFolder, strName.c_str(), 0) == 0; }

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

void KeltoSetLength(CFile& file, ULONGLONG nLength) {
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
