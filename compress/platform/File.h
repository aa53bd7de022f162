// File.h - CFile and CFileException: the platform file object that every stream stands on.
//
// The contract the stream family relies on:
//   CFile()                    a closed object
//   Open(path, flags, pError)  flags 0x0000 modeRead (existing file, read only),
//                              0x0001 modeWrite (existing file, write only, not truncated),
//                              0x1001 modeCreate | modeWrite (created, or emptied if it exists);
//                              non-zero when open; on failure FALSE, and *pError filled when given;
//                              a FIFO is opened without waiting for its other end
//   Read(buf, n)               the count actually read: fewer at the end of the file, 0 there
//   Write(buf, n)              all n bytes at the current position, extending the file
//   Seek(off, from)            from 0 begin, 1 current, 2 end; the new position from the start;
//                              a position past the end is allowed
//   GetLength(), GetPosition() the size and the position in bytes
//   Close()                    closed; the object can be opened again
//   ~CFile()                   a file still open is closed
// A failing Read, Write, Seek, GetLength or Close throws CFileException carrying the cause,
// the path and the system's error text.
//
// Beside files opened by path, the object can be a view of a descriptor it does not own
// (Attach): the archive jobs read and write byte ranges of one open file that way, from
// several threads at once. A descriptor the caller was given (standard input or output) is
// used as it stands through AttachShared. A stream of the library may also be a view of a
// byte store of its own (memory, a C++ stream) in place of a descriptor: then no descriptor
// is touched at all.
#ifndef KELTO_PLATFORM_FILE_H_
#define KELTO_PLATFORM_FILE_H_

#include <cstddef>
#include <exception>
#include <string>

#include "Export.h"
#include "WinTypes.h"

namespace kelto {
class CByteStore;
}  // namespace kelto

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
  // A view's length that reaches the end of the file, wherever that is.
  static constexpr kelto::ULONGLONG kToEnd = ~kelto::ULONGLONG{0};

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

  // Makes the closed object a view of the bytes [nStart, nStart + nLength) of the open
  // descriptor hFile, which it does not own: positions count from nStart, Read never passes
  // the view's end, a Write past the end of a view of fixed length fails (diskFull), and
  // GetLength is the view's length (for kToEnd, the file's size less nStart). Reads and
  // writes go to the view's own position (pread, pwrite), never moving the descriptor's,
  // so several views of one descriptor serve several threads at once. A descriptor that
  // cannot seek (pipe, FIFO, terminal) is read and written strictly forward from where it
  // stands, at most nLength bytes: Seek forward skips by reading, Seek backward fails
  // (badSeek), GetLength of such a view to its end is kToEnd. pszName is the name errors
  // carry. Close detaches, never closing hFile. FALSE, with errno set, when the object is
  // open (EBUSY), hFile is no open descriptor (EBADF), names a folder (EISDIR) or the range
  // does not fit a file offset (EINVAL).
  kelto::BOOL Attach(int hFile, const char* pszName, kelto::ULONGLONG nStart = 0,
                     kelto::ULONGLONG nLength = kToEnd);
  // Makes the closed object a user of the open descriptor hFile as it stands, which it does
  // not own: reads, writes and seeks go through the descriptor's own position, as for a file
  // opened by path, so that whoever shares the descriptor (a shell handing on standard output)
  // finds it moved on past what was read or written. pszName is the name errors carry
  // (DescriptorName). Close detaches, never closing hFile. FALSE, with errno set, as Attach.
  kelto::BOOL AttachShared(int hFile, const char* pszName);
  // Sends what was written to the disk (fsync); nothing to do for a pipe or a terminal.
  // Throws CFileException.
  void Flush();
  // FALSE when the file is read strictly forward: a pipe, a FIFO, a terminal.
  kelto::BOOL IsSeekable() const;

  kelto::BOOL IsOpen() const { return m_hFile != hFileNull; }
  // TRUE for a view made by Attach or a descriptor used through AttachShared.
  kelto::BOOL IsAttached() const { return m_bAttached; }
  const std::string& GetFilePath() const { return m_strFileName; }

  // The descriptor while open, hFileNull otherwise (hFileStore for a view of a byte store).
  int m_hFile;
  std::string m_strFileName;

 protected:
  // m_hFile of a view of a byte store: no descriptor.
  static constexpr int hFileStore = -2;
  // Makes the closed object a view of store, which it does not own and which must outlive
  // the view: positions count from the store's first byte, reads and writes go to the
  // store, GetLength is the store's size, a store read strictly forward is read as a pipe
  // is. pszName is the name errors carry. Close detaches. FALSE, with errno EBUSY, when
  // the object is open. For the library's streams on memory and on C++ streams only.
  KELTO_HIDDEN kelto::BOOL AttachStore(kelto::CByteStore& store, const char* pszName);

 private:
  friend KELTO_COMPRESS_API kelto::UINT KeltoReadSome(CFile& file, void* pBuffer, kelto::UINT nCount);
  KELTO_HIDDEN kelto::UINT ReadView(void* lpBuf, kelto::UINT nCount);
  // One read at nPos of the view: the count, or -1 with errno set (a store throws instead).
  KELTO_HIDDEN long long ReadFromView(void* lpBuf, kelto::UINT nCount, kelto::ULONGLONG nPos);
  KELTO_HIDDEN void WriteView(const void* lpBuf, kelto::UINT nCount);
  KELTO_HIDDEN kelto::ULONGLONG SeekView(long long llOff, kelto::UINT nFrom);
  KELTO_HIDDEN void Detach();
  bool IsView() const { return m_bAttached && !m_bShared; }
  bool IsStore() const { return m_hFile == hFileStore; }

  // A view (Attach) or a shared descriptor (AttachShared): the descriptor is not the object's.
  bool m_bAttached;
  // AttachShared: the descriptor's own position, no view.
  bool m_bShared;
  // A view of a descriptor (or a store) that cannot seek.
  bool m_bForwardOnly;
  // A view of a descriptor starts at m_nViewStart of the file; a view of a byte store
  // (m_hFile hFileStore) at the store's first byte. The two share their room, so that the
  // object keeps its layout.
  union {
    kelto::ULONGLONG m_nViewStart;
    kelto::CByteStore* m_pStore;
  };
  kelto::ULONGLONG m_nViewLength;  // kToEnd: to the end of the file
  kelto::ULONGLONG m_nViewPos;     // from m_nViewStart
};

