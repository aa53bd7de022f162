// ExtractOptionsTest.cpp - the extract job's options: the same files, reports and entry
// outcomes for every thread count and from a pipe; members; the existing-file policy; test
// only; output to a descriptor; cancel; files that are no archive; failing operations that
// are no damage; converted names.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "JobTestSupport.h"
#include "KeltoZip.h"

namespace kelto_test {
namespace fs = std::filesystem;

namespace {

// Everything an extract did that a user can see.
struct Outcome {
  std::map<std::string, Bytes> files;  // the destination afterwards
  std::vector<std::string> restored, refused, existing, kept, unconverted, missing;
  // Each entry's outcome, kind and text, as onEntry told it and as the report records it.
  std::vector<std::string> entries, recorded;
  std::string strDamage, strError;  // the error's file is given by its name alone
  long long nDamageOffset = -1;
  bool bNotArchive = false, bDamaged = false, bStopped = false;
  bool bCancelled = false;  // the error is a CJobCancelled
};

void ExpectSame(const Outcome& a, const Outcome& b) {
  EXPECT_EQ(a.files, b.files);
  EXPECT_EQ(a.restored, b.restored);
  EXPECT_EQ(a.refused, b.refused);
  EXPECT_EQ(a.existing, b.existing);
  EXPECT_EQ(a.kept, b.kept);
  EXPECT_EQ(a.unconverted, b.unconverted);
  EXPECT_EQ(a.missing, b.missing);
  EXPECT_EQ(a.entries, b.entries);
  EXPECT_EQ(a.recorded, b.recorded);
  EXPECT_EQ(a.strDamage, b.strDamage);
  EXPECT_EQ(a.strError, b.strError);
  EXPECT_EQ(a.nDamageOffset, b.nDamageOffset);
  EXPECT_EQ(a.bNotArchive, b.bNotArchive);
  EXPECT_EQ(a.bDamaged, b.bDamaged);
  EXPECT_EQ(a.bStopped, b.bStopped);
  EXPECT_EQ(a.bCancelled, b.bCancelled);
}

// An entry's outcome as the outcomes of two runs are compared.
std::string Shown(const CEntryInfo& info, const CEntryOutcome& outcome) {
  return info.strName + " @" + std::to_string(info.nOffset) + ": " + std::to_string(outcome.kind) + " " +
         outcome.strText;
}

// Extracts archive (written to root/x.qzr, read by path or through a pipe) into root/dest,
// which holds the files of before (a name ending in "/" is a folder).
// *pstrDest, when given, names the destination while the job runs.
Outcome Extract(const Bytes& archive, bool bPipe, CExtractJobOptions options,
                const std::map<std::string, Bytes>& before = {}, std::string* pstrDest = nullptr) {
  TempDir root;
  const std::string dest = root.File("dest");
  if (pstrDest) *pstrDest = dest;
  fs::create_directories(dest);
  for (const auto& [name, data] : before) {
    if (name.back() == '/')
      fs::create_directories(dest + "/" + name);
    else
      WriteWholeFile(dest + "/" + name, data);
  }
  WriteWholeFile(root.File("x.qzr"), archive);
  Outcome outcome;
  options.onEntry = [&](const CEntryInfo& info, const CEntryOutcome& entryOutcome) {
    outcome.entries.push_back(Shown(info, entryOutcome));
  };
  CArchiveSource source;
  source.strPath = root.File("x.qzr");
  std::unique_ptr<FedPipe> pipe;
  if (bPipe) {
    pipe = std::make_unique<FedPipe>(archive);
    source.hFile = pipe->Fd();
  }
  CExtractReport report;
  try {
    KeltoExtractArchiveEx(source, dest, options, &report);
  } catch (const CFileException& e) {
    outcome.bCancelled = dynamic_cast<const CJobCancelled*>(&e) != nullptr;
    // The error without the folder, which differs from run to run.
    outcome.strError = e.m_strFileName.empty()
                           ? e.what()
                           : fs::path(e.m_strFileName).filename().string() + ": " + e.GetErrorMessage();
  }
  outcome.files = Snapshot(dest);
  outcome.restored = report.restored;
  outcome.refused = report.refused;
  outcome.existing = report.existing;
  outcome.kept = report.kept;
  outcome.unconverted = report.unconverted;
  outcome.missing = report.missing;
  outcome.strDamage = report.strDamage;
  outcome.nDamageOffset = report.nDamageOffset;
  outcome.bNotArchive = report.bNotArchive;
  outcome.bDamaged = report.IsDamaged();
  outcome.bStopped = report.bStopped;
  for (const CEntryResult& result : report.entries)
    outcome.recorded.push_back(Shown(result.info, result.outcome));
  return outcome;
}

CExtractJobOptions WithThreads(unsigned nThreads) {
  CExtractJobOptions options;
  options.nThreads = nThreads;
  return options;
}

// The archive the pack job writes for MixedFiles, and those files by name.
struct Packed {
  Bytes archive;
  std::map<std::string, Bytes> files;
  std::vector<std::string> names;
};

Packed PackMixed() {
  TempDir dir, out;
  Packed packed;
  for (const std::string& path : MixedFiles(dir)) {
    packed.names.push_back(fs::path(path).filename().string());
    packed.files[packed.names.back()] = ReadWholeFile(path);
  }
  std::vector<std::string> sources;
  for (const auto& name : packed.names) sources.push_back(dir.File(name));
  KeltoPackArchive(sources, out.File("x.qzr"), CPackJobOptions());
  packed.archive = ReadWholeFile(out.File("x.qzr"));
  return packed;
}

// The first nSize bytes.
Bytes CutAfter(Bytes bytes, std::size_t nSize) {
  bytes.resize(nSize);
  return bytes;
}

const Bytes kText = ToBytes("some text, some text, some text");

// The temporary files in a folder that hold a stream: a copy of an entry's data, where only
// the decoded files may be. A file renamed by a worker since the folder was listed is gone.
std::size_t StreamCopiesIn(const std::string& folder) {
  std::size_t nCopies = 0;
  for (const std::string& name : TemporaryNames(folder)) {
    Bytes head;
    try {
      head = ReadWholeFile(folder + "/" + name);
    } catch (const std::exception&) {
      if (std::filesystem::exists(folder + "/" + name)) throw;
      continue;
    }
    if (head.size() >= 8 && std::equal(head.begin(), head.begin() + 8, "**++LZSS")) ++nCopies;
  }
  return nCopies;
}

}  // namespace

// Whole, damaged and hostile archives come out the same with one thread, several, and read
// forward from a pipe: the same files, report, error and entry outcomes in archive order.
TEST(ExtractOptions, SameOutcomeForEveryThreadCountAndFromAPipe) {
  const Packed packed = PackMixed();
  const Bytes stream = StreamOf(kText);
  const std::vector<Bytes> three = {
      EntryOf("a.txt", stream), EntryOf("b.txt", StreamOf(SkewedBytes(90000, 3))), EntryOf("c.txt", stream)};
  // Converts every name but "b.txt".
  auto mapName = [](const std::string& strStored, std::string* pstrLocal, std::string* pstrWhy) {
    *pstrLocal = strStored;
    *pstrWhy = "not in the code page";
    return strStored != "b.txt";
  };
  const struct {
    const char* name;
    Bytes archive;
    bool bMapNames = false;
  } cases[] = {
      {"whole", packed.archive},
      {"a hostile and a damaged entry among whole ones",
       ArchiveOf(4,
                 {three[0], EntryOf("../x", stream), EntryOf("d.txt", WithField(stream, 8, 3)), three[2]})},
      {"bytes after the last entry", Cat({ArchiveOf(3, three), Hex("00 01")})},
      {"count lowered", ArchiveOf(2, three)},
      {"cut inside the second entry's data", CutAfter(ArchiveOf(3, three), 4 + three[0].size() + 40)},
      {"cut inside the second entry's data length",
       CutAfter(ArchiveOf(3, three), 4 + three[0].size() + 4 + 5 + 2)},
      {"count past the entries", ArchiveOf(5, three)},
      {"negative count", ArchiveOf(-3, three)},
      {"a text file", ToBytes("This is no archive, only some text.\n")},
      {"a name that cannot be converted", ArchiveOf(3, three), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto withThreads = [&](unsigned nThreads) {
      CExtractJobOptions options = WithThreads(nThreads);
      if (c.bMapNames) options.mapName = mapName;
      return options;
    };
    const Outcome reference = Extract(c.archive, false, withThreads(1));
    for (unsigned nThreads : {2u, 8u}) {
      SCOPED_TRACE(nThreads);
      ExpectSame(Extract(c.archive, false, withThreads(nThreads)), reference);
    }
    SCOPED_TRACE("pipe");
    ExpectSame(Extract(c.archive, true, withThreads(4)), reference);
    EXPECT_EQ(reference.unconverted.size(), c.bMapNames ? 1u : 0u);
  }
  const Outcome whole = Extract(packed.archive, false, WithThreads(8));
  EXPECT_EQ(whole.strError, "");
  EXPECT_EQ(whole.restored, packed.names);
  EXPECT_EQ(whole.files, packed.files);
}

// Progress reaches the calling thread only, at every entry; the totals are known for an
// archive that can seek, not for a pipe. No more than N entries are in flight, each with its
// decoded file alone in the destination: the streams are read where they lie.
TEST(ExtractOptions, ProgressOnTheCallingThreadWithAtMostNEntriesInFlight) {
  const Packed packed = PackMixed();
  ULONGLONG nTotal = 0;
  for (const auto& [name, data] : packed.files) nTotal += data.size();
  for (const auto& [bPipe, bDurable] : {std::pair{false, false}, {true, false}, {false, true}, {true, true}}) {
    SCOPED_TRACE(bPipe ? "pipe" : "file");
    SCOPED_TRACE(bDurable ? "durable" : "no flush");
    const std::thread::id caller = std::this_thread::get_id();
    std::vector<CJobProgress> seen;
    std::string dest;
    std::size_t nMostTemporary = 0, nStreamCopies = 0;
    CExtractJobOptions options = WithThreads(3);
    options.bDurable = bDurable;
    options.progress = [&](const CJobProgress& progress) {
      EXPECT_EQ(std::this_thread::get_id(), caller);
      seen.push_back(progress);
      nMostTemporary = std::max(nMostTemporary, TemporaryNames(dest).size());
      nStreamCopies += StreamCopiesIn(dest);
      return true;
    };
    EXPECT_EQ(Extract(packed.archive, bPipe, options, {}, &dest).strError, "");
    // A file exists under a temporary name while its entry is decoded on a thread; durable,
    // also until its batch (the first holds 64 entries) is on the disk.
    EXPECT_LE(nMostTemporary, (bPipe ? 1u : 3u) + (bDurable ? 64u : 0u));
    EXPECT_EQ(nStreamCopies, 0u);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back().nBytesDone, nTotal);
    EXPECT_EQ(seen.back().nEntriesDone, packed.names.size());
    EXPECT_EQ(seen.back().nBytesTotal, bPipe ? 0u : nTotal);
    EXPECT_EQ(seen.back().nEntriesTotal, packed.names.size());
    for (std::size_t i = 1; i < seen.size(); ++i)
      EXPECT_LE(seen[i].nEntriesDone, seen[i - 1].nEntriesDone + 1) << "an entry went unreported";
  }
}

// Members take only the entries of those names; a name not in the archive is an error that
// names it (not damage), after the others are restored.
TEST(ExtractOptions, MembersTakeOnlyTheNamedEntries) {
  const Packed packed = PackMixed();
  for (bool bPipe : {false, true}) {
    SCOPED_TRACE(bPipe ? "pipe" : "file");
    CExtractJobOptions options = WithThreads(4);
    options.members = {"tail", "small.txt", "nope.txt"};
    const Outcome outcome = Extract(packed.archive, bPipe, options);
    EXPECT_EQ(outcome.restored, (std::vector<std::string>{"small.txt", "tail"}));
    EXPECT_EQ(outcome.files, (std::map<std::string, Bytes>{{"small.txt", packed.files.at("small.txt")},
                                                           {"tail", packed.files.at("tail")}}));
    EXPECT_EQ(outcome.missing, std::vector<std::string>{"nope.txt"});
    EXPECT_NE(outcome.strError.find("\"nope.txt\": not in the archive"), std::string::npos)
        << outcome.strError;
    EXPECT_FALSE(outcome.bDamaged);
  }
}

// Refuse, keep or replace a file that exists (a folder is never replaced); a refusal names
// the file and the job goes on. Of two entries with one name the second never meets the
// file the first restored: it takes a derived name, whatever the policy.
TEST(ExtractOptions, ExistingFilesAreRefusedKeptOrReplacedAsAsked) {
  const Bytes archive =
      ArchiveOf(4, {EntryOf("old.txt", StreamOf(ToBytes("new"))), EntryOf("fresh.txt", StreamOf(kText)),
                    EntryOf("fresh.txt", StreamOf(ToBytes("second"))), EntryOf("sub", StreamOf(kText))});
  const std::map<std::string, Bytes> before = {{"old.txt", ToBytes("old")}, {"sub/", {}}};
  const struct {
    KeltoExisting existing;
    std::map<std::string, Bytes> files;
    std::size_t nExisting, nKept;
  } cases[] = {
      {keltoRefuse,
       {{"old.txt", ToBytes("old")}, {"fresh.txt", kText}, {"fresh~2.txt", ToBytes("second")}, {"sub/", {}}},
       2,
       0},
      {keltoKeep,
       {{"old.txt", ToBytes("old")}, {"fresh.txt", kText}, {"fresh~2.txt", ToBytes("second")}, {"sub/", {}}},
       0,
       2},
      {keltoReplace,
       {{"old.txt", ToBytes("new")}, {"fresh.txt", kText}, {"fresh~2.txt", ToBytes("second")}, {"sub/", {}}},
       1,
       0},
  };
  for (const auto& c : cases) {
    for (unsigned nThreads : {1u, 4u}) {
      SCOPED_TRACE(std::to_string(c.existing) + ", " + std::to_string(nThreads) + " threads");
      CExtractJobOptions options = WithThreads(nThreads);
      options.existing = c.existing;
      const Outcome outcome = Extract(archive, false, options, before);
      EXPECT_EQ(outcome.files, c.files);
      EXPECT_EQ(outcome.existing.size(), c.nExisting);
      EXPECT_EQ(outcome.kept.size(), c.nKept);
      // Only a refusal is an error, and none is damage.
      EXPECT_EQ(outcome.strError.empty(), c.nExisting == 0) << outcome.strError;
      EXPECT_FALSE(outcome.bDamaged);
      if (c.existing == keltoRefuse) {
        ASSERT_EQ(outcome.existing.size(), 2u);
        EXPECT_NE(outcome.existing[0].find("entry 1 \"old.txt\": "), std::string::npos)
            << outcome.existing[0];
        EXPECT_NE(outcome.existing[0].find("/dest/old.txt exists"), std::string::npos) << outcome.existing[0];
        EXPECT_NE(outcome.existing[1].find("/dest/sub is a folder"), std::string::npos)
            << outcome.existing[1];
        EXPECT_NE(outcome.strError.find("2 of 4 entries not restored"), std::string::npos)
            << outcome.strError;
      }
    }
  }
}

// Test decodes to nowhere: nothing is written anywhere, and every check the format allows
// names the entry and the offset of the field at fault, also read forward from a pipe, where
// each stream header arrives with its stream.
TEST(ExtractOptions, TestOnlyWritesNothingAndNamesEveryDamage) {
  const Bytes stream = StreamOf(kText);
  const Bytes good = EntryOf("good.txt", stream);
  const std::size_t nBadHead = 4 + good.size();       // the second entry's head
  const std::size_t nBadData = nBadHead + 4 + 7 + 4;  // its data ("bad.txt")
  const struct {
    const char* name;
    Bytes data;
    std::size_t nOffset;
    const char* reason;
  } cases[] = {
      {"no stream header", Hex("2A 2A 2B"), nBadData, "too short for a stream header"},
      {"another magic", WithField(stream, 4, 0x46465548), nBadData, "no LZSS stream"},
      {"data length beyond the stream", Cat({stream, Hex("00")}), nBadData - 4,
       "disagrees with its stream's"},
      {"more claimed than the payload holds", WithField(stream, 8, 0xFFFFFFFF), nBadData,
       "more than its payload"},
      {"fewer bytes than the header says", WithField(stream, 8, static_cast<std::uint32_t>(kText.size() + 5)),
       nBadData, "it gave 31 of 36 bytes"},
      {"no end code after the header's length", WithField(stream, 8, 10), nBadData, "no end code"},
      {"a byte after the end code, counted in the compressed length",
       WithField(Cat({stream, Hex("00")}), 12, static_cast<std::uint32_t>(stream.size() - 15)), nBadData,
       "does not end at its end code"},
      {"a padding bit set after the end code",
       [] {
         Bytes a = StreamOf(ToBytes("A"));  // 22 bits: the lowest 2 of the last byte pad it
         a.back() |= 1;
         return a;
       }(),
       nBadData, "does not end at its end code"},
  };
  for (const auto& c : cases) {
    for (bool bPipe : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (bPipe ? ", pipe" : ", file"));
      CExtractJobOptions options = WithThreads(2);
      options.bTestOnly = true;
      const Outcome outcome = Extract(ArchiveOf(3, {good, EntryOf("bad.txt", c.data), good}), bPipe, options);
      EXPECT_NE(outcome.strError.find("1 of 3 entries failed the test: entry 2 \"bad.txt\": "),
                std::string::npos)
          << outcome.strError;
      EXPECT_NE(outcome.strError.find(c.reason), std::string::npos) << outcome.strError;
      EXPECT_NE(outcome.strError.find("(offset " + std::to_string(c.nOffset) + ")"), std::string::npos)
          << outcome.strError;
      EXPECT_TRUE(outcome.bDamaged);
      EXPECT_EQ(outcome.restored, (std::vector<std::string>{"good.txt", "good.txt"}));
      EXPECT_TRUE(outcome.files.empty());
    }
  }
}

