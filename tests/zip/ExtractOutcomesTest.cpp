// ExtractOutcomesTest.cpp - what the extract job says of each entry: a kind for every
// outcome, the same in onEntry and in the report, agreeing with the report's lists, also for
// the entries on their way when a cancel or a failing write stopped the job.
#include <gtest/gtest.h>

#include <filesystem>

#include "JobTestSupport.h"
#include "KeltoZip.h"

namespace kelto_test {
namespace {

namespace fs = std::filesystem;

const Bytes kText = ToBytes("some text, some text, some text");

// An extract of archive (root/x.qzr, read by path or from a pipe) into root/dest, which holds
// the files of before (a name ending in "/" is a folder).
struct Extracted {
  CExtractReport report;
  std::vector<CEntryResult> told;  // what onEntry was told, in order
  std::map<std::string, Bytes> files;
  bool bThrew = false;
  bool bCancelled = false;  // what it threw is a CJobCancelled
};

// nFileSizeLimit, when not 0, limits the files the job writes (a disk that fills).
Extracted Extract(const Bytes& archive, bool bPipe, CExtractJobOptions options,
                  const std::map<std::string, Bytes>& before = {}, rlim_t nFileSizeLimit = 0) {
  TempDir root;
  const std::string dest = root.File("dest");
  fs::create_directories(dest);
  for (const auto& [name, data] : before) {
    if (name.back() == '/')
      fs::create_directories(dest + "/" + name);
    else
      WriteWholeFile(dest + "/" + name, data);
  }
  WriteWholeFile(root.File("x.qzr"), archive);
  Extracted run;
  options.onEntry = [&](const CEntryInfo& info, const CEntryOutcome& outcome) {
    run.told.push_back({info, outcome});
  };
  CArchiveSource source;
  source.strPath = root.File("x.qzr");
  std::unique_ptr<FedPipe> pipe;
  if (bPipe) {
    pipe = std::make_unique<FedPipe>(archive);
    source.hFile = pipe->Fd();
  }
  try {
    std::unique_ptr<FileSizeLimit> limit;
    if (nFileSizeLimit != 0) limit = std::make_unique<FileSizeLimit>(nFileSizeLimit);
    KeltoExtractArchiveEx(source, dest, options, &run.report);
  } catch (const CFileException& e) {
    run.bThrew = true;
    run.bCancelled = dynamic_cast<const CJobCancelled*>(&e) != nullptr;
  }
  run.files = Snapshot(dest);
  return run;
}

std::vector<KeltoEntryOutcome> KindsOf(const std::vector<CEntryResult>& results) {
  std::vector<KeltoEntryOutcome> kinds;
  for (const CEntryResult& result : results) kinds.push_back(result.outcome.kind);
  return kinds;
}

bool Holds(const std::vector<std::string>& list, const std::string& strWanted) {
  return std::find(list.begin(), list.end(), strWanted) != list.end();
}

// True when a line of the list ends with strText.
bool EndsOneLine(const std::vector<std::string>& list, const std::string& strText) {
  for (const std::string& line : list)
    if (line.size() >= strText.size() &&
        line.compare(line.size() - strText.size(), strText.size(), strText) == 0)
      return true;
  return false;
}

// The report's list that names an entry of each kind holds it, and every listed entry has
// its record: the lists and the kinds cannot disagree. Cancelled and stopped entries are in
// no list.
void ExpectListedByKind(const CExtractReport& report) {
  std::size_t nListed = 0;
  for (const CEntryResult& result : report.entries) {
    SCOPED_TRACE(result.info.strName + ": " + result.outcome.strText);
    const std::string& strText = result.outcome.strText;
    switch (result.outcome.kind) {
      case keltoRestored:
      case keltoTested:
      case keltoWritten:
        EXPECT_TRUE(Holds(report.restored, result.info.strName));
        break;
      case keltoKept:
        EXPECT_TRUE(Holds(report.kept, result.info.strName));
        break;
      case keltoRefusedExisting:
      case keltoRefusedFolder:
        EXPECT_TRUE(EndsOneLine(report.existing, " " + strText));
        break;
      case keltoRefusedName:
      case keltoDamaged:
        EXPECT_TRUE(EndsOneLine(report.refused, ": " + strText));
        break;
      case keltoNotConverted:
        EXPECT_TRUE(EndsOneLine(report.unconverted, ": " + strText));
        break;
      case keltoSalvaged:
        EXPECT_TRUE(Holds(report.salvaged, result.outcome.strLocal));
        break;
      case keltoCancelled:
      case keltoStopped:
        continue;
    }
    ++nListed;
  }
  EXPECT_EQ(nListed, report.restored.size() + report.kept.size() + report.existing.size() +
                         report.refused.size() + report.unconverted.size() + report.salvaged.size())
      << "an entry is listed without a record";
}

}  // namespace

// Every outcome has its kind: onEntry and the report's records agree, in archive order, for
// every thread count and from a pipe, and each record's kind is that of the list naming it.
TEST(ExtractOutcomes, EveryEntryHasTheKindOfItsOutcome) {
  const Bytes stream = StreamOf(kText);
  const Bytes restoring = ArchiveOf(
      6, {EntryOf("good.txt", stream), EntryOf("../up", stream), EntryOf("bad.txt", WithField(stream, 8, 3)),
          EntryOf("old.txt", stream), EntryOf("sub", stream), EntryOf("odd", stream)});
  const std::map<std::string, Bytes> before = {{"old.txt", ToBytes("old")}, {"sub/", {}}};
  auto converting = [](const std::string& strStored, std::string* pstrLocal, std::string* pstrWhy) {
    *pstrLocal = strStored;
    *pstrWhy = "no such name in the code page";
    return strStored != "odd";
  };
  // The second entry's name is refused where it stands: after the first entry and its own
  // name length.
  const std::string strUp =
      "its name holds \"/\" (offset " + std::to_string(4 + 4 + 8 + 4 + stream.size() + 4) + ")";
  const struct {
    const char* name;
    KeltoExisting existing;
    bool bTestOnly, bToDescriptor, bConvert;
    std::vector<KeltoEntryOutcome> kinds;
    std::vector<std::string> texts;  // of the first two entries
  } cases[] = {
      {"restore, refusing",
       keltoRefuse,
       false,
       false,
       true,
       {keltoRestored, keltoRefusedName, keltoDamaged, keltoRefusedExisting, keltoRefusedFolder,
        keltoNotConverted},
       {"restored", strUp}},
      {"restore, keeping",
       keltoKeep,
       false,
       false,
       false,
       {keltoRestored, keltoRefusedName, keltoDamaged, keltoKept, keltoKept, keltoRestored},
       {"restored", strUp}},
      {"test",
       keltoRefuse,
       true,
       false,
       false,
       {keltoTested, keltoRefusedName, keltoDamaged, keltoTested, keltoTested, keltoTested},
       {"tested", strUp}},
      {"to a descriptor",
       keltoRefuse,
       false,
       true,
       false,
       {keltoWritten, keltoWritten, keltoDamaged, keltoWritten, keltoWritten, keltoWritten},
       {"written", "written"}},
  };
  for (const auto& c : cases) {
    for (unsigned nThreads : {1u, 4u}) {
      for (bool bPipe : {false, true}) {
        SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(nThreads) + " threads" +
                     (bPipe ? ", pipe" : ""));
        DrainedPipe output;
        CExtractJobOptions options;
        options.nThreads = nThreads;
        options.existing = c.existing;
        options.bTestOnly = c.bTestOnly;
        if (c.bToDescriptor) options.hOutput = output.Fd();
        if (c.bConvert) options.mapName = converting;
        const Extracted run = Extract(restoring, bPipe, options, before);
        EXPECT_EQ(KindsOf(run.report.entries), c.kinds);
        EXPECT_EQ(KindsOf(run.told), c.kinds);
        ASSERT_EQ(run.told.size(), run.report.entries.size());
        for (std::size_t i = 0; i < run.told.size(); ++i) {
          EXPECT_EQ(run.told[i].outcome.strText, run.report.entries[i].outcome.strText);
          EXPECT_EQ(run.told[i].info.nOffset, run.report.entries[i].info.nOffset);
        }
        ASSERT_GE(run.report.entries.size(), 2u);
        EXPECT_EQ(run.report.entries[0].outcome.strText, c.texts[0]);
        EXPECT_EQ(run.report.entries[1].outcome.strText, c.texts[1]);
        ExpectListedByKind(run.report);
        EXPECT_FALSE(run.bCancelled);
      }
    }
  }
}

