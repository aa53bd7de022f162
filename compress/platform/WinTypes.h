// WinTypes.h - the fixed-width Windows types that the stream family and its files use.
//
// DWORD and LONG are 32 bits on every platform: every length and offset in a stream
// or archive file is a 32-bit little-endian field, and on LP64 Linux `unsigned long`
// would silently widen them to 64 bits.
//
// The types live in namespace kelto, and the public headers name them as kelto::DWORD and
// so on. They are also brought into the global namespace, where the interface has always
// had them, unless KELTO_NO_GLOBAL_TYPES is defined before the first Kelto header: a
// translation unit that has its own BOOL or BYTE (X11's Xmd.h has
// `typedef unsigned char BOOL;`) defines it and writes kelto::BOOL where it means ours.
#ifndef KELTO_PLATFORM_WINTYPES_H_
#define KELTO_PLATFORM_WINTYPES_H_

#include <cstdint>

namespace kelto {

using BOOL = int;
using BYTE = std::uint8_t;
using UINT = std::uint32_t;
using DWORD = std::uint32_t;
using LONG = std::int32_t;
using ULONGLONG = std::uint64_t;

static_assert(sizeof(DWORD) == 4, "DWORD must be 32 bits");
static_assert(sizeof(LONG) == 4, "LONG must be 32 bits");
static_assert(sizeof(UINT) == 4, "UINT must be 32 bits");

}  // namespace kelto

#ifndef KELTO_NO_GLOBAL_TYPES
using kelto::BOOL;
using kelto::BYTE;
using kelto::DWORD;
using kelto::LONG;
using kelto::UINT;
using kelto::ULONGLONG;
#endif

// Macros, as terminal libraries define them too; the guards keep both definitions equal.
#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

#endif  // KELTO_PLATFORM_WINTYPES_H_