// Test and -c read every stream in place: no file appears, in the destination or beside the
// archive, at any moment of the run.
TEST(ExtractOptions, TestAndToADescriptorMakeNoFile) {
  const Packed packed = PackMixed();
  for (bool bTestOnly : {true, false}) {
    for (bool bPipe : {false, true}) {
      SCOPED_TRACE(std::string(bTestOnly ? "test" : "-c") + (bPipe ? ", pipe" : ", file"));
      DrainedPipe output;
      std::string dest;
      std::size_t nTemporary = 0, nCalls = 0;
      CExtractJobOptions options = WithThreads(1);
      options.bTestOnly = bTestOnly;
      if (!bTestOnly) options.hOutput = output.Fd();
      options.progress = [&](const CJobProgress&) {
        ++nCalls;
        nTemporary += TemporaryNames(dest).size() + TemporaryNames(fs::path(dest).parent_path()).size();
        return true;
      };
      const Outcome outcome = Extract(packed.archive, bPipe, options, {}, &dest);
      EXPECT_EQ(outcome.strError, "");
      EXPECT_EQ(outcome.restored, packed.names);
      EXPECT_GT(nCalls, packed.names.size()) << "no call came in the middle of an entry";
      EXPECT_EQ(nTemporary, 0u);
    }
  }
}

