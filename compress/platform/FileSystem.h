// FileSystem.h - CFolder: an open folder and the file operations made relative to it.
//
// Everything acts on names inside the folder through its descriptor, so a name always
// means one entry of that folder: a symlink standing at a name is never followed, and a
// file is created only where nothing stands yet. The archive jobs use it for their
// temporary files and to put finished files in place.
//
// The contract:
//   Open(path, pError)            the folder at path (a symlink to a folder is followed);
//                                 FALSE and *pError filled when given, on failure
//   CreateUniqueFile(file, ...)   a new temporary file of a fresh name, open in file
//   Rename(from, to)              from takes the name to; a file or a symlink at to is
//                                 replaced itself (never written through)
//   RenameNoReplace(from, to)     the same where nothing stands at to; FALSE otherwise
//   Remove(name)                  the name unlinked; FALSE on failure, nothing raised
//   TypeOf(name)                  what stands at the name, links not followed
//   Sync()                        the folder's entries on the disk (after a rename)
//   SyncFileSystem()              everything written to the folder's file system on the disk
// Failures other than Open's and Remove's throw CFileException naming the path and cause.
// A file made by CreateUniqueFile is registered for RemoveTemporaryFiles (TempFiles.h)
// until Rename, RenameNoReplace or Remove takes it away, or the folder is closed.
#ifndef KELTO_PLATFORM_FILESYSTEM_H_
#define KELTO_PLATFORM_FILESYSTEM_H_

#include <string>

#include "Export.h"
#include "File.h"
#include "TempFiles.h"
#include "WinTypes.h"

class KELTO_COMPRESS_API CFolder {
 public:
  enum EntryType { entryNone, entryFile, entryFolder, entryLink, entryOther };

  CFolder();
  CFolder(const CFolder&) = delete;
  CFolder& operator=(const CFolder&) = delete;
  ~CFolder();

  kelto::BOOL Open(const char* pszPath, CFileException* pError = nullptr);
  void Close();
  kelto::BOOL IsOpen() const { return m_hFolder != CFile::hFileNull; }

  // The path of a name inside the folder, for operations that take paths.
  std::string PathOf(const std::string& strName) const;

  // Creates a file whose name is pszPrefix followed by random characters, with O_EXCL and
  // O_NOFOLLOW, so nothing that stands in the folder is replaced or followed, and opens it
  // in file (which must be closed) for reading and writing. nMode is masked by the umask.
  // The file is made and registered with the calling thread's signals blocked, so a handler
  // that calls RemoveTemporaryFiles finds it either not yet made or registered. Returns the
  // new name. CTempFile (TempFile.h) builds the usual life of such a file on it.
  std::string CreateUniqueFile(CFile& file, const char* pszPrefix = kelto::kTempFilePrefix,
                               kelto::UINT nMode = 0600);
  void Rename(const std::string& strFrom, const std::string& strTo);
  // Renames from to to only if nothing stands at to, in one step no other process can come
  // between (renameat2 RENAME_NOREPLACE; a link and an unlink where the file system lacks
  // it). FALSE, with errno EEXIST, when something stands at to; other failures throw.
  kelto::BOOL RenameNoReplace(const std::string& strFrom, const std::string& strTo);
  kelto::BOOL Remove(const std::string& strName);
  // fsync of the folder, so that renames into it survive a power cut. Throws CFileException.
  void Sync();
  // Sends everything written to the file system that holds the folder (syncfs on Linux: the
  // data of every file and every folder's entries, whoever wrote them) to the disk and waits
  // for it: what was written and closed before the call survives a power cut once it
  // returns. One call in place of a flush of each file and each folder, for a job that
  // writes many: it costs one wait, where the files' flushes cost one each. Throws
  // CFileException naming the folder when the system reports a failure to write (Linux
  // reports one since 5.8). On Windows only the folder's own entries: see
  // KeltoSyncReachesClosedFiles.
  void SyncFileSystem();
  // Tells file systems apart: the same number for every folder of one file system (the
  // device it is on). Throws CFileException naming the folder.
  kelto::ULONGLONG GetFileSystemId() const;
  EntryType TypeOf(const std::string& strName) const;
  // The longest name the folder's file system accepts, in bytes.
  kelto::ULONGLONG GetNameMax() const;