// A cancel: the entries finished before it keep their outcomes, every entry then on its way
// (four per thread) is keltoCancelled, with nothing of it restored, and onEntry hears of each.
TEST(ExtractOutcomes, EntriesOnTheirWayAtACancelAreCancelled) {
  constexpr int kEntries = 24;
  std::vector<Bytes> entries;
  std::map<std::string, Bytes> before;
  for (int i = 0; i < kEntries; ++i) {
    const std::string name = "f" + std::to_string(i);
    entries.push_back(
        EntryOf(name, StreamOf(SkewedBytes(i == 0 ? 10 : 300000, static_cast<std::uint32_t>(i)))));
    before[name] = ToBytes("earlier " + name);
  }
  const Bytes archive = ArchiveOf(kEntries, entries);
  for (unsigned nThreads : {1u, 4u}) {
    SCOPED_TRACE(std::to_string(nThreads) + " threads");
    CExtractJobOptions options;
    options.nThreads = nThreads;
    // Cancels once the first entry is done.
    options.progress = [](const CJobProgress& progress) { return progress.nEntriesDone == 0; };
    const Extracted run = Extract(archive, false, options, before);
    EXPECT_TRUE(run.bThrew);
    EXPECT_TRUE(run.bCancelled);
    EXPECT_TRUE(run.report.bStopped);
    EXPECT_EQ(KindsOf(run.told), KindsOf(run.report.entries));
    ASSERT_FALSE(run.report.entries.empty());
    EXPECT_EQ(run.report.entries[0].outcome.kind, keltoRestored);
    // One thread had nothing else on its way; four had the fifteen entries after the first.
    EXPECT_EQ(run.report.entries.size(), nThreads == 1 ? 1u : 16u);
    for (std::size_t i = 1; i < run.report.entries.size(); ++i) {
      const CEntryResult& result = run.report.entries[i];
      EXPECT_EQ(result.outcome.kind, keltoCancelled) << result.info.strName;
      EXPECT_EQ(result.outcome.strText, "cancelled");
      EXPECT_EQ(run.files.at(result.info.strName), before.at(result.info.strName));
    }
    EXPECT_EQ(run.report.restored, std::vector<std::string>{"f0"});
    ExpectListedByKind(run.report);
  }
}

