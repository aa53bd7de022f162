// SysCalls.h - what File.cpp and FileSystem.cpp share around system calls (internal).
#ifndef KELTO_PLATFORM_SYSCALLS_H_
#define KELTO_PLATFORM_SYSCALLS_H_

#include <string>

struct stat;

namespace kelto {

// Throws the CFileException of an errno value, naming strPath.
[[noreturn]] void ThrowErrno(int nErrno, const std::string& strPath);

// fstat of hFile, a fault point of kind kStat: -1 with errno set on failure.
int StatDescriptor(int hFile, struct stat* pStat);

// open(2) of an existing pszPath, O_RDONLY or O_WRONLY, blocking as a command-line tool's
// open does (a FIFO waits for its other end), retried when a signal interrupts it; a fault
// point of kind kOpen. The descriptor, or -1 with errno set.
int OpenWaiting(const char* pszPath, int nAccess);

// fsync of hFile (a fault point of kind kFsync), retried when a signal interrupts it. EINVAL
// is no error: a pipe, a FIFO, a terminal or a file system that keeps nothing to sync.
// Throws naming strPath.
void SyncDescriptor(int hFile, const std::string& strPath);

}  // namespace kelto

#endif  // KELTO_PLATFORM_SYSCALLS_H_