// -c: the selected entries' data, in archive order, to a descriptor; no file is made.
TEST(ExtractOptions, ToADescriptorInArchiveOrder) {
  const Packed packed = PackMixed();
  for (bool bPipe : {false, true}) {
    SCOPED_TRACE(bPipe ? "pipe" : "file");
    DrainedPipe output;
    CExtractJobOptions options = WithThreads(4);
    options.hOutput = output.Fd();
    options.members = {"tail", "skewed.log", "one.txt"};
    const Outcome outcome = Extract(packed.archive, bPipe, options);
    EXPECT_EQ(outcome.strError, "");
    EXPECT_TRUE(outcome.files.empty());
    EXPECT_EQ(outcome.restored, (std::vector<std::string>{"one.txt", "skewed.log", "tail"}));
    EXPECT_EQ(output.Take(),
              Cat({packed.files.at("one.txt"), packed.files.at("skewed.log"), packed.files.at("tail")}));
  }
}

// -c: a damaged entry's data up to its damage goes out too, as a cut-short one's does; the
// entries after it follow.
TEST(ExtractOptions, ToADescriptorADamagedEntryGivesWhatItHolds) {
  const Bytes stream = StreamOf(kText);
  const Bytes good = EntryOf("good.txt", stream);
  const Bytes longer = EntryOf("bad.txt", WithField(stream, 8, static_cast<std::uint32_t>(kText.size() + 5)));
  for (bool bPipe : {false, true}) {
    SCOPED_TRACE(bPipe ? "pipe" : "file");
    DrainedPipe output;
    CExtractJobOptions options = WithThreads(2);
    options.hOutput = output.Fd();
    const Outcome outcome = Extract(ArchiveOf(3, {good, longer, good}), bPipe, options);
    EXPECT_TRUE(outcome.bDamaged);
    EXPECT_NE(outcome.strError.find("it gave 31 of 36 bytes"), std::string::npos) << outcome.strError;
    EXPECT_EQ(output.Take(), Cat({kText, kText, kText}));
  }
}

