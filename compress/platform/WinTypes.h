// WinTypes.h - the fixed-width Windows types that the stream family and its files use.
//
// DWORD and LONG are 32 bits on every platform: every length and offset in a stream
// or archive file is a 32-bit little-endian field, and on LP64 Linux `unsigned long`
// would silently widen them to 64 bits.
#ifndef KELTO_PLATFORM_WINTYPES_H_
#define KELTO_PLATFORM_WINTYPES_H_

#include <cstdint>

using BOOL = int;
using BYTE = std::uint8_t;
using UINT = std::uint32_t;
using DWORD = std::uint32_t;
using LONG = std::int32_t;
using ULONGLONG = std::uint64_t;

static_assert(sizeof(DWORD) == 4, "DWORD must be 32 bits");
static_assert(sizeof(LONG) == 4, "LONG must be 32 bits");
static_assert(sizeof(UINT) == 4, "UINT must be 32 bits");

// Macros, as terminal libraries define them too; the guards keep both definitions equal.
#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

// Little-endian 32-bit fields of the file formats, written and read byte by byte.
inline void EncodeFixed32(BYTE* pDst, DWORD dwValue) {
  pDst[0] = static_cast<BYTE>(dwValue);
  pDst[1] = static_cast<BYTE>(dwValue >> 8);
  pDst[2] = static_cast<BYTE>(dwValue >> 16);
  pDst[3] = static_cast<BYTE>(dwValue >> 24);
}

inline DWORD DecodeFixed32(const BYTE* pSrc) {
  return static_cast<DWORD>(pSrc[0]) | (static_cast<DWORD>(pSrc[1]) << 8) |
         (static_cast<DWORD>(pSrc[2]) << 16) | (static_cast<DWORD>(pSrc[3]) << 24);
}

#endif  // KELTO_PLATFORM_WINTYPES_H_
