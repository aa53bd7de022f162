// NamingMemoryTest.cpp - an item's work that runs out of memory is reported naming the item
// and what was being done, also when no memory at all is left to make the report (under an
// address-space limit the other threads take whatever the failing item gave back).
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <new>
#include <string>

#include "JobSupport.h"

namespace {

// While set, every operator new of the program fails.
std::atomic<bool> g_bNoMemory{false};

}  // namespace

// The program's own operator new and delete, over malloc and free, which GCC takes for a
// mismatch.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
void* operator new(std::size_t nSize) {
  if (g_bNoMemory) throw std::bad_alloc();
  if (void* p = std::malloc(nSize != 0 ? nSize : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace kelto_test {

TEST(NamingMemory, TheItemIsNamedWhenNoMemoryIsLeftForTheReport) {
  const struct {
    const char* item;
    const char* doing;
    bool bNoMemoryLeft;
  } cases[] = {
      {"f7", "packing it", false},
      {"f7", "packing it", true},
      {"a-name-longer-than-any-short-string-buffer/with/a/path.txt", "restoring it", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.item) + (c.bNoMemoryLeft ? ", no memory left" : ""));
    std::string strWhat;
    int nErrno = 0;
    bool bBare = false;
    try {
      kelto::NamingMemory(c.item, c.doing, [&] {
        g_bNoMemory = c.bNoMemoryLeft;
        throw std::bad_alloc();
      });
    } catch (const CFileException& e) {
      g_bNoMemory = false;
      strWhat = e.what();
      nErrno = e.m_lOsError;
    } catch (const std::bad_alloc&) {
      g_bNoMemory = false;
      bBare = true;
    }
    EXPECT_FALSE(bBare) << "the report itself ran out of memory";
    EXPECT_EQ(strWhat, std::string(c.item) + ": out of memory while " + c.doing);
    EXPECT_EQ(nErrno, ENOMEM);
  }
}

}  // namespace kelto_test