// A failing write stops the job: the entries before it are restored, the entry whose write
// failed is keltoStopped, and it is named in no list of the report.
TEST(ExtractOutcomes, EntryWhoseWriteFailedIsStopped) {
  KELTO_POSIX_ONLY("a file size limit (RLIMIT_FSIZE)");
  const Bytes big = SkewedBytes(300000, 9);
  const Bytes archive = ArchiveOf(2, {EntryOf("a.txt", StreamOf(kText)), EntryOf("big.bin", StreamOf(big))});
  for (unsigned nThreads : {1u, 4u}) {
    SCOPED_TRACE(std::to_string(nThreads) + " threads");
    CExtractJobOptions options;
    options.nThreads = nThreads;
    const Extracted run = Extract(archive, false, options, {}, 200000);
    EXPECT_TRUE(run.bThrew);
    EXPECT_FALSE(run.bCancelled);
    EXPECT_TRUE(run.report.bStopped);
    EXPECT_EQ(KindsOf(run.report.entries), (std::vector<KeltoEntryOutcome>{keltoRestored, keltoStopped}));
    EXPECT_EQ(KindsOf(run.told), KindsOf(run.report.entries));
    EXPECT_EQ(run.report.entries[1].outcome.strText, "stopped");
    EXPECT_EQ(run.report.restored, std::vector<std::string>{"a.txt"});
    ExpectListedByKind(run.report);
  }
}

// A callback written for the text alone (const std::string&) still builds and is given the
// text of each outcome.
TEST(ExtractOutcomes, CallbackTakingTheTextGetsTheText) {
  TempDir root;
  const Bytes stream = StreamOf(kText);
  WriteWholeFile(root.File("x.qzr"), ArchiveOf(2, {EntryOf("a.txt", stream), EntryOf("..", stream)}));
  std::vector<std::string> texts;
  CExtractJobOptions options;
  options.bTestOnly = true;
  options.onEntry = [&](const CEntryInfo&, const std::string& strOutcome) { texts.push_back(strOutcome); };
  CExtractReport report;
  EXPECT_THROW(KeltoExtractArchiveEx({root.File("x.qzr"), -1}, root.path(), options, &report),
               CFileException);
  ASSERT_EQ(report.entries.size(), 2u);
  EXPECT_EQ(texts, (std::vector<std::string>{"tested", report.entries[1].outcome.strText}));
  EXPECT_EQ(report.entries[1].outcome.kind, keltoRefusedName);
}

}  // namespace kelto_test
