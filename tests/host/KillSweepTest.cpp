// KillSweepTest.cpp - SIGKILL at 20 seeded moments of a `pack -f` over an archive and an
// `extract -f` over files: every target is the old file or the whole new one, whatever a
// killed run leaves carries the temporary prefix, and no later run touches it.
#ifdef _WIN32
#include "PosixOnly.h"

TEST(KillSweep, NeedsPosix) { KELTO_POSIX_ONLY("SIGKILL at chosen moments of a run"); }
#else
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <map>
#include <random>
#include <thread>

#include "KeltoRun.h"
#include "kelto/platform/TempFiles.h"

namespace kelto_test {
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::uint32_t kSeed = 20240613;
constexpr int kMoments = 20;

// Files named like temporaries that no run made: a run must leave them as they are.
const char* const kDecoys[] = {".kelto-tmp-Decoy0123456", ".kelto-tmp-x", ".kelto-tmp-decoy0123456.qzr"};

// A file as the sweep compares it cheaply: a run that rewrote, replaced or removed it
// changes one of these.
struct FileMark {
  ino_t inode = 0;
  off_t size = -1;
  long long nModified = -1;  // ns
  bool operator==(const FileMark& other) const {
    return inode == other.inode && size == other.size && nModified == other.nModified;
  }
};

std::map<std::string, FileMark> MarksIn(const std::string& folder) {
  std::map<std::string, FileMark> marks;
  for (const std::string& name : ListFolder(folder)) {
    struct stat st {};
    if (lstat((folder + "/" + name).c_str(), &st) != 0) continue;
    marks[name] = {st.st_ino, st.st_size, st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec};
  }
  return marks;
}

// One sweep: a call that replaces targets (names in folder) with new contents. The folder
// holds the old targets when the sweep begins.
struct Sweep {
  KeltoCall call;
  std::string folder;
  std::vector<std::string> targets;

  std::map<std::string, Bytes> Contents() const {
    std::map<std::string, Bytes> contents;
    for (const std::string& name : targets) contents[name] = ReadWholeFile(folder + "/" + name);
    return contents;
  }
  void Restore(const std::map<std::string, Bytes>& contents) const {
    for (const auto& [name, bytes] : contents) WriteWholeFile(folder + "/" + name, bytes);
  }
  // Every entry of the folder but the targets.
  std::map<std::string, FileMark> Others() const {
    std::map<std::string, FileMark> marks = MarksIn(folder);
    for (const std::string& name : targets) marks.erase(name);
    return marks;
  }
  // An unkilled run, which must succeed; how long it took.
  Clock::duration TimedRun() const {
    const Clock::time_point start = Clock::now();
    KeltoResult result = RunKelto(call);
    EXPECT_EQ(result.status, 0) << result.err;
    return Clock::now() - start;
  }

  void Run() {
    for (const char* decoy : kDecoys) WriteWholeFile(folder + "/" + decoy, std::string("not kelto's own"));
    const std::map<std::string, Bytes> old = Contents();
    const std::map<std::string, FileMark> before = Others();

    // The shorter of two unkilled runs sets the span of the moments; both write the same.
    Clock::duration span = TimedRun();
    const std::map<std::string, Bytes> fresh = Contents();
    Restore(old);
    span = std::min(span, TimedRun());
    ASSERT_EQ(Contents(), fresh);
    for (const auto& [name, bytes] : fresh) ASSERT_NE(bytes, old.at(name)) << name;
    ASSERT_EQ(Others(), before);
    ::testing::Test::RecordProperty(
        "span_ms", static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(span).count()));

