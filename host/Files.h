// Files.h - descriptors and paths as the verbs use them: standard input and output, whole
// reads and writes, the kind of a path.
#ifndef KELTO_HOST_FILES_H_
#define KELTO_HOST_FILES_H_

#include <kelto/KeltoCompress.h>

#include <string>

#include "TempFiles.h"

namespace kelto {

// How messages name the standard streams.
constexpr const char* kStandardInput = "standard input";
constexpr const char* kStandardOutput = "standard output";

bool IsTerminal(int hFile);

// Writes all nCount bytes. Throws CFileException naming strShown.
void WriteAll(int hFile, const void* pData, std::size_t nCount, const std::string& strShown);
// Reads until nCount bytes arrived or the input ends; returns the count. Throws naming strShown.
std::size_t ReadFull(int hFile, void* pData, std::size_t nCount, const std::string& strShown);
// ReadFull and WriteAll at the file offset nAt of a file that can seek (pread, pwrite),
// leaving the descriptor's own position where it is.
std::size_t ReadFullAt(int hFile, void* pData, std::size_t nCount, ULONGLONG nAt,
                       const std::string& strShown);
void WriteAllAt(int hFile, const void* pData, std::size_t nCount, ULONGLONG nAt, const std::string& strShown);
// Copies the whole file open as hFrom, from its first byte, to hTo.
void CopyWholeFile(int hFrom, const std::string& strFromShown, int hTo, const std::string& strToShown);

enum class EntryKind { kNone, kFile, kFolder, kOther };
// What stands at the path, links followed; kNone when nothing does (or it cannot be seen).
EntryKind KindOf(const std::string& strPath);

// An input file as the stream verbs read it: a descriptor that can seek, and the offset its
// bytes start at. A regular file is read where it is ("-": standard input from where it
// stands); anything else (a pipe, a FIFO, a terminal) is first copied into a temporary file,
// since a stream file is read with seeks. Errors name the input as the user gave it.
class CInputFile {
 public:
  CInputFile() = default;
  ~CInputFile();
  CInputFile(const CInputFile&) = delete;
  CInputFile& operator=(const CInputFile&) = delete;

  // Throws CFileException naming the input when it cannot be read.
  void Open(const std::string& strOperand);
  int Descriptor() const { return m_hFile; }
  ULONGLONG Start() const { return m_nStart; }
  const std::string& Shown() const { return m_strShown; }

 private:
  int m_hFile = -1;
  bool m_bOwned = false;  // m_hFile was opened here and is closed with the object
  ULONGLONG m_nStart = 0;
  std::string m_strShown;
  CTempFile m_staged;
};

}  // namespace kelto

#endif  // KELTO_HOST_FILES_H_
