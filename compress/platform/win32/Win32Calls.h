// Win32Calls.h - what the Win32 platform files share around system calls (internal).
//
// Paths are the ANSI code page's bytes, as callers and archives give them; every call takes
// them as Win32's W calls do, through WidePath, so that no path is cut at MAX_PATH.
// Descriptors are the C runtime's (msvcrt.dll, one table for every module of the process):
// each handle this layer opens is wrapped by _open_osfhandle, HandleOf gives it back.
// A failing call's GetLastError code becomes a CFileException whose cause fits the code and
// whose m_lOsError is the errno value of the same failure (the currency of every caller and
// of the fault plans); where the errno says less than the code, the description is the
// system's own text for it.
#ifndef KELTO_PLATFORM_WIN32_WIN32CALLS_H_
#define KELTO_PLATFORM_WIN32_WIN32CALLS_H_

#ifndef KELTO_NO_GLOBAL_TYPES
#error "the Win32 platform files define KELTO_NO_GLOBAL_TYPES: <windows.h> has its own DWORD and LONG"
#endif

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <string>

#include "../File.h"
#include "../FileSystem.h"

namespace kelto {
namespace win32 {

// The handle of a descriptor; INVALID_HANDLE_VALUE for one that is not open.
HANDLE HandleOf(int hFile) noexcept;
// A descriptor for h, which it then owns; -1 with errno EMFILE when the table is full (h is
// then closed).
int DescriptorFor(HANDLE h, bool bReadOnly) noexcept;

// The errno value that fits a GetLastError code.
int ErrnoOf(::DWORD dwError) noexcept;
// The exception of a GetLastError code, naming strPath.
CFileException ExceptionOf(::DWORD dwError, const std::string& strPath);
[[noreturn]] void ThrowLastError(::DWORD dwError, const std::string& strPath);

// The wide path Win32's W calls take for a path of the ANSI code page's bytes (the code
// page of the file calls, AreFileApisANSI), as the A calls convert it; a path too long for
// MAX_PATH is made absolute and given the "\\?\" prefix, which lifts that limit. FALSE,
// with GetLastError ERROR_NO_UNICODE_TRANSLATION, for bytes that are no characters of the
// code page: converted, they would name another file. With bAbsolute the path is always
// made absolute (GetFullPathNameW).
bool WidePath(const std::string& strPath, std::wstring& wstrPath, bool bAbsolute = false);

// Tells the temporary-file table the full path of the folder of descriptor hFolder, which
// it deletes by; temp::ReleaseFolder forgets it. Without it, files made there are not
// registered.
void RememberFolder(int hFolder, const std::wstring& wstrFullPath) noexcept;

// True for a handle without a position, read and written strictly forward: a pipe, a
// console. Files on a disk and devices that keep a position (the null device) are read at
// offsets.
bool IsForwardOnly(HANDLE h) noexcept;

// True when a character of the ANSI code page's bytes ends at strPath's end and is "/" or
// "\": the second byte of a double-byte character is no separator.
bool EndsWithSeparator(const std::string& strPath) noexcept;

// The existing file at strPath opened with dwAccess (GENERIC_READ or GENERIC_WRITE), shared as
// POSIX files are, nothing created or truncated, as a command-line tool opens its operands: a
// named pipe whose instances are all taken waits for a free one, as a FIFO waits for its
// other end; a folder is refused (EISDIR). A fault point of kind kOpen. Its descriptor, or -1
// with errno set and *pError filled when given.
int OpenExisting(const std::string& strPath, ::DWORD dwAccess, CFileException* pError);

// True when strName names one entry of a folder, and that entry alone: no "/", "\" or ":",
// not "..", no trailing dot or space (which Win32 drops, naming another entry), no device's
// name (CON, NUL, COM1...); double-byte characters are walked whole. The folder itself, ".",
// is an entry only where bFolderItself allows it.
bool IsEntryName(const std::string& strName, bool bFolderItself);

// Makes folder (closed first) hold the folder handle h, which it then owns, at strPath: its
// descriptor, and its full path for the temporary-file table. Throws naming strPath when the
// descriptor table is full (h is then closed).
void AdoptFolder(CFolder& folder, HANDLE h, const std::string& strPath);

}  // namespace win32
}  // namespace kelto

#endif  // KELTO_PLATFORM_WIN32_WIN32CALLS_H_
