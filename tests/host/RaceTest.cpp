// RaceTest.cpp - 8 runs at once on one name: packs to one archive end with one whole
// archive of the 8, and extracts into one folder never mix two runs' bytes in a file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>

#include "KeltoRun.h"

namespace kelto_test {

namespace {

constexpr int kRuns = 8;
// Rounds of each race: the order in which the runs finish differs from round to round.
constexpr int kRounds = 3;


// Starts every call at once and waits for all.
std::vector<KeltoResult> RunAtOnce(const std::vector<KeltoCall>& calls) {
  std::vector<std::unique_ptr<KeltoProcess>> processes;
  for (const KeltoCall& call : calls) processes.push_back(std::make_unique<KeltoProcess>(call));
  std::vector<KeltoResult> results;
  for (auto& process : processes) results.push_back(process->Wait());
  return results;
}

// kRuns source folders, each with the same names holding contents of its own.
struct Sources {
  TempDir dir;
  std::vector<std::string> names;
  Sources(const std::vector<std::string>& fileNames, std::size_t nSize) : names(fileNames) {
    for (int k = 0; k < kRuns; ++k) {
      EXPECT_EQ(mkdir(Folder(k).c_str(), 0700), 0);
      for (std::size_t j = 0; j < names.size(); ++j)
        WriteWholeFile(File(k, j),
                       SkewedBytes(nSize + 100 * k, static_cast<std::uint32_t>(1000 + 10 * k + j)));
    }
  }
  std::string Folder(int k) const { return dir.File("src" + std::to_string(k)); }
  std::string File(int k, std::size_t j) const { return Folder(k) + "/" + names[j]; }
  // pack [-f] ARCHIVE with run k's files.
  KeltoCall Pack(int k, const std::string& archive, bool bForce) const {
    std::vector<std::string> args{"pack", "-q", "-T", "1", archive};
    if (bForce) args.insert(args.begin() + 1, "-f");
    for (std::size_t j = 0; j < names.size(); ++j) args.push_back(File(k, j));
    return KeltoCall{args, "", "", {}};
  }
  // The archive of run k, written by a run alone.
  std::vector<Bytes> AloneArchives() const {
    std::vector<Bytes> archives;
    for (int k = 0; k < kRuns; ++k) {
      const std::string path = dir.File("alone" + std::to_string(k) + ".qzr");
      EXPECT_EQ(RunKelto(Pack(k, path, false)).status, 0);
      archives.push_back(ReadWholeFile(path));
    }
    return archives;
  }
};

int IndexOf(const std::vector<Bytes>& candidates, const Bytes& bytes) {
  auto it = std::find(candidates.begin(), candidates.end(), bytes);
  return it == candidates.end() ? -1 : static_cast<int>(it - candidates.begin());
}

}  // namespace

TEST(Races, EightForcedPacksToOneNameLeaveOneOfTheirArchivesWhole) {
  Sources sources({"data"}, RunSized(1 << 20));
  const std::vector<Bytes> alone = sources.AloneArchives();
  TempDir out;
  WriteWholeFile(out.File("race.qzr"), std::string("the earlier archive"));
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    std::vector<KeltoCall> calls;
    for (int k = 0; k < kRuns; ++k) calls.push_back(sources.Pack(k, out.File("race.qzr"), true));
    const std::vector<KeltoResult> results = RunAtOnce(calls);
    for (const KeltoResult& result : results) EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_GE(IndexOf(alone, ReadWholeFile(out.File("race.qzr"))), 0);
    EXPECT_EQ(out.List(), std::vector<std::string>{"race.qzr"});
  }
}

// Without -f every run but one must find the archive there.
TEST(Races, EightPacksWithoutForceLeaveOneWholeArchiveAndRefuseTheOthers) {
  Sources sources({"data"}, RunSized(1 << 20));
  const std::vector<Bytes> alone = sources.AloneArchives();
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    TempDir out;
    std::vector<KeltoCall> calls;
    for (int k = 0; k < kRuns; ++k) calls.push_back(sources.Pack(k, out.File("race.qzr"), false));
    const std::vector<KeltoResult> results = RunAtOnce(calls);
    std::vector<int> succeeded;
    for (int k = 0; k < kRuns; ++k) {
      if (results[k].status == 0) {
        succeeded.push_back(k);
        continue;
      }
      EXPECT_EQ(results[k].status, 1) << results[k].err;
      EXPECT_EQ(results[k].err, "kelto: " + out.File("race.qzr") + ": exists; use -f to replace it\n");
    }
    // The refusal is the file system's own (a rename that never replaces): exactly one run
    // puts its archive in place.
    EXPECT_EQ(succeeded.size(), 1u);
    ::testing::Test::RecordProperty("succeeded_" + std::to_string(round), static_cast<int>(succeeded.size()));
    // The archive is whole, and that of a run that said it wrote it.
    const int nWinner = IndexOf(alone, ReadWholeFile(out.File("race.qzr")));
    EXPECT_NE(std::find(succeeded.begin(), succeeded.end(), nWinner), succeeded.end()) << nWinner;
    EXPECT_EQ(out.List(), std::vector<std::string>{"race.qzr"});
  }
}

TEST(Races, EightForcedExtractsIntoOneFolderNeverMixTwoRunsInAFile) {
  Sources sources({"a", "b", "c"}, RunSized(1 << 20));
  std::vector<KeltoCall> packs;
  for (int k = 0; k < kRuns; ++k)
    packs.push_back(sources.Pack(k, sources.dir.File("x" + std::to_string(k) + ".qzr"), false));
  for (const KeltoResult& result : RunAtOnce(packs)) ASSERT_EQ(result.status, 0) << result.err;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    TempDir dest;
    std::vector<KeltoCall> calls;
    for (int k = 0; k < kRuns; ++k)
      calls.push_back(KeltoCall{{"extract", "-f", "-q", "-T", "1", "-d", dest.path(),
                                 sources.dir.File("x" + std::to_string(k) + ".qzr")},
                                "",
                                "",
                                {}});
    for (const KeltoResult& result : RunAtOnce(calls)) EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(dest.List(), sources.names);
    for (std::size_t j = 0; j < sources.names.size(); ++j) {
      std::vector<Bytes> entries;
      for (int k = 0; k < kRuns; ++k) entries.push_back(ReadWholeFile(sources.File(k, j)));
      EXPECT_GE(IndexOf(entries, ReadWholeFile(dest.File(sources.names[j]))), 0) << sources.names[j];
    }
  }
}

}  // namespace kelto_test