// A cancel from the callback stops the job: files that were there stay as they were, no
// temporary file remains, and the error is a CJobCancelled saying "cancelled".
TEST(ExtractOptions, CancelKeepsExistingFilesAndLeavesNoTemporaryFile) {
  const Packed packed = PackMixed();
  std::map<std::string, Bytes> before;
  for (const auto& name : packed.names) before[name] = ToBytes("earlier " + name);
  for (unsigned nThreads : {1u, 4u}) {
    for (int nCancelAt : {1, 4}) {
      SCOPED_TRACE(std::to_string(nThreads) + " threads, cancel at call " + std::to_string(nCancelAt));
      int nCalls = 0;
      CExtractJobOptions options = WithThreads(nThreads);
      options.progress = [&](const CJobProgress&) { return ++nCalls < nCancelAt; };
      const Outcome outcome = Extract(packed.archive, false, options, before);
      EXPECT_EQ(outcome.strError, "cancelled");
      EXPECT_TRUE(outcome.bCancelled);
      EXPECT_TRUE(outcome.bStopped);
      EXPECT_FALSE(outcome.bDamaged);
      EXPECT_EQ(nCalls, nCancelAt);
      // What was restored before the cancel is whole; the rest is as it was.
      for (const auto& [name, data] : outcome.files) {
        EXPECT_EQ(name.find(".kelto-tmp-"), std::string::npos) << name;
        const bool bRestored =
            std::find(outcome.restored.begin(), outcome.restored.end(), name) != outcome.restored.end();
        EXPECT_EQ(data, bRestored ? packed.files.at(name) : before.at(name)) << name;
      }
      EXPECT_EQ(outcome.files.size(), before.size());
    }
  }
}

