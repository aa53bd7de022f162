// MakeCategoryTable.cpp - a program of the build machine: writes the table of Unicode
// categories that the Windows build of kelto answers uc_is_general_category_withtable from
// (Unictype.cpp), as the build machine's libunistring gives them.
//
// Each row is a range of code points of one category among those the table holds, in
// ascending order: { first, last, mask }.
#include <unictype.h>
#include <unistring/version.h>

#include <cstdint>
#include <cstdio>

int main() {
  // The categories of <unictype.h> of the Windows build, in its order of mask bits.
  const uint32_t kHeld[] = {UC_CATEGORY_MASK_Cc, UC_CATEGORY_MASK_Cf, UC_CATEGORY_MASK_Zl, UC_CATEGORY_MASK_Zp};
  auto maskOf = [&](ucs4_t uc) -> unsigned {
    for (unsigned i = 0; i < sizeof kHeld / sizeof kHeld[0]; ++i)
      if (uc_is_general_category_withtable(uc, kHeld[i])) return 1u << i;
    return 0;
  };
  std::printf("// Written by MakeCategoryTable from libunistring %d.%d: { first, last, mask }.\n",
              _LIBUNISTRING_VERSION >> 16, (_LIBUNISTRING_VERSION >> 8) & 0xff);
  const ucs4_t kEnd = 0x110000;
  for (ucs4_t uc = 0; uc < kEnd;) {
    const unsigned nMask = maskOf(uc);
    ucs4_t last = uc;
    while (last + 1 < kEnd && maskOf(last + 1) == nMask) ++last;
    if (nMask != 0) std::printf("{0x%04X, 0x%04X, %u},\n", static_cast<unsigned>(uc), static_cast<unsigned>(last), nMask);
    uc = last + 1;
  }
  return std::ferror(stdout) ? 1 : 0;
}
