// iconv.h - the conversions of entry names between character sets, for the Windows build of
// kelto: iconv_open, iconv and iconv_close over MultiByteToWideChar and WideCharToMultiByte
// (Iconv.cpp).
//
// A character set is a Windows code page: "CP936", "cp1252", "WINDOWS-1252", "UTF-8", or a
// common name of one ("GBK", "GB2312", "SHIFT_JIS", "BIG5", "EUC-KR", "LATIN1", "ASCII"...).
// Each character converts whole or not at all: one with no counterpart in the target, or one
// the target would only approximate, stops the conversion at it (EILSEQ), never replaced.
#ifndef KELTO_HOST_WIN32_POSIX_ICONV_H_
#define KELTO_HOST_WIN32_POSIX_ICONV_H_

#include <cstddef>

typedef void* iconv_t;

// (iconv_t)-1 with errno EINVAL when either set is no code page of this system.
iconv_t iconv_open(const char* pszTo, const char* pszFrom);
// As POSIX has it: converts from *ppIn, moving both buffers on; (size_t)-1 with errno E2BIG
// (the output is full), EILSEQ (a character that does not convert) or EINVAL (the input ends
// inside a character). A null ppIn resets: nothing is held between calls.
std::size_t iconv(iconv_t cd, char** ppIn, std::size_t* pnInLeft, char** ppOut, std::size_t* pnOutLeft);
int iconv_close(iconv_t cd);

#endif  // KELTO_HOST_WIN32_POSIX_ICONV_H_
