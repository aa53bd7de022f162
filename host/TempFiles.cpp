// TempFiles.cpp - temporary files and folders, registered with the signal handler.
#include "TempFiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <kelto/KeltoCompress.h>
#include <kelto/platform/FileSystem.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <random>

#include "Report.h"
#include "Signals.h"

namespace kelto {
namespace {

constexpr int kRandomChars = 12;
constexpr int kAttempts = 100;

std::string RandomName(const std::string& strSuffix) {
  static const char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  static std::mt19937 random{std::random_device{}()};
  std::uniform_int_distribution<int> pick(0, static_cast<int>(sizeof kChars) - 2);
  std::string strName = kHostTempPrefix;
  for (int i = 0; i < kRandomChars; ++i) strName += kChars[pick(random)];
  return strName + strSuffix;
}

[[noreturn]] void ThrowErrno(int nErrno, const std::string& strShown) {
  AfxThrowFileException(CFileException::OsErrorToException(nErrno), nErrno, strShown.c_str());
}

int OpenFolder(const std::string& strFolder, const std::string& strShown) {
  int hFolder = ::open(strFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (hFolder < 0) ThrowErrno(errno, strShown);
  return hFolder;
}

std::string Join(const std::string& strFolder, const std::string& strName) {
  return !strFolder.empty() && strFolder.back() == '/' ? strFolder + strName : strFolder + "/" + strName;
}

}  // namespace

std::string TemporaryFolder() {
  const char* pszTmp = std::getenv("TMPDIR");
  return pszTmp && *pszTmp ? pszTmp : "/tmp";
}

bool MoveEntry(int hFrom, const std::string& strFrom, int hTo, const std::string& strTo, bool bReplace,
               bool* pbExists) {
  *pbExists = false;
  if (bReplace) return ::renameat(hFrom, strFrom.c_str(), hTo, strTo.c_str()) == 0;
  if (::renameat2(hFrom, strFrom.c_str(), hTo, strTo.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno == EEXIST) {
    *pbExists = true;
    return false;
  }
  if (errno != EINVAL && errno != ENOSYS) return false;
  // A file system without RENAME_NOREPLACE: a hard link refuses an existing name just as well.
  if (::linkat(hFrom, strFrom.c_str(), hTo, strTo.c_str(), 0) != 0) {
    *pbExists = errno == EEXIST;
    return false;
  }
  ::unlinkat(hFrom, strFrom.c_str(), 0);
  return true;
}

void SyncDescriptor(int hFile, const std::string& strShown) {
  if (::fsync(hFile) != 0 && errno != EINVAL && errno != EROFS) ThrowErrno(errno, strShown);
}

CTempFile::~CTempFile() { Remove(); }

void CTempFile::Create(const std::string& strFolder, const std::string& strShown, unsigned nMode,
                       const std::string& strSuffix) {
  Remove();
  m_strFolder = strFolder.empty() ? TemporaryFolder() : strFolder;
  m_strShown = strShown;
  m_hFolder = OpenFolder(m_strFolder, KeltoFolderOf(strShown));
  int nErrno = EEXIST;
  for (int nAttempt = 0; nAttempt < kAttempts && nErrno == EEXIST; ++nAttempt) {
    std::string strName = RandomName(strSuffix);
    CSignalBlock block;
    int hFile = ::openat(m_hFolder, strName.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                         static_cast<mode_t>(nMode));
    if (hFile < 0) {
      nErrno = errno;
      continue;
    }
    m_hFile = hFile;
    m_strName = strName;
    m_strPath = Join(m_strFolder, strName);
    m_nSlot = RegisterTemporary(m_hFolder, strName, false);
    ShowFileAs(m_strPath, strShown);
    return;
  }
  ::close(m_hFolder);
  m_hFolder = -1;
  ThrowErrno(nErrno, strShown);
}

void CTempFile::Close() {
  if (m_hFile >= 0) ::close(m_hFile);
  m_hFile = -1;
}

bool CTempFile::Commit(const std::string& strName, bool bReplace, bool bSync) {
  if (bSync && m_hFile >= 0) SyncDescriptor(m_hFile, m_strShown);
  Close();
  bool bExists = false;
  {
    CSignalBlock block;
    if (!MoveEntry(m_hFolder, m_strName, m_hFolder, strName, bReplace, &bExists)) {
      if (bExists) return false;
      ThrowErrno(errno, m_strShown);
    }
    ReleaseTemporary(m_nSlot);
    m_nSlot = -1;
  }
  if (bSync) SyncDescriptor(m_hFolder, KeltoFolderOf(m_strShown));
  ::close(m_hFolder);
  m_hFolder = -1;
  m_strName.clear();
  return true;
}

void CTempFile::Remove() {
  Close();
  if (m_hFolder < 0) return;
  {
    CSignalBlock block;
    ::unlinkat(m_hFolder, m_strName.c_str(), 0);
    ReleaseTemporary(m_nSlot);
    m_nSlot = -1;
  }
  ::close(m_hFolder);
  m_hFolder = -1;
  m_strName.clear();
}

CTempFolder::~CTempFolder() { Remove(); }

void CTempFolder::Create(const std::string& strParent, const std::string& strShown) {
  Remove();
  m_hParent = OpenFolder(strParent, strShown);
  int nErrno = EEXIST;
  for (int nAttempt = 0; nAttempt < kAttempts && nErrno == EEXIST; ++nAttempt) {
    std::string strName = RandomName("");
    CSignalBlock block;
    if (::mkdirat(m_hParent, strName.c_str(), 0700) != 0) {
      nErrno = errno;
      continue;
    }
    m_nSlot = RegisterTemporary(m_hParent, strName, true);
    m_strName = strName;
    m_strPath = Join(strParent, strName);
    m_hSelf = ::openat(m_hParent, strName.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (m_hSelf < 0) {
      nErrno = errno;
      Remove();
      ThrowErrno(nErrno, strShown);
    }
    return;
  }
  ::close(m_hParent);
  m_hParent = -1;
  ThrowErrno(nErrno, strShown);
}

void CTempFolder::Remove() {
  if (m_hParent < 0) return;
  {
    CSignalBlock block;
    if (m_hSelf >= 0) {
      if (DIR* pDir = ::fdopendir(::dup(m_hSelf))) {
        while (dirent* pEntry = ::readdir(pDir)) {
          std::string strEntry = pEntry->d_name;
          if (strEntry != "." && strEntry != "..") ::unlinkat(m_hSelf, strEntry.c_str(), 0);
        }
        ::closedir(pDir);
      }
      ::close(m_hSelf);
      m_hSelf = -1;
    }
    ::unlinkat(m_hParent, m_strName.c_str(), AT_REMOVEDIR);
    ReleaseTemporary(m_nSlot);
    m_nSlot = -1;
  }
  ::close(m_hParent);
  m_hParent = -1;
}

}  // namespace kelto