namespace kelto {

// How messages name the standard descriptors.
constexpr const char kStandardInput[] = "standard input";
constexpr const char kStandardOutput[] = "standard output";
// The name errors give a descriptor a caller was handed: kStandardInput for 0,
// kStandardOutput for 1, "descriptor N" otherwise.
KELTO_COMPRESS_API std::string DescriptorName(int hFile);

}  // namespace kelto

// Opens the closed file object on pszFileName for reading, as a command-line tool opens the
// files named to it: as Open with modeRead, except that a FIFO waits for its writer, where
// Open returns at once and the FIFO then reads as empty when no writer has come yet. A
// signal that interrupts the wait does not end it. TRUE when open; FALSE on failure (a
// folder is refused, EISDIR), and *pError filled when given.
KELTO_COMPRESS_API kelto::BOOL KeltoOpenForReading(CFile& file, const char* pszFileName,
                                                   CFileException* pError = nullptr);
// Opens the closed file object on the existing pszFileName for writing, as a shell's
// redirection opens a device or a FIFO: nothing is created or truncated, and a FIFO waits for
// its reader. For outputs that are written into rather than replaced (a device, a FIFO); a
// regular file would be written over from its first byte. Results as KeltoOpenForReading.
KELTO_COMPRESS_API kelto::BOOL KeltoOpenForWriting(CFile& file, const char* pszFileName,
                                                   CFileException* pError = nullptr);

// One read of at most nCount bytes at the file's position (a view's own, or the descriptor's),
// made with one system call (retried when a signal interrupts it before any byte came): the
// count read, fewer than asked when no more is there now. For a regular file fewer than asked
// means its end was reached; for a pipe, a FIFO or a terminal only that no more has come yet,
// and 0 the end. For a caller that knows how much to expect, such as a file whose size it
// took: one call reads a small file whole. Throws CFileException as Read does.
KELTO_COMPRESS_API kelto::UINT KeltoReadSome(CFile& file, void* pBuffer, kelto::UINT nCount);
// Starts sending the nLength bytes written at nOffset of the open file to the disk without
// waiting for them (sync_file_range on Linux), so that a flush later (CFile::Flush) has less
// left to wait for. A hint: nothing is promised, raised or reported; a file the system cannot
// do this for is left as it is.
KELTO_COMPRESS_API void KeltoStartWriteback(const CFile& file, kelto::ULONGLONG nOffset, kelto::ULONGLONG nLength) noexcept;

// TRUE when hFile is open on a terminal.
KELTO_COMPRESS_API kelto::BOOL KeltoIsTerminal(int hFile);
// One write(2) of nCount bytes to hFile; nothing allocated, nothing raised, errno kept:
// async-signal-safe, for a handler that ends a line before the process exits. The count
// written, or -1.
KELTO_COMPRESS_API long KeltoSignalSafeWrite(int hFile, const void* pData, std::size_t nCount) noexcept;

#endif  // KELTO_PLATFORM_FILE_H_
