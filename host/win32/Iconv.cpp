// Iconv.cpp - <iconv.h> and <langinfo.h> of the Windows build over the system's code pages.
//
// A conversion goes one character at a time: the character's bytes in the source code page
// (by its lead byte), to UTF-16 with MB_ERR_INVALID_CHARS, then to the target with no
// best-fit mapping and the default character watched, so that nothing converts to a
// look-alike or a "?".
#define KELTO_NO_GLOBAL_TYPES
#ifndef NOMINMAX
#define NOMINMAX
#endif
#define WIN32_LEAN_AND_MEAN
#include "iconv.h"

#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "langinfo.h"

namespace {

constexpr UINT kUtf8 = CP_UTF8;
constexpr UINT kGb18030 = 54936;

struct CConversion {
  UINT nFrom;
  UINT nTo;
};

// The code page of a character set's name; 0 for none.
UINT CodePageOf(const char* pszName) {
  std::string strName;
  for (const char* p = pszName; *p; ++p)
    if (*p != '-' && *p != '_') strName += static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
  static const struct {
    const char* pszName;
    UINT nCodePage;
  } kNames[] = {
      {"UTF8", kUtf8},   {"GBK", 936},     {"GB2312", 936},    {"EUCCN", 936},   {"GB18030", kGb18030},
      {"SHIFTJIS", 932}, {"SJIS", 932},    {"BIG5", 950},      {"EUCKR", 949},   {"UHC", 949},
      {"LATIN1", 28591}, {"ASCII", 20127}, {"USASCII", 20127}, {"KOI8R", 20866}, {"ANSIX3.41968", 20127},
  };
  for (const auto& name : kNames)
    if (strName == name.pszName) return name.nCodePage;
  unsigned nNumber = 0;
  for (const char* pszPrefix : {"CP", "WINDOWS", "IBM", "ISO8859"}) {
    const std::size_t nPrefix = std::strlen(pszPrefix);
    if (strName.compare(0, nPrefix, pszPrefix) != 0 || strName.size() == nPrefix) continue;
    char* pEnd = nullptr;
    nNumber = static_cast<unsigned>(std::strtoul(strName.c_str() + nPrefix, &pEnd, 10));
    if (*pEnd != '\0') return 0;
    if (std::strcmp(pszPrefix, "ISO8859") == 0) nNumber = nNumber >= 1 && nNumber <= 15 ? 28590 + nNumber : 0;
    break;
  }
  return nNumber != 0 && (nNumber == kUtf8 || IsValidCodePage(nNumber)) ? nNumber : 0;
}

// The bytes of the character at p (nLeft of them) in code page nCodePage, by its lead byte;
// more than nLeft when the input ends inside it.
std::size_t CharacterLength(UINT nCodePage, const unsigned char* p, std::size_t nLeft) {
  const unsigned char c = p[0];
  if (nCodePage == kUtf8) return c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
  if (nCodePage == kGb18030) {
    if (c < 0x81 || c == 0xFF) return 1;
    if (nLeft < 2) return 2;
    return p[1] >= 0x30 && p[1] <= 0x39 ? 4 : 2;
  }
  return IsDBCSLeadByteEx(nCodePage, c) ? 2 : 1;
}

// The character's bytes in the target, into *pstrOut; false when it has none there, or only
// an approximate one.
bool ToTarget(UINT nTo, const wchar_t* pWide, int nWide, std::string* pstrOut) {
  // UTF-8 and GB18030 hold every character and take no default-character flag.
  const bool bWhole = nTo == kUtf8 || nTo == kGb18030;
  const DWORD dwFlags = nTo == kUtf8 ? WC_ERR_INVALID_CHARS : bWhole ? 0 : WC_NO_BEST_FIT_CHARS;
  BOOL bDefaulted = FALSE;
  char buffer[16];
  const int nBytes = WideCharToMultiByte(nTo, dwFlags, pWide, nWide, buffer, sizeof buffer, nullptr,
                                         bWhole ? nullptr : &bDefaulted);
  if (nBytes <= 0 || bDefaulted) return false;
  pstrOut->assign(buffer, static_cast<std::size_t>(nBytes));
  return true;
}

}  // namespace

iconv_t iconv_open(const char* pszTo, const char* pszFrom) {
  const UINT nTo = CodePageOf(pszTo);
  const UINT nFrom = CodePageOf(pszFrom);
  if (nTo == 0 || nFrom == 0) {
    errno = EINVAL;
    return reinterpret_cast<iconv_t>(-1);
  }
  return new CConversion{nFrom, nTo};
}

std::size_t iconv(iconv_t cd, char** ppIn, std::size_t* pnInLeft, char** ppOut, std::size_t* pnOutLeft) {
  const auto* pConversion = static_cast<const CConversion*>(cd);
  if (ppIn == nullptr || *ppIn == nullptr) return 0;
  while (*pnInLeft != 0) {
    const auto* p = reinterpret_cast<const unsigned char*>(*ppIn);
    const std::size_t nLength = CharacterLength(pConversion->nFrom, p, *pnInLeft);
    if (nLength > *pnInLeft) {
      errno = EINVAL;
      return static_cast<std::size_t>(-1);
    }
    wchar_t wide[4];
    const int nWide = MultiByteToWideChar(pConversion->nFrom, MB_ERR_INVALID_CHARS, *ppIn,
                                          static_cast<int>(nLength), wide, 4);
    std::string strOut;
    if (nWide <= 0 || !ToTarget(pConversion->nTo, wide, nWide, &strOut)) {
      errno = EILSEQ;
      return static_cast<std::size_t>(-1);
    }
    if (strOut.size() > *pnOutLeft) {
      errno = E2BIG;
      return static_cast<std::size_t>(-1);
    }
    std::memcpy(*ppOut, strOut.data(), strOut.size());
    *ppOut += strOut.size();
    *pnOutLeft -= strOut.size();
    *ppIn += nLength;
    *pnInLeft -= nLength;
  }
  return 0;
}

int iconv_close(iconv_t cd) {
  delete static_cast<CConversion*>(cd);
  return 0;
}

char* nl_langinfo(int nItem) {
  static char szCodeset[16];
  static char szNone[1];
  if (nItem != CODESET) return szNone;
  std::snprintf(szCodeset, sizeof szCodeset, "CP%u", GetACP());
  return szCodeset;
}
