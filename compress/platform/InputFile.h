// InputFile.h - CInputFile: an input named on a command line, "-" standing for standard input.
#ifndef KELTO_PLATFORM_INPUTFILE_H_
#define KELTO_PLATFORM_INPUTFILE_H_

#include <string>

#include "Export.h"
#include "File.h"
#include "TempFile.h"
#include "WinTypes.h"

class KELTO_COMPRESS_API CInputFile {
 public:
  // How the input is to be read.
  enum Access {
    // Strictly forward, as it comes: the file opened by path (a FIFO waits for its writer),
    // or standard input from where it stands, its position moving on as it is read.
    accessForward,
    // With seeks, from its first byte: a regular file where it is (standard input from where
    // it stands); anything else (a pipe, a FIFO, a terminal) first copied whole into a
    // temporary file of kelto::TemporaryFolder(), removed with the object.
    accessSeekable,
  };

  CInputFile();
  ~CInputFile();
  CInputFile(const CInputFile&) = delete;
  CInputFile& operator=(const CInputFile&) = delete;

  // Opens strOperand ("-": standard input). A folder is refused. Throws CFileException naming
  // the input as Shown() does.
  void Open(const std::string& strOperand, Access access);

  // The input, read from its start: a view (CFile::Attach) for accessSeekable, where the
  // first byte is at position 0.
  CFile& File() { return m_file; }
  // For streams opened on a range of the input (CCompressedFile::OpenRange): the descriptor
  // and the offset its bytes start at.
  int Descriptor() const { return m_file.m_hFile; }
  kelto::ULONGLONG Start() const { return m_nStart; }
  // The input as messages name it: the operand, or kelto::kStandardInput.
  const std::string& Shown() const { return m_strShown; }

 private:
  KELTO_HIDDEN void Stage();

  int m_hOwned;  // the descriptor opened by path, closed with the object; -1 for none
  CFile m_file;
  kelto::ULONGLONG m_nStart;
  std::string m_strShown;
  CTempFile m_staged;
};

#endif  // KELTO_PLATFORM_INPUTFILE_H_
