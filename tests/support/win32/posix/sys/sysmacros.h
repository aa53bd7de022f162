// sys/sysmacros.h - for the Windows build of the tests: device numbers, which only the POSIX
// tests that make devices use (they skip on Windows first, KELTO_POSIX_ONLY).
#ifndef KELTO_TESTS_WIN32_SYS_SYSMACROS_H_
#define KELTO_TESTS_WIN32_SYS_SYSMACROS_H_

#define makedev(major, minor) ((static_cast<unsigned>(major) << 8) | static_cast<unsigned>(minor))

#endif  // KELTO_TESTS_WIN32_SYS_SYSMACROS_H_
