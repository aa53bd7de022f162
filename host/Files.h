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
// Copies the whole file open as hFrom, from its first byte, to hTo.
void CopyWholeFile(int hFrom, const std::string& strFromShown, int hTo, const std::string& strToShown);

enum class EntryKind { kNone, kFile, kFolder, kOther };
// What stands at the path, links followed; kNone when nothing does (or it cannot be seen).
EntryKind KindOf(const std::string& strPath);

// An input file as the stream library opens it: by path. "-" is standard input: a regular
// file is opened again through /dev/stdin, anything else (a pipe, a terminal) is first copied
// into a temporary file, since a stream file is read with seeks. Errors name the input as the
// user gave it.
class CInputPath {
 public:
  // Throws CFileException naming the input when it cannot be read.
  void Open(const std::string& strOperand);
  const std::string& Path() const { return m_strPath; }
  const std::string& Shown() const { return m_strShown; }
  ~CInputPath();

 private:
  std::string m_strPath, m_strShown;
  CTempFile m_staged;
};

}  // namespace kelto

#endif  // KELTO_HOST_FILES_H_
