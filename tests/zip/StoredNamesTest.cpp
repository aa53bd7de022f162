// StoredNamesTest.cpp - stored names: unique whatever the tree, derived by the documented
// rule, never a name that a later file bears.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "StoredNames.h"

TEST(StoredNames, DerivedNamesGoBeforeTheLastDotAndNeverCutADotFile) {
  const struct {
    const char* bare;
    unsigned n;
    const char* derived;
  } cases[] = {
      {"README.md", 2, "README~2.md"},
      {"README", 2, "README~2"},
      {"a.tar.gz", 3, "a.tar~3.gz"},
      {".profile", 2, ".profile~2"},
      {".config.json", 2, ".config~2.json"},
      {"name.", 2, "name~2."},
      {"..x", 2, ".~2.x"},
      {"x~2", 2, "x~2~2"},
      {"\xb1\xed.txt", 10, "\xb1\xed~10.txt"},
      {"a\\b", 2, "a\\b~2"},
  };
  for (const auto& c : cases) EXPECT_EQ(kelto::DerivedStoredName(c.bare, c.n), c.derived) << c.bare;
}

TEST(StoredNames, RepeatsTakeTheFirstFreeNumberAndNoNameALaterFileBears) {
  const struct {
    const char* label;
    std::vector<std::string> bare;
    std::vector<std::string> stored;
  } cases[] = {
      {"all distinct", {"a", "b", "c"}, {"a", "b", "c"}},
      {"one repeat", {"README.md", "README.md"}, {"README.md", "README~2.md"}},
      {"three of one", {"x.c", "x.c", "x.c"}, {"x.c", "x~2.c", "x~3.c"}},
      // README~2.md is a later file's own name: the repeat passes over it.
      {"taken later", {"README.md", "README.md", "README~2.md"}, {"README.md", "README~3.md", "README~2.md"}},
      {"taken earlier",
       {"README~2.md", "README.md", "README.md"},
       {"README~2.md", "README.md", "README~3.md"}},
      {"a run taken", {"f", "f~2", "f~3", "f", "f~4", "f"}, {"f", "f~2", "f~3", "f~5", "f~4", "f~6"}},
      // Bytes compare with their case: these are distinct names.
      {"case", {"Makefile", "makefile", "MAKEFILE"}, {"Makefile", "makefile", "MAKEFILE"}},
      {"repeat of a derived form", {"x~2", "x~2", "x", "x"}, {"x~2", "x~2~2", "x", "x~3"}},
      {"interleaved", {"a.h", "b.h", "a.h", "b.h", "a.h"}, {"a.h", "b.h", "a~2.h", "b~2.h", "a~3.h"}},
      {"dot files", {".keep", ".keep"}, {".keep", ".keep~2"}},
      {"none", {}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(kelto::UniqueStoredNames(c.bare), c.stored) << c.label;
}

TEST(StoredNames, ATreeOfSharedNamesStoresEveryFileUnderItsOwnName) {
  // Many files of few bare names, some of which look derived, in a scrambled order.
  const std::vector<std::string> pool = {"index.html", "README", "README~2", "Makefile",
                                         "a~3.b",      "a.b",    ".keep"};
  std::vector<std::string> bare;
  unsigned state = 12345;
  for (int i = 0; i < 5000; ++i) {
    state = state * 1103515245u + 12345u;
    bare.push_back(pool[(state >> 16) % pool.size()]);
  }
  const std::vector<std::string> stored = kelto::UniqueStoredNames(bare);
  ASSERT_EQ(stored.size(), bare.size());
  EXPECT_EQ(std::set<std::string>(stored.begin(), stored.end()).size(), stored.size());
  // The first file of each bare name keeps it.
  std::set<std::string> seen;
  for (std::size_t i = 0; i < bare.size(); ++i) {
    if (seen.insert(bare[i]).second) {
      EXPECT_EQ(stored[i], bare[i]) << i;
    }
  }
}
