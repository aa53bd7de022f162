// FaultInjectionTest.cpp - the pack and extract jobs under failing file operations: the k-th
// open, write, fsync, close, rename or allocation fails, for every k a three-entry run has,
// and a disk that fills after N bytes. Each failing run must report the failure naming a
// file of the user's, leave the files that were there before as they were (a target the run
// replaces: the old file or the whole new one) and leave no temporary file.
#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "KeltoZip.h"
#include "ZipTestSupport.h"
#include "kelto/platform/Faults.h"
#include "kelto/platform/TempFiles.h"

namespace kelto_test {
using kelto::FaultPlan;

namespace {

using Files = std::map<std::string, Bytes>;

const struct {
  const char* name;
  FaultPlan::Op op;
} kOps[] = {
    {"open", FaultPlan::kOpen},   {"write", FaultPlan::kWrite},   {"fsync", FaultPlan::kFsync},
    {"close", FaultPlan::kClose}, {"rename", FaultPlan::kRename}, {"allocation", FaultPlan::kAlloc},
};

bool HasTemporaryFile(const Files& files) {
  for (const auto& file : files)
    if (file.first.find(kelto::kTempFilePrefix) != std::string::npos) return true;
  return false;
}

// How one run ended.
struct Outcome {
  bool bThrew = false;
  CFileException error;
  std::array<int, FaultPlan::kCount_> counts{};
};

Outcome RunWith(const FaultPlan& plan, const std::function<void()>& job) {
  Outcome outcome;
  kelto::SetFaultPlan(&plan);
  try {
    job();
  } catch (const CFileException& e) {
    outcome.bThrew = true;
    outcome.error = e;
  }
  for (int op = 0; op < FaultPlan::kCount_; ++op) outcome.counts[op] = kelto::FaultCount(FaultPlan::Op(op));
  kelto::SetFaultPlan(nullptr);
  return outcome;
}

// Three sources, an old archive of the chosen name beside an unrelated file, and the
// archive a clean run writes.
class FaultInjection : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::vector<std::pair<std::string, Bytes>> sources = {{"notes.txt", SkewedBytes(3000, 1)},
                                                                {"table.bin", RandomBytes(2000, 2)},
                                                                {"log.txt", SkewedBytes(70000, 3)}};
    for (const auto& source : sources) {
      WriteWholeFile(m_src.File(source.first), source.second);
      m_sources.push_back(m_src.File(source.first));
      m_names.push_back(source.first);
    }
    m_archive = m_out.File("pack.qzr");
    KeltoPackArchive(m_sources, m_out.File("clean.qzr"), CPackJobOptions());
    m_newArchive = ReadWholeFile(m_out.File("clean.qzr"));
    std::remove(m_out.File("clean.qzr").c_str());
  }

  // The output folder as every pack run finds it.
  void ResetOut() {
    for (const std::string& name : m_out.List()) std::remove(m_out.File(name).c_str());
    WriteWholeFile(m_archive, std::string("the old archive"));
    WriteWholeFile(m_out.File("unrelated.txt"), std::string("unrelated"));
  }
  // The destination as every extract run finds it: an old file of an entry's name.
  void ResetDest() {
    for (const std::string& name : m_dest.List()) std::remove(m_dest.File(name).c_str());
    WriteWholeFile(m_dest.File("table.bin"), std::string("the old table"));
    WriteWholeFile(m_dest.File("unrelated.txt"), std::string("unrelated"));
  }

  void Pack() { KeltoPackArchive(m_sources, m_archive, CPackJobOptions()); }
  void Extract() {
    CArchiveSource source;
    source.strPath = m_archive;
    KeltoExtractArchiveEx(source, m_dest.path(), CExtractJobOptions());
  }

  // After a pack run: the sources untouched, no temporary file, the archive the old one
  // or, only when the run succeeded or its failure came after the rename, the new one.
  void CheckPack(const Outcome& outcome, bool bMayBeNew, const Files& src) {
    const Files out = Snapshot(m_out.path());
    EXPECT_FALSE(HasTemporaryFile(out));
    EXPECT_EQ(Snapshot(m_src.path()), src);
    EXPECT_EQ(out.size(), 2u);
    EXPECT_EQ(out.at("unrelated.txt"), ToBytes("unrelated"));
    const Bytes& archive = out.at("pack.qzr");
    const Bytes old = ToBytes("the old archive");
    if (!outcome.bThrew)
      EXPECT_TRUE(archive == m_newArchive);
    else if (bMayBeNew)
      EXPECT_TRUE(archive == m_newArchive || archive == old);
    else
      EXPECT_TRUE(archive == old);
    if (outcome.bThrew) CheckNames(outcome.error, {m_archive, m_out.path()});
  }