    std::mt19937 random(kSeed);
    std::uniform_real_distribution<double> within(0.0, 1.0);
    std::map<std::string, FileMark> expected = before;  // grows by what killed runs leave
    int nKilled = 0;
    for (int i = 0; i < kMoments; ++i) {
      const auto moment =
          std::chrono::duration_cast<Clock::duration>(span * ((i + within(random)) / kMoments));
      SCOPED_TRACE("kill " + std::to_string(i) + " after " +
                   std::to_string(std::chrono::duration_cast<std::chrono::microseconds>(moment).count()) +
                   " us");
      Restore(old);
      const Clock::time_point start = Clock::now();
      KeltoProcess process(call);
      std::this_thread::sleep_until(start + moment);
      process.Signal(SIGKILL);
      if (process.Wait().signal == SIGKILL) ++nKilled;

      for (const auto& [name, bytes] : Contents())
        EXPECT_TRUE(bytes == old.at(name) || bytes == fresh.at(name)) << name << " is neither old nor new";
      const std::map<std::string, FileMark> now = Others();
      for (const auto& [name, mark] : now) {
        if (expected.count(name)) continue;
        EXPECT_EQ(name.rfind(kelto::kTempFilePrefix, 0), 0u)
            << name << " is left without the temporary prefix";
        expected[name] = mark;
      }
      // Earlier leftovers and the decoys as they were.
      EXPECT_EQ(now, expected);
    }
    // Most moments fall inside the run; a sweep whose runs all ended first tested nothing.
    EXPECT_GE(nKilled, kMoments / 2);
    ::testing::Test::RecordProperty("killed", nKilled);
    ::testing::Test::RecordProperty("leftovers", static_cast<int>(expected.size() - before.size()));

    // A normal run afterwards writes its targets whole and leaves every leftover and decoy.
    Restore(old);
    TimedRun();
    EXPECT_EQ(Contents(), fresh);
    EXPECT_EQ(Others(), expected);
    for (const char* decoy : kDecoys)
      EXPECT_EQ(ReadWholeFile(folder + "/" + decoy), ToBytes("not kelto's own"));
  }
};

// Seeded files: text-like ones (for pack), or zeros with seeded bytes every 4 KiB, which
// encode fast enough to make an extract of many MB quickly.
std::vector<std::string> WriteSources(const TempDir& dir, int nFiles, std::size_t nSize, std::uint32_t seed,
                                      bool bSparse) {
  std::vector<std::string> names;
  for (int i = 0; i < nFiles; ++i) {
    names.push_back("f" + std::to_string(i));
    const std::size_t nBytes = nSize + 1000 * i;
    Bytes data = bSparse ? Bytes(nBytes, 0) : SkewedBytes(nBytes, seed + i);
    if (bSparse) {
      std::mt19937 random(seed + i);
      for (std::size_t at = 0; at < nBytes; at += 4096) data[at] = static_cast<std::uint8_t>(random());
    }
    WriteWholeFile(dir.File(names.back()), data);
  }
  return names;
}

}  // namespace

TEST(KillSweep, PackOverAnArchiveLeavesTheOldOrTheWholeNewArchive) {
  TempDir dir;
  WriteWholeFile(dir.File("note"), std::string("the earlier archive's only file"));
  ASSERT_EQ(RunKeltoIn(dir.path(), {"pack", "-q", "x.qzr", "note"}).status, 0);
  std::vector<std::string> args{"pack", "-f", "-q", "-T", "2", "x.qzr"};
  for (const std::string& name : WriteSources(dir, 4, RunSized(1 << 20), kSeed, false)) args.push_back(name);
  Sweep sweep{KeltoCall{args, dir.path(), "", {}}, dir.path(), {"x.qzr"}};
  sweep.Run();
}

TEST(KillSweep, ExtractOverFilesLeavesEachTheOldOrTheWholeNewFile) {
  TempDir data, dest;
  std::vector<std::string> args{"pack", "-q", "-T", "2", "x.qzr"};
  const std::vector<std::string> names = WriteSources(data, 4, RunSized(16 << 20), kSeed + 100, true);
  for (const std::string& name : names) {
    args.push_back(name);
    WriteWholeFile(dest.File(name), "the earlier " + name);
  }
  ASSERT_EQ(RunKeltoIn(data.path(), args).status, 0);
  Sweep sweep{
      KeltoCall{{"extract", "-f", "-q", "-T", "1", "-d", dest.path(), data.File("x.qzr")}, "", "", {}},
      dest.path(), names};
  sweep.Run();
}

}  // namespace kelto_test
#endif