// A file that is no archive at all says so, creates nothing, and counts no entries.
TEST(ExtractOptions, FileThatIsNoArchiveSaysSoAndCreatesNothing) {
  const struct {
    const char* name;
    Bytes bytes;
  } cases[] = {
      {"empty", Bytes{}},
      {"three bytes", ToBytes("abc")},
      {"a line of text", ToBytes("hello, world\n")},
      {"UTF-8 text", ToBytes("\xe6\x8a\xa5\xe5\x91\x8a: a report in many words\n")},
      {"a longer text", ToBytes(std::string(5000, 'x') + "\n")},
  };
  for (const auto& c : cases) {
    for (bool bPipe : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (bPipe ? ", pipe" : ", file"));
      const Outcome outcome = Extract(c.bytes, bPipe, WithThreads(2));
      EXPECT_TRUE(outcome.bNotArchive);
      EXPECT_TRUE(outcome.bDamaged);
      EXPECT_NE(outcome.strError.find(": not a .qzr archive"), std::string::npos) << outcome.strError;
      EXPECT_EQ(outcome.strError.find("entries"), std::string::npos) << outcome.strError;
      EXPECT_TRUE(outcome.files.empty());
    }
  }
}

// A failing file operation is the system's error even after a refused entry: the report
// says stopped and not damaged, and the error names the restored file, never a temporary one.
TEST(ExtractOptions, FailingWriteAfterARefusedEntryIsNoDamage) {
  const Bytes big = SkewedBytes(300000, 9);
  const Bytes archive = ArchiveOf(3, {EntryOf("..", StreamOf(kText)), EntryOf("a.txt", StreamOf(kText)),
                                      EntryOf("big.bin", StreamOf(big))});
  for (unsigned nThreads : {1u, 4u}) {
    SCOPED_TRACE(nThreads);
    TempDir root;
    WriteWholeFile(root.File("x.qzr"), archive);
    CExtractReport report;
    try {
      FileSizeLimit limit(200000);
      KeltoExtractArchiveEx({root.File("x.qzr"), -1}, root.path(), WithThreads(nThreads), &report);
      FAIL() << "the extract succeeded";
    } catch (const CFileException& e) {
      EXPECT_EQ(e.m_strFileName, root.File("big.bin"));
      EXPECT_NE(std::string(e.what()).find("File too large"), std::string::npos) << e.what();
    }
    EXPECT_EQ(report.refused.size(), 1u);
    EXPECT_TRUE(report.bStopped);
    EXPECT_FALSE(report.IsDamaged());
    EXPECT_EQ(root.List(), (std::vector<std::string>{"a.txt", "x.qzr"}));
  }
}