  // After an extract run: the archive's folder untouched, no temporary file, the unrelated
  // file as it was, and each entry's file absent, old or whole.
  void CheckExtract(const Outcome& outcome, const Files& out) {
    const Files dest = Snapshot(m_dest.path());
    EXPECT_FALSE(HasTemporaryFile(dest));
    EXPECT_EQ(Snapshot(m_out.path()), out);
    EXPECT_EQ(dest.at("unrelated.txt"), ToBytes("unrelated"));
    for (std::size_t i = 0; i < m_names.size(); ++i) {
      auto it = dest.find(m_names[i]);
      const bool bNew = it != dest.end() && it->second == ReadWholeFile(m_sources[i]);
      const bool bOld = m_names[i] == "table.bin" ? it != dest.end() && it->second == ToBytes("the old table")
                                                  : it == dest.end();
      EXPECT_TRUE(bNew || (outcome.bThrew && bOld)) << m_names[i];
    }
    EXPECT_LE(dest.size(), m_names.size() + 1) << "nothing but the entries' files came";
    std::vector<std::string> names = {m_archive, m_dest.path()};
    for (const std::string& name : m_names) names.push_back(m_dest.File(name));
    if (outcome.bThrew) CheckNames(outcome.error, names);
  }

  // A failure names one of the user's files or folders, never a temporary one.
  void CheckNames(const CFileException& error, std::vector<std::string> allowed) {
    allowed.insert(allowed.end(), m_sources.begin(), m_sources.end());
    EXPECT_EQ(error.m_strFileName.find(kelto::kTempFilePrefix), std::string::npos) << error.what();
    bool bKnown = false;
    for (const std::string& name : allowed) bKnown = bKnown || error.m_strFileName == name;
    EXPECT_TRUE(bKnown) << error.what();
  }

  TempDir m_src, m_out, m_dest;
  std::vector<std::string> m_sources, m_names;
  std::string m_archive;
  Bytes m_newArchive;
};

// Runs the job clean, then with the k-th operation of each kind failing for every k the
// clean run had, and once more past the last (which must run clean again), resetting the
// files before each run. check sees every outcome, and whether the failing operation was
// the last of its kind.
void Sweep(const std::function<void()>& reset, const std::function<void()>& job,
           const std::function<void(const Outcome&, FaultPlan::Op, bool)>& check) {
  reset();
  const Outcome clean = RunWith(FaultPlan{}, job);
  ASSERT_FALSE(clean.bThrew) << clean.error.what();
  for (const auto& kind : kOps) {
    SCOPED_TRACE(kind.name);
    EXPECT_GT(clean.counts[kind.op], 0);
    for (int k = 1; k <= clean.counts[kind.op] + 1; ++k) {
      SCOPED_TRACE("k = " + std::to_string(k));
      reset();
      FaultPlan plan = {};
      plan.nFailAt[kind.op] = k;
      const Outcome outcome = RunWith(plan, job);
      const bool bFaulted = outcome.counts[kind.op] >= k;
      EXPECT_EQ(bFaulted, k <= clean.counts[kind.op]) << "the runs take the same course";
      if (outcome.bThrew) {
        EXPECT_TRUE(bFaulted) << outcome.error.what();
        EXPECT_EQ(outcome.error.m_lOsError, kind.op == FaultPlan::kAlloc ? ENOMEM : EIO)
            << outcome.error.what();
      }
      check(outcome, kind.op, k == clean.counts[kind.op]);
    }
  }
}

// Pack: the archive can only be the new one after a failure of the folder's fsync, the one
// operation after the rename.
TEST_F(FaultInjection, PackFailsCleanlyAtEveryOperation) {
  const Files src = Snapshot(m_src.path());
  Sweep([&] { ResetOut(); }, [&] { Pack(); },
        [&](const Outcome& outcome, FaultPlan::Op op, bool bLast) {
          CheckPack(outcome, op == FaultPlan::kFsync && bLast, src);
        });
}

// Extract: entries restored before the failure stay whole.
TEST_F(FaultInjection, ExtractFailsCleanlyAtEveryOperation) {
  WriteWholeFile(m_archive, m_newArchive);
  const Files out = Snapshot(m_out.path());
  Sweep([&] { ResetDest(); }, [&] { Extract(); },
        [&](const Outcome& outcome, FaultPlan::Op, bool) { CheckExtract(outcome, out); });
}

// A disk that fills: a clear "no space" error naming the user's file, nothing left behind.
TEST_F(FaultInjection, FullDiskSaysNoSpace) {
  const Files src = Snapshot(m_src.path());
  for (ULONGLONG nQuota : {ULONGLONG{1}, ULONGLONG{4000}, ULONGLONG{m_newArchive.size()}}) {
    SCOPED_TRACE(nQuota);
    FaultPlan plan = {};
    plan.nWriteQuota = nQuota;
    ResetOut();
    Outcome outcome = RunWith(plan, [&] { Pack(); });
    ASSERT_TRUE(outcome.bThrew);
    EXPECT_EQ(outcome.error.m_cause, CFileException::diskFull);
    EXPECT_EQ(outcome.error.m_lOsError, ENOSPC);
    EXPECT_NE(std::string(outcome.error.what()).find("No space left on device"), std::string::npos)
        << outcome.error.what();
    CheckPack(outcome, false, src);

    WriteWholeFile(m_archive, m_newArchive);
    const Files out = Snapshot(m_out.path());
    ResetDest();
    outcome = RunWith(plan, [&] { Extract(); });
    ASSERT_TRUE(outcome.bThrew);
    EXPECT_EQ(outcome.error.m_cause, CFileException::diskFull);
    EXPECT_EQ(outcome.error.m_lOsError, ENOSPC);
    CheckExtract(outcome, out);
  }
}

}  // namespace

}  // namespace kelto_test
