// langinfo.h - the character set of the locale, for the Windows build of kelto: the ANSI code
// page, in which the program's arguments and the file calls' names come (Iconv.cpp).
#ifndef KELTO_HOST_WIN32_POSIX_LANGINFO_H_
#define KELTO_HOST_WIN32_POSIX_LANGINFO_H_

#define CODESET 14

// For CODESET, "CP" and the ANSI code page's number ("CP936"); "" for anything else.
char* nl_langinfo(int nItem);

#endif  // KELTO_HOST_WIN32_POSIX_LANGINFO_H_
