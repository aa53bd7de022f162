// Win32Calls.h - what the Win32 platform files share around system calls (internal).
//
// Descriptors are the C runtime's (msvcrt.dll, one table for every module of the process):
// each handle this layer opens is wrapped by _open_osfhandle, HandleOf gives it back.
// A failing call's GetLastError code becomes a CFileException whose cause fits the code,
// whose m_lOsError is the errno value of the same failure (the currency of every caller and
// of the fault plans), and whose description is the system's own text for the code.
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

// True for a handle of a file on a disk: one with a position, which views read at offsets.
// Pipes, consoles and devices are read strictly forward.
bool IsDiskFile(HANDLE h) noexcept;

// True when a character of the ANSI code page's bytes ends at strPath's end and is "/" or
// "\": the second byte of a double-byte character is no separator.
bool EndsWithSeparator(const std::string& strPath) noexcept;

}  // namespace win32
}  // namespace kelto

#endif  // KELTO_PLATFORM_WIN32_WIN32CALLS_H_
