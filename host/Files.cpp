// Files.cpp - whole reads and writes on descriptors, and inputs opened by path.
#include "Files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "Report.h"

namespace kelto {
namespace {

[[noreturn]] void ThrowErrno(int nErrno, const std::string& strShown) {
  AfxThrowFileException(CFileException::OsErrorToException(nErrno), nErrno, strShown.c_str());
}

constexpr std::size_t kCopyChunk = 1 << 20;

}  // namespace

bool IsTerminal(int hFile) { return ::isatty(hFile) == 1; }

void WriteAll(int hFile, const void* pData, std::size_t nCount, const std::string& strShown) {
  const char* p = static_cast<const char*>(pData);
  while (nCount != 0) {
    ssize_t nDone = ::write(hFile, p, nCount);
    if (nDone < 0) {
      if (errno == EINTR) continue;
      ThrowErrno(errno, strShown);
    }
    p += nDone;
    nCount -= static_cast<std::size_t>(nDone);
  }
}

std::size_t ReadFull(int hFile, void* pData, std::size_t nCount, const std::string& strShown) {
  char* p = static_cast<char*>(pData);
  std::size_t nGot = 0;
  while (nGot < nCount) {
    ssize_t nDone = ::read(hFile, p + nGot, nCount - nGot);
    if (nDone < 0) {
      if (errno == EINTR) continue;
      ThrowErrno(errno, strShown);
    }
    if (nDone == 0) break;
    nGot += static_cast<std::size_t>(nDone);
  }
  return nGot;
}

void CopyWholeFile(int hFrom, const std::string& strFromShown, int hTo, const std::string& strToShown) {
  std::vector<char> buffer(kCopyChunk);
  for (off_t nAt = 0;;) {
    ssize_t nGot = ::pread(hFrom, buffer.data(), buffer.size(), nAt);
    if (nGot < 0) {
      if (errno == EINTR) continue;
      ThrowErrno(errno, strFromShown);
    }
    if (nGot == 0) return;
    WriteAll(hTo, buffer.data(), static_cast<std::size_t>(nGot), strToShown);
    nAt += nGot;
  }
}

EntryKind KindOf(const std::string& strPath) {
  struct stat st;
  if (::stat(strPath.c_str(), &st) != 0) return EntryKind::kNone;
  if (S_ISREG(st.st_mode)) return EntryKind::kFile;
  if (S_ISDIR(st.st_mode)) return EntryKind::kFolder;
  return EntryKind::kOther;
}

void CInputPath::Open(const std::string& strOperand) {
  if (strOperand != "-") {
    m_strPath = m_strShown = strOperand;
    if (KindOf(strOperand) == EntryKind::kFolder)
      AfxThrowFileException(CFileException::accessDenied, EISDIR, strOperand.c_str(), "is a folder");
    // The library's own open gives the error of a missing or unreadable file.
    return;
  }
  m_strShown = kStandardInput;
  struct stat st;
  if (::fstat(STDIN_FILENO, &st) == 0 && S_ISREG(st.st_mode)) {
    m_strPath = "/dev/stdin";
    ShowFileAs(m_strPath, m_strShown);
  } else {
    m_staged.Create(std::string(), kStandardInput);
    std::vector<char> buffer(kCopyChunk);
    for (;;) {
      std::size_t nGot = ReadFull(STDIN_FILENO, buffer.data(), buffer.size(), kStandardInput);
      if (nGot == 0) break;
      WriteAll(m_staged.Descriptor(), buffer.data(), nGot, kStandardInput);
    }
    m_strPath = m_staged.Path();
  }
}

CInputPath::~CInputPath() = default;

}  // namespace kelto
