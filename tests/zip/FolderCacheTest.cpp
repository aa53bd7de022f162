// FolderCacheTest.cpp - the folders of a job's entries opened by many threads at once: each
// thread gets the folder it asked for, made when asked to, while the cache drops and reopens
// folders others still hold.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "FolderCache.h"
#include "TestSupport.h"

namespace kelto_test {
namespace {

using kelto::CFolderCache;

// The folders of a small tree: three levels, the deeper ones shared among many paths, so
// that threads ask for the same levels and for different ones at once.
std::vector<std::string> TreePaths() {
  std::vector<std::string> paths;
  for (int a = 0; a < 3; ++a)
    for (int b = 0; b < 4; ++b)
      for (int c = 0; c < 5; ++c)
        paths.push_back("a" + std::to_string(a) + "/b" + std::to_string(b) + "/c" + std::to_string(c));
  return paths;
}

std::string MarkerOf(const std::string& path) {
  std::string marker = "marker-" + path;
  for (char& ch : marker)
    if (ch == '/') ch = '_';
  return marker;
}

// Threads open the folders of the tree, each in its own order, through a cache that keeps
// fewer folders than there are: every folder handed out must be the one asked for (its
// marker file is in it), and with bCreate every level is made, whoever comes first.
TEST(FolderCache, ThreadsOpeningFoldersAtOnceEachGetTheFolderAskedFor) {
  for (bool bCreate : {false, true}) {
    SCOPED_TRACE(bCreate ? "made" : "there");
    TempDir dir;
    const std::vector<std::string> paths = TreePaths();
    if (!bCreate)
      for (const std::string& path : paths) {
        std::filesystem::create_directories(dir.File(path));
        WriteWholeFile(dir.File(path) + "/" + MarkerOf(path), "x");
      }
    CFolder base;
    ASSERT_TRUE(base.Open(dir.path().c_str()));
    CFolderCache cache(base, 3);
    std::atomic<int> nWrong{0}, nFailed{0};
    std::vector<std::thread> threads;
    for (unsigned nThread = 0; nThread < 8; ++nThread)
      threads.emplace_back([&, nThread] {
        for (std::size_t i = 0; i < 4 * paths.size(); ++i) {
          const std::string& path = paths[(i * (2 * nThread + 1) + nThread) % paths.size()];
          CFileException error;
          std::shared_ptr<CFolder> pFolder = cache.Open(path, bCreate, &error);
          if (!pFolder) {
            ++nFailed;
            continue;
          }
          if (!bCreate && pFolder->TypeOf(MarkerOf(path)) != CFolder::entryFile) ++nWrong;
        }
      });
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(nFailed.load(), 0);
    EXPECT_EQ(nWrong.load(), 0);
    for (const std::string& path : paths) EXPECT_TRUE(std::filesystem::is_directory(dir.File(path))) << path;
  }
}

// A level that cannot be opened fails every thread that asks for a folder below it, and the
// threads waiting for that folder are not left waiting.
TEST(FolderCache, AFolderThatCannotBeOpenedFailsEveryThreadAskingForIt) {
  TempDir dir;
  WriteWholeFile(dir.File("file"), "not a folder");
  CFolder base;
  ASSERT_TRUE(base.Open(dir.path().c_str()));
  CFolderCache cache(base, 4);
  std::atomic<int> nOpened{0};
  std::vector<std::thread> threads;
  for (int nThread = 0; nThread < 8; ++nThread)
    threads.emplace_back([&] {
      for (int i = 0; i < 50; ++i) {
        CFileException error;
        if (cache.Open("file/below", true, &error)) ++nOpened;
      }
    });
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(nOpened.load(), 0);
}

}  // namespace
}  // namespace kelto_test
