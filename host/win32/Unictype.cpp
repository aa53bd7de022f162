// Unictype.cpp - <unictype.h> of the Windows build over the table of categories that the
// build machine's libunistring wrote (UnicodeCategories.inc, from MakeCategoryTable.cpp).
#include "unictype.h"

#include <algorithm>
#include <iterator>

namespace {

struct CRange {
  ucs4_t first;
  ucs4_t last;
  uint32_t mask;
};

// Ascending, disjoint ranges; a code point in none is of no category the table holds.
constexpr CRange kRanges[] = {
#include "UnicodeCategories.inc"
};

}  // namespace

bool uc_is_general_category_withtable(ucs4_t uc, uint32_t bitmask) {
  const CRange* pEnd = std::end(kRanges);
  const CRange* p = std::upper_bound(std::begin(kRanges), pEnd, uc,
                                     [](ucs4_t code, const CRange& range) { return code < range.first; });
  if (p == std::begin(kRanges)) return false;
  --p;
  return uc <= p->last && (p->mask & bitmask) != 0;
}
