// Files.cpp - whole reads and writes on descriptors, and inputs opened by path.
#include "Files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace kelto {
namespace {

// Moves bytes between memory and POSIX descriptors, and prepares an input so that it can be read
// at offsets. The read and write functions each hand Transfer a lambda that makes one system call;
// Transfer repeats it until the count is reached, and failures become CFileException through
// ThrowErrno. CopyWholeFile loops over pread itself and passes each piece to WriteAll.
// CInputFile::Open keeps the descriptor of a regular file, or drains anything else into m_staged
// and serves that file instead.
[[noreturn]] void ThrowErrno(int nErrno, const std::string& strShown) {
  AfxThrowFileException(CFileException::OsErrorToException(nErrno), nErrno, strShown.c_str());
}

constexpr std::size_t kCopyChunk = 1 << 20;

// Calls step(nDone), a read or write of the bytes from nDone on, until nCount bytes have
// moved or a step moves none; returns the count moved. Throws naming strShown.
template <typename Step>
std::size_t Transfer(std::size_t nCount, const std::string& strShown, Step step) {
  std::size_t nDone = 0;
  while (nDone < nCount) {
    // step gets the count already moved, so after a short call of 300 out of 1000 bytes the next
    // one starts at 300 and asks for 700.
    const ssize_t n = step(nDone);
    if (n < 0) {
      if (errno == EINTR) continue;
      ThrowErrno(errno, strShown);
    }
    if (n == 0) break;
    nDone += static_cast<std::size_t>(n);
  }
  return nDone;
}

}  // namespace

bool IsTerminal(int hFile) { return ::isatty(hFile) == 1; }

void WriteAll(int hFile, const void* pData, std::size_t nCount, const std::string& strShown) {
  const char* p = static_cast<const char*>(pData);
  // A short return means that write moved nothing yet set no errno, so ENOSPC is supplied as the
  // reason.
  if (Transfer(nCount, strShown,
               [&](std::size_t nDone) { return ::write(hFile, p + nDone, nCount - nDone); }) < nCount)
    ThrowErrno(ENOSPC, strShown);
}

std::size_t ReadFull(int hFile, void* pData, std::size_t nCount, const std::string& strShown) {
  char* p = static_cast<char*>(pData);
  return Transfer(nCount, strShown,
                  [&](std::size_t nDone) { return ::read(hFile, p + nDone, nCount - nDone); });
}

std::size_t ReadFullAt(int hFile, void* pData, std::size_t nCount, ULONGLONG nAt,
                       const std::string& strShown) {
  char* p = static_cast<char*>(pData);
  return Transfer(nCount, strShown, [&](std::size_t nDone) {
    return ::pread(hFile, p + nDone, nCount - nDone, static_cast<off_t>(nAt + nDone));
  });
}

void WriteAllAt(int hFile, const void* pData, std::size_t nCount, ULONGLONG nAt,
                const std::string& strShown) {
  const char* p = static_cast<const char*>(pData);
  if (Transfer(nCount, strShown, [&](std::size_t nDone) {
        return ::pwrite(hFile, p + nDone, nCount - nDone, static_cast<off_t>(nAt + nDone));
      }) < nCount)
    ThrowErrno(ENOSPC, strShown);
}

void CopyWholeFile(int hFrom, const std::string& strFromShown, int hTo, const std::string& strToShown) {
  std::vector<char> buffer(kCopyChunk);
  // The offset is kept here and not in hFrom, so hFrom must be able to seek, and its own position
  // neither matters nor changes.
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

void CInputFile::Open(const std::string& strOperand) {
  const bool bStdin = strOperand == "-";
  m_strShown = bStdin ? kStandardInput : strOperand;
  if (bStdin) {
    m_hFile = STDIN_FILENO;
  } else {
    // open with O_RDONLY succeeds on a folder, and the failure would show only at the first read;
    // testing first gives a clear message.
    if (KindOf(strOperand) == EntryKind::kFolder)
      AfxThrowFileException(CFileException::accessDenied, EISDIR, strOperand.c_str(), "is a folder");
    m_hFile = ::open(strOperand.c_str(), O_RDONLY | O_CLOEXEC);
    if (m_hFile < 0) ThrowErrno(errno, strOperand);
    m_bOwned = true;
  }
  struct stat st;
  if (::fstat(m_hFile, &st) != 0) ThrowErrno(errno, m_strShown);
  if (S_ISREG(st.st_mode)) {
    // Standard input may have been read in part already: with 512 bytes consumed, m_nStart becomes
    // 512. A failed lseek gives -1 and counts as 0.
    const off_t nAt = ::lseek(m_hFile, 0, SEEK_CUR);
    m_nStart = nAt > 0 ? static_cast<ULONGLONG>(nAt) : 0;
    return;
  }
  m_staged.Create(std::string(), m_strShown);
  std::vector<char> buffer(kCopyChunk);
  for (;;) {
    std::size_t nGot = ReadFull(m_hFile, buffer.data(), buffer.size(), m_strShown);
    if (nGot == 0) break;
    WriteAll(m_staged.Descriptor(), buffer.data(), nGot, m_strShown);
  }
  // Only a descriptor opened here is closed. m_bOwned then goes false because m_hFile is about to
  // name the descriptor of m_staged, which the destructor must not close.
  if (m_bOwned) ::close(m_hFile);
  m_bOwned = false;
  m_hFile = m_staged.Descriptor();
  m_nStart = 0;
}

CInputFile::~CInputFile() {
  if (m_bOwned) ::close(m_hFile);
}

}  // namespace kelto
