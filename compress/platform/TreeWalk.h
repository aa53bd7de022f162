// TreeWalk.h - folder trees through descriptors: the walk that lists a tree for packing, and
// what restoring one needs: folder levels made below a folder, files opened in one, a
// restored file's time and permission bits.
//
// Every step acts on a name inside an open folder (openat, fstatat, mkdirat), so a symlink
// met below the starting folder is never followed, whatever stands in the tree: the walk
// reports it, and the openers refuse it.
//
// The contract:
//   WalkTree(folder, onItem, pError)   each item below the folder, in a fixed order; FALSE
//                                      and *pError filled when the folder cannot be opened
//   OpenFolderBelow(base, path, ...)   the folder at a relative path below base, each level
//                                      opened (and with bCreate made) without following links
//   OpenFileIn(folder, name, file)     a regular file of the folder, open for reading (and
//                                      its status, taken as it was opened)
//   IsReadableIn(folder, name)         whether the file of the folder could be opened to read
//   SetModifiedTime(file, ns)          the open file's modification time
//   SetPermissions(file, mode)         the open file's permission bits, without set-id bits
//   FileStatusOf(file)                 an open file's size, time and permission bits
// The openers return FALSE on failure, with *pError filled when given; the setters throw
// CFileException naming the file.
#ifndef KELTO_PLATFORM_TREEWALK_H_
#define KELTO_PLATFORM_TREEWALK_H_

#include <functional>
#include <string>

#include "Export.h"
#include "File.h"
#include "FileSystem.h"
#include "WinTypes.h"

namespace kelto {

// What stands at a place of the tree.
enum class TreeItemKind {
  kFile,    // a regular file
  kFolder,  // a folder below which nothing is stored: no file, no folder
  kLink,    // a symbolic link, never followed
  kDevice,  // a character or block device
  kSocket,
  kFifo,
  kUnreadable,  // a folder that could not be opened or listed, or an entry that vanished
};

// One item of a walk.
struct CTreeItem {
  TreeItemKind kind = TreeItemKind::kFile;
  // Relative to the walked folder, "/" between components, the names' bytes as the file
  // system holds them; empty for the walked folder itself.
  std::string strPath;
  ULONGLONG nSize = 0;       // a file's size
  long long llModified = 0;  // modification time, nanoseconds since 1970-01-01 00:00 UTC
  UINT nMode = 0;            // permission bits: the mode's low 12 bits
  int nErrno = 0;            // kUnreadable: the system's error
};

// Walks the tree below the folder at pszFolder (a symlink there, named by the caller, is
// followed; none below it is), calling onItem once for each item. Each folder's entries go
// in the byte order of their names, depth first: a file, a link, a device, a socket or a
// FIFO as it comes; a folder as what lies below it, followed by the folder itself as kFolder
// when no file and no kFolder came from below it (so an empty tree gives the walked folder
// itself, path ""). A folder that cannot be opened or read (no permission, too many
// open descriptors, a folder that is its own ancestor) is kUnreadable and its parent goes
// on; so is an entry that vanished while it was listed (ENOENT). The walk holds one
// descriptor per level. An exception from onItem ends the walk and passes on; nothing is
// left open. FALSE, with *pError filled when given, when the folder itself cannot be opened
// or listed.
KELTO_COMPRESS_API BOOL WalkTree(const char* pszFolder, const std::function<void(const CTreeItem&)>& onItem,
                                 CFileException* pError = nullptr);

// Opens in folder the folder at strPath below base: its components, "/" between them, are
// taken one by one, each opened relative to the one before with O_NOFOLLOW, so a symlink at
// any level fails the call (ENOTDIR), as a file there does. With bCreate, a missing
// level is made first (mode 0777 less the umask). An empty path, or one with an empty, "."
// or ".." component, is refused (EINVAL): the folder is always below base. folder's path is
// base's joined with strPath. FALSE, with *pError naming the level at fault, on failure;
// folder is then closed.
KELTO_COMPRESS_API BOOL OpenFolderBelow(const CFolder& base, const std::string& strPath, CFolder& folder,
                                        bool bCreate, CFileException* pError = nullptr);

// Opens the regular file strName of folder for reading into file (which must be closed): a
// symlink there is not followed (ELOOP), and a FIFO, device or socket is refused (EINVAL)
// without waiting for a writer, as is a folder (EISDIR). FALSE, with *pError filled when
// given, on failure.
KELTO_COMPRESS_API BOOL OpenFileIn(const CFolder& folder, const std::string& strName, CFile& file,
                                   CFileException* pError = nullptr);
// The same, and the file's status as FileStatusOf gives it, from the check made as it was
// opened (no second look at the file).
KELTO_COMPRESS_API BOOL OpenFileIn(const CFolder& folder, const std::string& strName, CFile& file,
                                   CTreeItem* pStatus, CFileException* pError);

// Whether the process may open strName of folder for reading, asked of the system without
// opening it (faccessat with the effective ids; a symlink there is judged itself, not
// followed): one call where opening and closing take three, for a job that checks many
// files before it begins. FALSE, with *pError filled when given (EACCES, ENOENT, ...), when
// it may not. What stands there may change before it is opened: OpenFileIn still checks.
KELTO_COMPRESS_API BOOL IsReadableIn(const CFolder& folder, const std::string& strName,
                                     CFileException* pError = nullptr);

// Sets an open file's modification time (nanoseconds since 1970-01-01 00:00 UTC); its access
// time is left as it is. Throws CFileException naming the file.
KELTO_COMPRESS_API void SetModifiedTime(CFile& file, long long llModified);

// Sets an open file's permission bits to nMode's rwx and sticky bits; set-user-id and
// set-group-id are never set. The umask does not apply. Throws CFileException naming the file.
KELTO_COMPRESS_API void SetPermissions(CFile& file, UINT nMode);

// What stands behind an open file, as a walk reports it (strPath empty): its kind, its size
// (of a regular file), modification time and permission bits, taken now. Throws
// CFileException naming the file.
KELTO_COMPRESS_API CTreeItem FileStatusOf(const CFile& file);

}  // namespace kelto

#endif  // KELTO_PLATFORM_TREEWALK_H_
