// PackOptionsTest.cpp - the pack job's options: archives identical for every thread count
// at every encoder level, progress on the calling thread with at most N entries in flight,
// cancel, the existing-archive policy, folder operands, given stored names, output to a
// pipe, and errors that name the user's files.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <thread>

#include "JobTestSupport.h"
#include "KeltoZip.h"

namespace kelto_test {
namespace fs = std::filesystem;

namespace {

CPackJobOptions WithThreads(unsigned nThreads) {
  CPackJobOptions options;
  options.nThreads = nThreads;
  return options;
}

}  // namespace

TEST(PackOptions, BytesAreTheSameForEveryThreadCount) {
  TempDir dir, out;
  const std::vector<std::string> sources = MixedFiles(dir);
  KeltoPackFiles(sources, out.File("reference.qzr"));
  const Bytes reference = ReadWholeFile(out.File("reference.qzr"));
  for (unsigned nThreads : {1u, 2u, 8u, 0u}) {
    SCOPED_TRACE(nThreads);
    const std::string archive = out.File("t" + std::to_string(nThreads) + ".qzr");
    CPackReport report;
    KeltoPackArchive(sources, archive, WithThreads(nThreads), &report);
    EXPECT_EQ(ReadWholeFile(archive), reference);
    EXPECT_EQ(report.strArchivePath, archive);
    ASSERT_EQ(report.entries.size(), sources.size());
    for (std::size_t i = 0; i < sources.size(); ++i) EXPECT_EQ(report.entries[i].strSourcePath, sources[i]);
    EXPECT_EQ(report.nBytesOut, reference.size());
  }
  EXPECT_TRUE(TemporaryNames(out.path()).empty());
}

// The fast and best levels write other streams than the default, yet every archive is the
// same for any thread count, whether the threads share the entries or one entry's segments
// (a single source over 1 MiB takes them all), and every entry restores whole.
TEST(PackOptions, LevelsGiveTheSameArchiveForEveryThreadCount) {
  TempDir dir, out;
  const std::vector<std::string> mixed = MixedFiles(dir);
  WriteWholeFile(dir.File("large.log"), SkewedBytes(3 * 1024 * 1024 + 99, 21));
  for (const std::vector<std::string>& sources : {mixed, std::vector<std::string>{dir.File("large.log")}}) {
    KeltoPackArchive(sources, out.File("classic.qzr"), WithThreads(1));
    const Bytes classic = ReadWholeFile(out.File("classic.qzr"));
    for (int nLevel : {int{CLzssFile::levelFast}, int{CLzssFile::levelBest}}) {
      Bytes reference;
      for (unsigned nThreads : {1u, 3u, 8u}) {
        SCOPED_TRACE(std::to_string(sources.size()) + " sources, level " + std::to_string(nLevel) + ", " +
                     std::to_string(nThreads) + " threads");
        CPackJobOptions options = WithThreads(nThreads);
        options.nLevel = nLevel;
        const std::string archive = out.File("l.qzr");
        KeltoPackArchive(sources, archive, options);
        const Bytes bytes = ReadWholeFile(archive);
        if (reference.empty()) reference = bytes;
        EXPECT_EQ(bytes, reference);
        EXPECT_NE(bytes, classic) << "the level was not applied";
        TempDir restored;
        KeltoExtractArchive(archive, restored.path());
        for (const std::string& source : sources)
          EXPECT_EQ(ReadWholeFile(restored.File(fs::path(source).filename().string())), ReadWholeFile(source));
      }
    }
  }
}

// The callback runs on the calling thread, after every entry and at least once per MiB with
// one thread; the totals are known from the start; no more than N entries have stream files
// at once beside the archive's own temporary file, and with one thread none has: each entry,
// next in order, is written straight into the archive.
TEST(PackOptions, ProgressOnTheCallingThreadWithAtMostNEntriesInFlight) {
  TempDir dir;
  std::vector<std::string> sources = MixedFiles(dir);
  for (int i = 0; i < 6; ++i) {
    WriteWholeFile(dir.File("more" + std::to_string(i)),
                   SkewedBytes(200000, static_cast<std::uint32_t>(20 + i)));
    sources.push_back(dir.File("more" + std::to_string(i)));
  }
  ULONGLONG nTotal = 0;
  for (const auto& source : sources) nTotal += fs::file_size(source);
  for (unsigned nThreads : {1u, 3u}) {
    SCOPED_TRACE(nThreads);
    TempDir out;
    const std::thread::id caller = std::this_thread::get_id();
    std::vector<CJobProgress> seen;
    std::size_t nMostTemporary = 0;
    CPackJobOptions options = WithThreads(nThreads);
    options.progress = [&](const CJobProgress& progress) {
      EXPECT_EQ(std::this_thread::get_id(), caller);
      seen.push_back(progress);
      nMostTemporary = std::max(nMostTemporary, TemporaryNames(out.path()).size());
      return true;
    };
    KeltoPackArchive(sources, out.File("x.qzr"), options);
    ASSERT_FALSE(seen.empty());
    EXPECT_LE(nMostTemporary, nThreads == 1 ? 1u : nThreads + 1);
    DWORD nEntries = 0;
    for (std::size_t i = 0; i < seen.size(); ++i) {
      EXPECT_EQ(seen[i].nBytesTotal, nTotal);
      EXPECT_EQ(seen[i].nEntriesTotal, sources.size());
      if (i == 0) continue;
      EXPECT_GE(seen[i].nBytesDone, seen[i - 1].nBytesDone);
      EXPECT_LE(seen[i].nEntriesDone, seen[i - 1].nEntriesDone + 1) << "an entry went unreported";
      if (nThreads == 1) {
        EXPECT_LE(seen[i].nBytesDone - seen[i - 1].nBytesDone, 1024u * 1024u);
      }
      nEntries = seen[i].nEntriesDone;
    }
    EXPECT_EQ(nEntries, sources.size());
    EXPECT_EQ(seen.back().nBytesDone, nTotal);
  }
}

// Returning false from the callback stops the job: the exception is a CJobCancelled saying
// "cancelled" with no cause, the earlier archive is byte for byte as it was and no temporary
// file remains.
TEST(PackOptions, CancelKeepsTheEarlierArchiveAndLeavesNoTemporaryFile) {
  TempDir dir, out;
  const std::vector<std::string> sources = MixedFiles(dir);
  WriteWholeFile(out.File("x.qzr"), std::string("the earlier archive"));
  const auto before = Snapshot(out.path());
  for (unsigned nThreads : {1u, 4u}) {
    for (int nCancelAt : {1, 3}) {
      SCOPED_TRACE(std::to_string(nThreads) + " threads, cancel at call " + std::to_string(nCancelAt));
      int nCalls = 0;
      CPackJobOptions options = WithThreads(nThreads);
      options.progress = [&](const CJobProgress&) { return ++nCalls < nCancelAt; };
      try {
        KeltoPackArchive(sources, out.File("x.qzr"), options);
        FAIL() << "the pack was not cancelled";
      } catch (const CFileException& e) {
        EXPECT_NE(dynamic_cast<const CJobCancelled*>(&e), nullptr) << "a cancel without its own type";
        EXPECT_EQ(e.m_cause, CFileException::none);
        EXPECT_STREQ(e.what(), "cancelled");
      }
      EXPECT_EQ(nCalls, nCancelAt) << "the callback was called after it cancelled";
      EXPECT_EQ(Snapshot(out.path()), before);
    }
  }
}

TEST(PackOptions, ExistingArchiveIsReplacedOnlyWhenAsked) {
  const struct {
    KeltoExisting existing;
    bool bReplaced;
  } cases[] = {{keltoRefuse, false}, {keltoKeep, false}, {keltoReplace, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.existing);
    TempDir dir;
    WriteWholeFile(dir.File("a.txt"), std::string("a"));
    WriteWholeFile(dir.File("x.qzr"), std::string("earlier"));
    CPackJobOptions options;
    options.existing = c.existing;
    try {
      KeltoPackArchive({dir.File("a.txt")}, dir.File("x.qzr"), options);
      EXPECT_TRUE(c.bReplaced);
    } catch (const CFileException& e) {
      EXPECT_FALSE(c.bReplaced);
      EXPECT_NE(dynamic_cast<const CFileExists*>(&e), nullptr) << "an existing archive without its own type";
      EXPECT_EQ(e.m_strFileName, dir.File("x.qzr"));
      EXPECT_EQ(e.GetErrorMessage(), "exists");
      EXPECT_EQ(e.m_lOsError, EEXIST);
    }
    EXPECT_EQ(ReadWholeFile(dir.File("x.qzr")) == ToBytes("earlier"), !c.bReplaced);
    EXPECT_EQ(dir.List(), (std::vector<std::string>{"a.txt", "x.qzr"}));
  }
}

// Every folder among the sources is named in one error, before anything is written.
TEST(PackOptions, FolderOperandsAreAllNamedInOneError) {
  TempDir dir;
  fs::create_directories(dir.path() + "/sub1");
  fs::create_directories(dir.path() + "/sub2");
  WriteWholeFile(dir.File("a.txt"), std::string("a"));
  const auto before = Snapshot(dir.path());
  try {
    KeltoPackArchive({dir.File("a.txt"), dir.path() + "/sub1", dir.path() + "/sub2"}, dir.File("x.qzr"),
                     CPackJobOptions());
    FAIL() << "the pack succeeded";
  } catch (const CFileException& e) {
    EXPECT_EQ(e.m_strFileName, dir.path() + "/sub1");
    EXPECT_NE(std::string(e.what()).find("Is a directory"), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find(dir.path() + "/sub2"), std::string::npos) << e.what();
  }
  EXPECT_EQ(Snapshot(dir.path()), before);
}

// Given stored names are stored as they are (code page 936 bytes here: the second byte of
// 乗 is "\"); the "\" rule looks at the local name, the other rules at the stored bytes.
TEST(PackOptions, StoredNamesAreTheGivenBytes) {
  TempDir dir, out;
  WriteWholeFile(dir.File("乗.txt"), std::string("ride"));
  WriteWholeFile(dir.File("报告.txt"), std::string("report"));
  const std::vector<std::string> stored = {"\x81\x5c.txt", "\xb1\xa8\xb8\xe6.txt"};
  CPackJobOptions options;
  options.storedNames = stored;
  KeltoPackArchive({dir.File("乗.txt"), dir.File("报告.txt")}, out.File("x.qzr"), options);
  CArchiveSource source;
  source.strPath = out.File("x.qzr");
  std::vector<CEntryInfo> entries;
  CExtractReport report;
  KeltoListArchive(source, &entries, &report);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].strName, stored[0]);
  EXPECT_EQ(entries[1].strName, stored[1]);

  const struct {
    const char* name;
    std::vector<std::string> stored;
    const char* reason;
  } refused[] = {
      {"a slash", {"a/b", "c"}, "is no file name"},       {"dot dot", {"..", "c"}, "is no file name"},
      {"a control byte", {"a\tb", "c"}, "control byte"},  {"one name twice", {"c", "c"}, "also that of"},
      {"fewer names than sources", {"c"}, "one for one"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    options.storedNames = c.stored;
    try {
      KeltoPackArchive({dir.File("乗.txt"), dir.File("报告.txt")}, out.File("y.qzr"), options);
      FAIL() << "the pack succeeded";
    } catch (const CFileException& e) {
      EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
    }
    EXPECT_FALSE(FileExists(out.File("y.qzr")));
  }
}

