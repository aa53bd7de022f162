// UnicodeCategoriesTest.cpp - the categories kelto.exe escapes names by (<unictype.h> of the
// Windows build, a table the build machine's libunistring wrote): controls, format controls
// and the two separators, at the edges of their ranges, and the characters beside them that
// are shown as they are.
#include <gtest/gtest.h>
#include <unictype.h>

#include <cstdint>

namespace kelto_test {

TEST(UnicodeCategories, TheEscapedCategoriesAndNoOthers) {
  const struct {
    ucs4_t uc;
    uint32_t mask;  // its category among those held; 0 for none of them
  } cases[] = {
      {0x0000, UC_CATEGORY_MASK_Cc},    {0x001F, UC_CATEGORY_MASK_Cc},    {0x0020, 0},
      {'A', 0},                         {0x007E, 0},                      {0x007F, UC_CATEGORY_MASK_Cc},
      {0x0085, UC_CATEGORY_MASK_Cc},    {0x009F, UC_CATEGORY_MASK_Cc},    {0x00A0, 0},
      {0x00AD, UC_CATEGORY_MASK_Cf},    {0x200B, UC_CATEGORY_MASK_Cf},    {0x200F, UC_CATEGORY_MASK_Cf},
      {0x2010, 0},                      {0x2028, UC_CATEGORY_MASK_Zl},    {0x2029, UC_CATEGORY_MASK_Zp},
      {0x202E, UC_CATEGORY_MASK_Cf},    {0x2066, UC_CATEGORY_MASK_Cf},    {0x3000, 0},
      {0x62A5, 0},                      {0xFEFF, UC_CATEGORY_MASK_Cf},    {0xFFFD, 0},
      {0xE0001, UC_CATEGORY_MASK_Cf},   {0xE007F, UC_CATEGORY_MASK_Cf},   {0x10FFFF, 0},
  };
  const uint32_t masks[] = {UC_CATEGORY_MASK_Cc, UC_CATEGORY_MASK_Cf, UC_CATEGORY_MASK_Zl, UC_CATEGORY_MASK_Zp};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uc);
    for (uint32_t mask : masks) EXPECT_EQ(uc_is_general_category_withtable(c.uc, mask), mask == c.mask) << mask;
    EXPECT_EQ(uc_is_general_category_withtable(c.uc, UC_CATEGORY_MASK_Cc | UC_CATEGORY_MASK_Cf |
                                                         UC_CATEGORY_MASK_Zl | UC_CATEGORY_MASK_Zp),
              c.mask != 0);
  }
}

}  // namespace kelto_test
