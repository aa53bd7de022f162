// JobMemoryTest.cpp - the jobs when one allocation fails, wherever it falls: what leaves a
// job is a CFileException that names the archive (or the entry whose work it was) and what
// was being done, never a bare std::bad_alloc, and no temporary file or descriptor stays.
//
// This program replaces the global operator new: while a failure is armed, the k-th
// allocation from then on throws std::bad_alloc, as a heap that is exhausted at that moment
// would. The jobs run on one thread, so each k falls on the same allocation every run.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <limits>
#include <new>

#include "JobTestSupport.h"
#include "KeltoZip.h"

namespace {

std::atomic<long> g_nFailAt{0};  // 0: no failure armed
std::atomic<long> g_nSeen{0};    // allocations since the failure was armed

void* Allocate(std::size_t nSize) {
  if (g_nFailAt.load(std::memory_order_relaxed) > 0 &&
      g_nSeen.fetch_add(1, std::memory_order_relaxed) + 1 == g_nFailAt.load(std::memory_order_relaxed))
    throw std::bad_alloc();
  if (void* p = std::malloc(nSize != 0 ? nSize : 1)) return p;
  throw std::bad_alloc();
}

void* AllocateOrNull(std::size_t nSize) noexcept {
  try {
    return Allocate(nSize);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

}  // namespace

// Every form that the deletes below free, the library's nothrow ones included (a sanitizer
// would otherwise give those its own).
void* operator new(std::size_t nSize) { return Allocate(nSize); }
void* operator new[](std::size_t nSize) { return Allocate(nSize); }
void* operator new(std::size_t nSize, const std::nothrow_t&) noexcept { return AllocateOrNull(nSize); }
void* operator new[](std::size_t nSize, const std::nothrow_t&) noexcept { return AllocateOrNull(nSize); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace kelto_test {

namespace {

// What one run of a job with the k-th allocation failing came to.
struct Outcome {
  bool bEscaped = false;  // a std::bad_alloc left the job
  bool bFailed = false;
  std::string strFile;    // of the CFileException
  std::string strWhat;
};

Outcome RunFailingAt(long nFailAt, const std::function<void()>& job) {
  Outcome outcome;
  g_nSeen.store(0);
  g_nFailAt.store(nFailAt);
  try {
    job();
  } catch (const CFileException& e) {
    g_nFailAt.store(0);
    outcome.bFailed = true;
    outcome.strFile = e.m_strFileName;
    outcome.strWhat = e.what();
  } catch (const std::bad_alloc&) {
    outcome.bEscaped = true;
  }
  g_nFailAt.store(0);
  return outcome;
}

// The allocations one run of the job makes when none fails.
long AllocationsOf(const std::function<void()>& job) {
  g_nSeen.store(0);
  g_nFailAt.store(std::numeric_limits<long>::max());
  job();
  g_nFailAt.store(0);
  return g_nSeen.load();
}

// The descriptors the process holds open (on Windows the C runtime's, which hold the
// library's handles: msvcrt.dll has 2048).
std::size_t OpenDescriptors() {
  std::size_t n = 0;
#ifdef _WIN32
  for (int fd = 0; fd < 2048; ++fd)
    if (_get_osfhandle(fd) != -1) ++n;
  return n;
#endif
  for (auto it = std::filesystem::directory_iterator("/proc/self/fd"); it != std::filesystem::directory_iterator();
       ++it)
    ++n;
  return n;
}

// Runs the job with each of its allocations failing in turn. Every failure names a file: the
// archive with what the job was doing, or an entry with what its work was (strItemLine, kept
// as the entry's work raised it; none for a job without items); nothing escapes, no temporary
// and no descriptor stays.
void ExpectNamedFailures(const std::function<void()>& job, const std::function<void()>& reset,
                         const std::vector<std::string>& folders, const std::string& strArchiveLine,
                         const std::string& strItemLine) {
  reset();
  const long nAllocations = AllocationsOf(job);
  ASSERT_GT(nAllocations, 0);
  long nArchiveLines = 0, nItemLines = 0;
  for (long k = 1; k <= nAllocations; ++k) {
    SCOPED_TRACE("allocation " + std::to_string(k) + " of " + std::to_string(nAllocations));
    reset();
    const std::size_t nOpen = OpenDescriptors();
    const Outcome outcome = RunFailingAt(k, job);
    EXPECT_EQ(OpenDescriptors(), nOpen) << outcome.strWhat;
    EXPECT_FALSE(outcome.bEscaped) << "a std::bad_alloc left the job";
    if (outcome.bFailed) {
      EXPECT_FALSE(outcome.strFile.empty()) << outcome.strWhat;
    }
    if (outcome.strWhat == strArchiveLine) ++nArchiveLines;
    if (outcome.strWhat == strItemLine) ++nItemLines;
    for (const std::string& folder : folders)
      if (std::filesystem::is_directory(folder)) {
        EXPECT_EQ(TemporaryNames(folder), std::vector<std::string>{});
      }
    if (::testing::Test::HasFailure()) return;
  }
  EXPECT_GT(nArchiveLines, 0) << "no failure named the archive: \"" << strArchiveLine << "\"";
  if (!strItemLine.empty()) {
    EXPECT_GT(nItemLines, 0) << "no failure named the entry: \"" << strItemLine << "\"";
  }
}

struct Sources {
  TempDir dir;
  std::vector<std::string> files;
  Sources() {
    std::filesystem::create_directories(dir.File("tree/sub"));
    for (const char* name : {"a.txt", "tree/b.log", "tree/sub/c.bin"}) {
      WriteWholeFile(dir.File(name), SkewedBytes(3000, 7));
    }
    files = {dir.File("a.txt"), dir.File("tree")};
  }
};

}  // namespace

TEST(JobMemory, APackShortOfMemoryNamesTheArchiveOrTheEntry) {
  for (const bool bTails : {false, true}) {
    SCOPED_TRACE(bTails ? "with tails" : "classic");
    Sources sources;
    CPackJobOptions options;
    options.bTails = bTails;
    options.nLevel = bTails ? CLzssFile::levelFast : CLzssFile::levelClassic;
    const std::vector<std::string> files =
        bTails ? sources.files : std::vector<std::string>{sources.dir.File("a.txt"), sources.dir.File("tree/b.log")};
    const std::string archive = sources.dir.File("x.qzr");
    ExpectNamedFailures([&] { KeltoPackArchive(files, archive, options); },
                        [&] { std::filesystem::remove(archive); }, {sources.dir.path()},
                        archive + ": out of memory while writing it",
                        sources.dir.File("a.txt") + ": out of memory while packing it");
  }
}

TEST(JobMemory, ExtractTestAndListShortOfMemoryNameTheArchiveOrTheEntry) {
  Sources sources;
  CPackJobOptions options;
  options.bTails = true;
  const std::string archive = sources.dir.File("x.qzr");
  KeltoPackArchive(sources.files, archive, options);
  const std::string out = sources.dir.File("out");
  const std::string line = archive + ": out of memory while reading it";
  CArchiveSource source;
  source.strPath = archive;
  auto fresh = [&] {
    // (A folder the job left open cannot be removed on Windows.)
    std::error_code error;
    std::filesystem::remove_all(out, error);
    EXPECT_FALSE(error) << out << ": " << error.message();
    std::filesystem::create_directories(out);
  };
  {
    SCOPED_TRACE("extract");
    ExpectNamedFailures([&] { KeltoExtractArchiveEx(source, out, CExtractJobOptions()); }, fresh,
                        {out, out + "/tree", out + "/tree/sub"}, line, out + "/a.txt: out of memory while restoring it");
  }
  {
    SCOPED_TRACE("test");
    CExtractJobOptions test;
    test.bTestOnly = true;
    ExpectNamedFailures([&] { KeltoExtractArchiveEx(source, std::string(), test); }, [] {}, {sources.dir.path()},
                        line, archive + ": out of memory while decoding it");
  }
  {
    SCOPED_TRACE("list");
    ExpectNamedFailures(
        [&] {
          std::vector<CEntryInfo> entries;
          CExtractReport report;
          KeltoListArchive(source, &entries, &report);
        },
        [] {}, {}, line, std::string());
  }
}

}  // namespace kelto_test