// With any thread count, a failing write names the archive and a missing source names
// itself (the earliest failing source, whichever thread met it); nothing is left behind.
TEST(PackOptions, ErrorsNameTheUsersFilesForEveryThreadCount) {
  KELTO_POSIX_ONLY("a file size limit (RLIMIT_FSIZE)");
  TempDir dir, out;
  std::vector<std::string> sources = MixedFiles(dir);
  WriteWholeFile(out.File("x.qzr"), std::string("earlier"));
  const auto before = Snapshot(out.path());
  for (unsigned nThreads : {1u, 4u}) {
    SCOPED_TRACE(nThreads);
    try {
      FileSizeLimit limit(100000);
      KeltoPackArchive(sources, out.File("x.qzr"), WithThreads(nThreads));
      FAIL() << "the pack succeeded";
    } catch (const CFileException& e) {
      EXPECT_EQ(e.m_strFileName, out.File("x.qzr"));
      EXPECT_NE(std::string(e.what()).find("File too large"), std::string::npos) << e.what();
    }
    EXPECT_EQ(Snapshot(out.path()), before);

    std::vector<std::string> withMissing = sources;
    withMissing.insert(withMissing.begin() + 3, dir.File("missing.txt"));
    try {
      KeltoPackArchive(withMissing, out.File("x.qzr"), WithThreads(nThreads));
      FAIL() << "the pack succeeded";
    } catch (const CFileException& e) {
      EXPECT_EQ(e.m_strFileName, dir.File("missing.txt"));
    }
    EXPECT_EQ(Snapshot(out.path()), before);
  }
}

// To a descriptor that cannot seek: the same bytes as a packed file, staged in the given
// folder, which keeps nothing.
TEST(PackToDescriptor, PipeGetsTheArchivesBytes) {
  TempDir dir, staging, out;
  const std::vector<std::string> sources = MixedFiles(dir);
  KeltoPackArchive(sources, out.File("x.qzr"), CPackJobOptions());
  for (unsigned nThreads : {1u, 4u}) {
    SCOPED_TRACE(nThreads);
    DrainedPipe pipe;
    CPackReport report;
    KeltoPackToDescriptor(sources, pipe.Fd(), staging.path(), WithThreads(nThreads), &report);
    EXPECT_EQ(pipe.Take(), ReadWholeFile(out.File("x.qzr")));
    EXPECT_EQ(report.nEntries, sources.size());
    EXPECT_TRUE(staging.List().empty());
  }
}

}  // namespace kelto_test
