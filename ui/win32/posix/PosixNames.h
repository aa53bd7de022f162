// PosixNames.h - the few POSIX calls of the windowing stand-in and the commands that the
// MinGW-w64 C runtime lacks, for the Windows build (included before every source of KeltoUi
// and KeltoZip there; this folder is also where <fnmatch.h> is found).
//
// The stand-in's dialogs never run on Windows (no terminal front end), so these only need
// to keep their POSIX meaning for names of the ANSI code page: lstat is stat (the runtime
// sees no links), fnmatch knows "*" and "?" and FNM_PERIOD.
#ifndef KELTO_UI_WIN32_POSIX_POSIXNAMES_H_
#define KELTO_UI_WIN32_POSIX_POSIXNAMES_H_

#ifdef __cplusplus
#include <sys/stat.h>

#define FNM_NOMATCH 1
#define FNM_PERIOD 0x04

inline int lstat(const char* pszPath, struct stat* pStat) { return stat(pszPath, pStat); }

// 0 when pszName matches pszPattern: "*" any run of bytes, "?" any one byte, the rest
// themselves; with FNM_PERIOD a leading "." is matched only by a "." of the pattern.
inline int fnmatch(const char* pszPattern, const char* pszName, int nFlags) {
  if ((nFlags & FNM_PERIOD) != 0 && pszName[0] == '.' && pszPattern[0] != '.') return FNM_NOMATCH;
  const char* pStar = nullptr;  // the last "*" seen, and where its run of bytes ends
  const char* pResume = nullptr;
  while (*pszName != '\0') {
    if (*pszPattern == '*') {
      pStar = pszPattern++;
      pResume = pszName;
    } else if (*pszPattern == '?' || *pszPattern == *pszName) {
      ++pszPattern;
      ++pszName;
    } else if (pStar != nullptr) {
      pszPattern = pStar + 1;
      pszName = ++pResume;
    } else {
      return FNM_NOMATCH;
    }
  }
  while (*pszPattern == '*') ++pszPattern;
  return *pszPattern == '\0' ? 0 : FNM_NOMATCH;
}
#endif

#endif  // KELTO_UI_WIN32_POSIX_POSIXNAMES_H_
