// File.h - CFile and CFileException: the platform file object that every stream stands on.
//
// The contract the stream family relies on:
//   CFile()                    a closed object
//   Open(path, flags, pError)  flags 0x0000 modeRead (existing file, read only),
//                              0x0001 modeWrite (existing file, write only, not truncated),
//                              0x1001 modeCreate | modeWrite (created, or emptied if it exists);
//                              non-zero when open; on failure FALSE, and *pError filled when given
//   Read(buf, n)               the count actually read: fewer at the end of the file, 0 there
//   Write(buf, n)              all n bytes at the current position, extending the file
//   Seek(off, from)            from 0 begin, 1 current, 2 end; the new position from the start;
//                              a position past the end is allowed
//   GetLength(), GetPosition() the size and the position in bytes
//   Close()                    closed; the object can be opened again
//   ~CFile()                   a file still open is closed
// A failing Read, Write, Seek, GetLength or Close throws CFileException carrying the cause,
// the path and the system's error text.
#ifndef KELTO_PLATFORM_FILE_H_
#define KELTO_PLATFORM_FILE_H_

#include <exception>
#include <string>

#include "Export.h"
#include "WinTypes.h"

class KELTO_COMPRESS_API CFileException : public std::exception {
 public:
  // Causes, in the platform's order.
  enum {
    none,
    genericException,
    fileNotFound,
    badPath,
    tooManyOpenFiles,
    accessDenied,
    invalidFile,
    removeCurrentDir,
    directoryFull,
    badSeek,
    hardIO,
    sharingViolation,
    lockViolation,
    diskFull,
    endOfFile
  };

  // lOsError is an errno value, or -1 when the cause has no system error. pszDescription,
  // when given, replaces the system's error text in what().
  explicit CFileException(int cause = none, kelto::LONG lOsError = -1, const char* pszFileName = nullptr,
                          const char* pszDescription = nullptr);

  // "<path>: <reason>", or the reason alone when no path is known.
  const char* what() const noexcept override;
  // The reason alone: the description, the system's error text, or the cause's text.
  std::string GetErrorMessage() const;

  // The cause that fits an errno value.
  static int OsErrorToException(int nOsError);

  int m_cause;
  kelto::LONG m_lOsError;
  std::string m_strFileName;
  std::string m_strDescription;

 private:
  std::string m_strWhat;
};

// Throws a CFileException: the one way the libraries raise an error.
[[noreturn]] KELTO_COMPRESS_API void AfxThrowFileException(int cause, kelto::LONG lOsError = -1,
                                                           const char* pszFileName = nullptr,
                                                           const char* pszDescription = nullptr);

class KELTO_COMPRESS_API CFile {
 public:
  enum OpenFlags : kelto::UINT {
    modeRead = 0x0000,
    modeWrite = 0x0001,
    modeReadWrite = 0x0002,
    modeCreate = 0x1000,
  };
  enum SeekPosition : kelto::UINT { begin = 0x0, current = 0x1, end = 0x2 };
  static constexpr int hFileNull = -1;

  CFile();
  CFile(const CFile&) = delete;
  CFile& operator=(const CFile&) = delete;
  virtual ~CFile();

  virtual kelto::BOOL Open(const char* pszFileName, kelto::UINT nOpenFlags, CFileException* pError = nullptr);
  virtual kelto::UINT Read(void* lpBuf, kelto::UINT nCount);
  virtual void Write(const void* lpBuf, kelto::UINT nCount);
  virtual kelto::LONG Seek(kelto::LONG lOff, kelto::UINT nFrom);
  virtual kelto::DWORD GetLength() const;
  virtual kelto::DWORD GetPosition() const;
  virtual void Close();

  // 64-bit forms for files of 2 GiB and more; Seek and GetLength report the low 32 bits.
  kelto::ULONGLONG Seek64(long long llOff, kelto::UINT nFrom);
  kelto::ULONGLONG GetLength64() const;

  kelto::BOOL IsOpen() const { return m_hFile != hFileNull; }
  const std::string& GetFilePath() const { return m_strFileName; }

  // The descriptor while open, hFileNull otherwise.
  int m_hFile;
  std::string m_strFileName;
};

#endif  // KELTO_PLATFORM_FILE_H_
