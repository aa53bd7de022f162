// unictype.h - the Unicode categories of the Windows build of kelto: the part of
// libunistring's <unictype.h> that listings and messages use (Report.cpp), answered from a
// table that the build machine's libunistring writes (MakeCategoryTable.cpp, Unictype.cpp).
#ifndef KELTO_HOST_WIN32_POSIX_UNICTYPE_H_
#define KELTO_HOST_WIN32_POSIX_UNICTYPE_H_

#include <cstdint>

typedef uint32_t ucs4_t;

// The categories the table holds; other masks of libunistring are not defined here, so that a
// test of one fails to compile rather than answer wrongly.
#define UC_CATEGORY_MASK_Cc 0x1u
#define UC_CATEGORY_MASK_Cf 0x2u
#define UC_CATEGORY_MASK_Zl 0x4u
#define UC_CATEGORY_MASK_Zp 0x8u

// Whether uc is of one of the categories of bitmask.
bool uc_is_general_category_withtable(ucs4_t uc, uint32_t bitmask);

#endif  // KELTO_HOST_WIN32_POSIX_UNICTYPE_H_