// mapName gives the local name; the name checks run on the stored bytes before and on the
// local name after. A name that cannot be converted is an error of its own, not damage.
TEST(ExtractOptions, ConvertedNamesAreCheckedAgain) {
  const Bytes stream = StreamOf(kText);
  const std::map<std::string, std::string> table = {{"\x81\x5c.txt", "乗.txt"}, {"sly", "../sly"}};
  CExtractJobOptions options;
  std::vector<std::string> asked;
  options.mapName = [&](const std::string& strStored, std::string* pstrLocal, std::string* pstrWhy) {
    asked.push_back(strStored);
    auto it = table.find(strStored);
    if (it == table.end()) {
      *pstrWhy = "no such name in the code page";
      return false;
    }
    *pstrLocal = it->second;
    return true;
  };
  Outcome outcome =
      Extract(ArchiveOf(2, {EntryOf("\x81\x5c.txt", stream), EntryOf("odd", stream)}), false, options);
  EXPECT_EQ(outcome.files, (std::map<std::string, Bytes>{{"乗.txt", kText}}));
  EXPECT_EQ(outcome.restored, std::vector<std::string>{"乗.txt"});
  ASSERT_EQ(outcome.unconverted.size(), 1u);
  EXPECT_NE(outcome.unconverted[0].find("no such name in the code page"), std::string::npos);
  EXPECT_FALSE(outcome.bDamaged);
  EXPECT_NE(outcome.strError, "");

  asked.clear();
  outcome = Extract(ArchiveOf(2, {EntryOf("../raw", stream), EntryOf("sly", stream)}), false, options);
  EXPECT_EQ(asked, std::vector<std::string>{"sly"}) << "a name refused as stored is not converted";
  ASSERT_EQ(outcome.refused.size(), 2u);
  EXPECT_NE(outcome.refused[1].find("converted to \"../sly\", its name holds \"/\""), std::string::npos)
      << outcome.refused[1];
  EXPECT_TRUE(outcome.files.empty());
  EXPECT_TRUE(outcome.bDamaged);
}

}  // namespace kelto_test