  // The descriptor while open, CFile::hFileNull otherwise.
  int m_hFolder;
  std::string m_strPath;
};

// Copies nCount bytes from the current position of source to the current position of
// target (both open), moving both on, through the caller's buffer of nBufferSize bytes.
// Throws CFileException on a failing read or write, and when source ends first.
KELTO_COMPRESS_API void KeltoCopyBytes(CFile& source, CFile& target, kelto::ULONGLONG nCount,
                                       kelto::BYTE* pBuffer, kelto::UINT nBufferSize);
// Copies source from its current position to its end to the current position of target,
// through the caller's buffer; returns the count copied. Throws CFileException.
KELTO_COMPRESS_API kelto::ULONGLONG KeltoCopyToEnd(CFile& source, CFile& target, kelto::BYTE* pBuffer,
                                                   kelto::UINT nBufferSize);
// Gives target the permission bits of source (as a copy that takes the place of source
// should have them). A failure leaves target as it is: nothing is raised.
KELTO_COMPRESS_API void KeltoCopyMode(const CFile& source, CFile& target);
// Cuts or extends an open file to nLength bytes; a view (CFile::Attach) is refused. Throws
// CFileException.
KELTO_COMPRESS_API void KeltoSetLength(CFile& file, kelto::ULONGLONG nLength);

// The folder part of a path: everything before its last "/" ("/" for a name at the root),
// "." when the path has no "/".
KELTO_COMPRESS_API std::string KeltoFolderOf(const std::string& strPath);
// The final component of a path: everything after its last "/".
KELTO_COMPRESS_API std::string KeltoNameOf(const std::string& strPath);
// The path of strName in the folder strFolder as the user named it: the name alone in "."
// (or ""), one "/" between the two otherwise.
KELTO_COMPRESS_API std::string KeltoPathIn(const std::string& strFolder, const std::string& strName);
// Makes the folder strPath and every missing folder above it, as mkdir -p does (mode 0777
// masked by the umask); a folder already there, or a symlink to one, is taken as it is.
// Throws CFileException naming the first path that stands in the way: a file or another
// non-folder (ENOTDIR, "is no folder"), a symlink whose target does not exist (ENOENT, "is a
// symbolic link to <target>, which does not exist"), or one that cannot be made.
KELTO_COMPRESS_API void KeltoMakeFolders(const std::string& strPath);
// How many more descriptors the process may open, up to nEnough: the soft RLIMIT_NOFILE
// less those open now. A job sizes its threads by it, so that a low limit makes it use fewer
// rather than fail.
KELTO_COMPRESS_API unsigned KeltoFreeDescriptors(unsigned nEnough);
// How many bytes of address space the process may still map: the soft RLIMIT_AS less what
// is mapped now, or ~0 when there is no limit. With the size of a thread's stack, a job sizes
// its threads by it, so that a low limit makes it use fewer rather than leave its entries no
// memory.
KELTO_COMPRESS_API kelto::ULONGLONG KeltoFreeAddressSpace();
// The address space a new thread's stack takes.
KELTO_COMPRESS_API kelto::ULONGLONG KeltoThreadStackSize();
// Whether CFolder::SyncFileSystem also sends files already closed to the disk: TRUE on Linux
// (syncfs). FALSE on Windows, whose flush of a whole volume takes administrator rights: a
// caller that counts on it there flushes each file (CFile::Flush) before closing it.
KELTO_COMPRESS_API kelto::BOOL KeltoSyncReachesClosedFiles();
// What stands at the path, links followed (unlike CFolder::TypeOf): entryFile, entryFolder,
// entryOther, or entryNone when nothing does or it cannot be seen.
KELTO_COMPRESS_API CFolder::EntryType KeltoTypeOfPath(const std::string& strPath);
// Why this system would take strName, one path component free of "/" and NUL, for something
// other than one entry of a folder, as "holds ..." or "is ..."; empty when it would not. On
// Windows: a "\" or ":", a trailing dot or space, or a device's name (CON, NUL, COM1...),
// the characters of the ANSI code page walked whole (a 0x5C second byte is no "\"). Always
// empty on POSIX.
KELTO_COMPRESS_API std::string KeltoSystemNameFault(const std::string& strName);

#endif  // KELTO_PLATFORM_FILESYSTEM_H_
