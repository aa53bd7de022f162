// InputFile.cpp - CInputFile over Win32 handles: an operand or standard input, staged when it
// cannot seek.
//
// DWORD here is Windows' own; the library's is kelto::DWORD.
#define KELTO_NO_GLOBAL_TYPES
#include "../InputFile.h"

#include <io.h>

#include <cerrno>
#include <vector>

#include "../FaultPoints.h"
#include "../SysCalls.h"
#include "Win32Calls.h"

using kelto::FaultPlan;
namespace fault = kelto::fault;

namespace {

constexpr UINT kStageChunk = 1 << 20;
constexpr int kStandardInputDescriptor = 0;

// The file at strPath opened for reading, shared as the POSIX open shares it, a named pipe
// waiting for a free instance; its descriptor. Throws naming strPath.
int OpenForReading(const std::string& strPath) {
  CFileException error;
  const int fd = kelto::win32::OpenExisting(strPath, GENERIC_READ, &error);
  if (fd < 0) throw error;
  return fd;
}

}  // namespace

CInputFile::CInputFile() : m_hOwned(-1), m_nStart(0) {}

CInputFile::~CInputFile() {
  m_file.Close();
  if (m_hOwned >= 0) ::_close(m_hOwned);
}

void CInputFile::Open(const std::string& strOperand, Access access) {
  const bool bStdin = strOperand == "-";
  m_strShown = bStdin ? kelto::kStandardInput : strOperand;
  int hFile = kStandardInputDescriptor;
  if (!bStdin) {
    if (KeltoTypeOfPath(strOperand) == CFolder::entryFolder)
      AfxThrowFileException(CFileException::accessDenied, EISDIR, strOperand.c_str(), "is a folder");
    hFile = m_hOwned = OpenForReading(strOperand);
  }
  HANDLE h = kelto::win32::HandleOf(hFile);
  if (h == INVALID_HANDLE_VALUE) kelto::ThrowErrno(EBADF, m_strShown);
  // What the POSIX input asks fstat (a fault point of kind kStat): is it a file on a disk.
  if (fault::Fails(FaultPlan::kStat)) kelto::ThrowErrno(errno, m_strShown);
  if (access == accessForward || GetFileType(h) != FILE_TYPE_DISK) {
    if (!m_file.AttachShared(hFile, m_strShown.c_str())) kelto::ThrowErrno(errno, m_strShown);
    if (access == accessForward) return;
    Stage();
    return;
  }
  LARGE_INTEGER zero = {};
  LARGE_INTEGER at = {};
  m_nStart = SetFilePointerEx(h, zero, &at, FILE_CURRENT) && at.QuadPart > 0
                 ? static_cast<ULONGLONG>(at.QuadPart)
                 : 0;
  if (!m_file.Attach(hFile, m_strShown.c_str(), m_nStart)) kelto::ThrowErrno(errno, m_strShown);
}

// Copies the input, read forward through m_file, into a temporary file, which becomes the input.
// What fails while the copy is written is the temporary folder's, which errors name.
void CInputFile::Stage() {
  m_staged.Create(std::string(), kelto::TemporaryFolder());
  std::vector<BYTE> buffer(kStageChunk);
  KeltoCopyToEnd(m_file, m_staged.File(), buffer.data(), kStageChunk);
  m_file.Close();
  if (m_hOwned >= 0) ::_close(m_hOwned);
  m_hOwned = -1;
  m_nStart = 0;
  if (!m_file.Attach(m_staged.Descriptor(), m_strShown.c_str())) kelto::ThrowErrno(errno, m_strShown);
}
