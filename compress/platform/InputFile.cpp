// InputFile.cpp - CInputFile: an operand or standard input, staged when it cannot seek.
#include "InputFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "SysCalls.h"

namespace {

constexpr UINT kStageChunk = 1 << 20;

// open(2) for reading, blocking as a command-line tool's open does (a FIFO waits for its
// writer). Throws naming strPath.
int OpenForReading(const std::string& strPath) {
  const int fd = kelto::OpenWaiting(strPath.c_str(), O_RDONLY);
  if (fd < 0) kelto::ThrowErrno(errno, strPath);
  return fd;
}

}  // namespace

CInputFile::CInputFile() : m_hOwned(-1), m_nStart(0) {}

CInputFile::~CInputFile() {
  m_file.Close();
  if (m_hOwned >= 0) ::close(m_hOwned);
}

void CInputFile::Open(const std::string& strOperand, Access access) {
  const bool bStdin = strOperand == "-";
  m_strShown = bStdin ? kelto::kStandardInput : strOperand;
  int hFile = STDIN_FILENO;
  if (!bStdin) {
    if (KeltoTypeOfPath(strOperand) == CFolder::entryFolder)
      AfxThrowFileException(CFileException::accessDenied, EISDIR, strOperand.c_str(), "is a folder");
    hFile = m_hOwned = OpenForReading(strOperand);
  }
  struct stat st;
  if (kelto::StatDescriptor(hFile, &st) != 0) kelto::ThrowErrno(errno, m_strShown);
  if (access == accessForward || !S_ISREG(st.st_mode)) {
    if (!m_file.AttachShared(hFile, m_strShown.c_str())) kelto::ThrowErrno(errno, m_strShown);
    if (access == accessForward) return;
    Stage();
    return;
  }
  const off_t nAt = ::lseek(hFile, 0, SEEK_CUR);
  m_nStart = nAt > 0 ? static_cast<ULONGLONG>(nAt) : 0;
  if (!m_file.Attach(hFile, m_strShown.c_str(), m_nStart)) kelto::ThrowErrno(errno, m_strShown);
}

// Copies the input, read forward through m_file, into a temporary file, which becomes the input.
// What fails while the copy is written is the temporary folder's, which errors name.
void CInputFile::Stage() {
  m_staged.Create(std::string(), kelto::TemporaryFolder());
  std::vector<BYTE> buffer(kStageChunk);
  KeltoCopyToEnd(m_file, m_staged.File(), buffer.data(), kStageChunk);
  m_file.Close();
  if (m_hOwned >= 0) ::close(m_hOwned);
  m_hOwned = -1;
  m_nStart = 0;
  if (!m_file.Attach(m_staged.Descriptor(), m_strShown.c_str())) kelto::ThrowErrno(errno, m_strShown);
}
