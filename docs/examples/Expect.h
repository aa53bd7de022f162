// Expect.h - how the examples check their own results: each failed expectation is printed, and
// main returns Failures() so that a broken promise fails the example's test.
#ifndef KELTO_DOCS_EXAMPLES_EXPECT_H_
#define KELTO_DOCS_EXAMPLES_EXPECT_H_

#include <cstdio>

namespace kelto_example {

inline int g_nFailures = 0;

// Prints pszWhat when bHolds is false and counts the failure.
inline void Expect(bool bHolds, const char* pszWhat) {
  if (bHolds) return;
  std::fprintf(stderr, "example: expected %s\n", pszWhat);
  ++g_nFailures;
}

// The exit status of the example: 0 when every expectation held, 1 otherwise.
inline int Failures() { return g_nFailures == 0 ? 0 : 1; }

}  // namespace kelto_example

#endif  // KELTO_DOCS_EXAMPLES_EXPECT_H_
