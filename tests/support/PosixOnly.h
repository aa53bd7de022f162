// PosixOnly.h - skipping, on Windows, the tests of what only POSIX has, or what the Windows
// build does not have yet.
#ifndef KELTO_TESTS_POSIXONLY_H_
#define KELTO_TESTS_POSIXONLY_H_

#include <gtest/gtest.h>

// The first statement of a test that needs what Windows lacks (links, FIFOs, fork and
// signals, resource limits, /proc, /dev/full, interposed system calls): on Windows the test
// is skipped, saying why.
#ifdef _WIN32
#define KELTO_POSIX_ONLY(reason) GTEST_SKIP() << "POSIX only: " << (reason)
#else
#define KELTO_POSIX_ONLY(reason) static_cast<void>(0)
#endif

// The first statement of a test of what the Windows build does not do yet: skipped there,
// saying what is missing.
#ifdef _WIN32
#define KELTO_NOT_YET_ON_WINDOWS(what) GTEST_SKIP() << "not yet on Windows: " << (what)
#else
#define KELTO_NOT_YET_ON_WINDOWS(what) static_cast<void>(0)
#endif

// The first statement of a test of kelto in a UTF-8 locale: kelto.exe's local names are the
// ANSI code page's (a single-byte one under Wine's C locale), which the Windows command-line
// tests cover in code page 936.
#ifdef _WIN32
#define KELTO_UTF8_LOCALE_ONLY() GTEST_SKIP() << "a UTF-8 locale: on Windows names are the ANSI code page's"
#else
#define KELTO_UTF8_LOCALE_ONLY() static_cast<void>(0)
#endif

#endif  // KELTO_TESTS_POSIXONLY_H_
