// PackJobTest.cpp - the pack job: the naming rules, temporary files that clash with nothing,
// sources it refuses, and an earlier archive that a failing pack leaves as it was.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "KeltoZip.h"
#include "ZipTestSupport.h"

namespace kelto_test {
namespace fs = std::filesystem;

namespace {

// The name chosen for the archive, and the archive written.
struct ArchiveNameCase {
  const char* chosen;
  const char* archive;
};

const ArchiveNameCase kArchiveNames[] = {
    {"/out/backup", "/out/backup.qzr"},       {"/out/backup.qzr", "/out/backup.qzr"},
    {"/out/backup.QZR", "/out/backup.qzr"},  // the extension test is case-sensitive
    {"/out/my.backup.zip", "/out/my.qzr"},   // from the first dot of the final component on
    {"/my.dir/backup", "/my.dir/backup.qzr"},
#ifdef _WIN32
    // The dialogs give paths with "\\": the final component is after the last of them.
    {"C:\\out\\my.backup.zip", "C:\\out\\my.qzr"},
    {"C:\\my.dir\\backup", "C:\\my.dir\\backup.qzr"},
    {"C:\\my.dir\\backup.QZR", "C:\\my.dir\\backup.qzr"},
#endif
};

// A source, the name stored for it, and the path that a stream file beside the source
// would take (which the job must leave alone).
struct SourceNameCase {
  const char* source;
  const char* stored;
  const char* besideSource;
};

const SourceNameCase kSourceNames[] = {
    {"/data/report.doc", "report.doc", "/data/report.qzr"}, {"/data/a.b.txt", "a.b.txt", "/data/a.qzr"},
    {"/data/README", "README", "/data/README.qzr"},         {"/data/.profile", ".profile", "/data/.qzr"},
    {"/my.dir/README", "README", "/my.dir/README.qzr"},
};

}  // namespace

TEST(PackNaming, ArchivePathFollowsTheExtensionRule) {
  for (const auto& c : kArchiveNames) {
    EXPECT_EQ(KeltoArchivePathFor(c.chosen, KeltoFileExtOf(c.chosen)), c.archive) << c.chosen;
  }
}

// The job writes the archive under the derived name, and nothing else in its folder.
TEST(PackNaming, JobWritesTheArchiveUnderTheDerivedName) {
  for (const auto& c : kArchiveNames) {
    SCOPED_TRACE(c.chosen);
    if (c.chosen[0] != '/') continue;  // a path on a drive: the rule alone, above
    TempDir dir;
    fs::create_directories(dir.path() + "/out");
    fs::create_directories(dir.path() + "/my.dir");
    WriteWholeFile(dir.File("src.txt"), std::string("data"));
    CPackReport report;
    KeltoPackFiles({dir.File("src.txt")}, dir.path() + c.chosen, &report);
    EXPECT_EQ(report.strArchivePath, dir.path() + c.archive);
    std::string folder = fs::path(dir.path() + c.archive).parent_path().string();
    EXPECT_EQ(ListFolder(folder), std::vector<std::string>{fs::path(c.archive).filename().string()});
  }
}

TEST(PackNaming, StoredNameIsTheBareNameAndTheSourceFolderIsLeftAlone) {
  for (const auto& c : kSourceNames) {
    SCOPED_TRACE(c.source);
    EXPECT_EQ(KeltoStoredNameOf(c.source), c.stored);

    // Packed for real: the stored name is as tabled, and a file standing where a stream
    // file beside the source would go stays untouched, as does the source's folder.
    TempDir dir, out;
    std::string source = dir.path() + c.source;
    fs::create_directories(fs::path(source).parent_path());
    WriteWholeFile(source, std::string("contents of ") + c.stored);
    WriteWholeFile(dir.path() + c.besideSource, std::string("not to be touched"));
    auto before = Snapshot(dir.path());
    KeltoPackFiles({source}, out.File("x.qzr"));
    EXPECT_EQ(Snapshot(dir.path()), before);
    KeltoExtractArchive(out.File("x.qzr"), out.path());
    EXPECT_EQ(out.List(), (std::vector<std::string>{c.stored, "x.qzr"}));
  }
}

// Each row: files in one folder, the sources packed, the archive's chosen name. Every file
// but the archive must come out unchanged and no other file may appear.
TEST(PackJob, TemporaryPathClashesTouchNothing) {
  const struct {
    const char* name;
    std::vector<std::string> files;
    std::vector<std::string> sources;
    const char* archive;
  } cases[] = {
      {"source named stem.qzr", {"stem.qzr"}, {"stem.qzr"}, "out.qzr"},
      {"archive under the source's stem beside it", {"a.txt"}, {"a.txt"}, "a.qzr"},
      {"existing file at the derived name", {"a.b.txt", "a.qzr"}, {"a.b.txt"}, "out.qzr"},
      {"two sources with one stem", {"a.txt", "a.doc"}, {"a.txt", "a.doc"}, "a"},
      {"archive packed into itself", {"a.qzr", "b.txt"}, {"a.qzr", "b.txt"}, "a.qzr"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir, out;
    for (std::size_t i = 0; i < c.files.size(); ++i)
      WriteWholeFile(dir.File(c.files[i]), SkewedBytes(500 + 100 * i, static_cast<std::uint32_t>(i + 1)));
    auto before = Snapshot(dir.path());
    const auto sourcesBefore = before;
    std::vector<std::string> sources;
    for (const auto& s : c.sources) sources.push_back(dir.File(s));
    CPackReport report;
    KeltoPackFiles(sources, dir.File(c.archive), &report);

    const std::string archiveName = fs::path(report.strArchivePath).filename().string();
    auto after = Snapshot(dir.path());
    ASSERT_EQ(after.count(archiveName), 1u);
    after.erase(archiveName);
    before.erase(archiveName);
    EXPECT_EQ(after, before);

    KeltoExtractArchive(report.strArchivePath, out.path());
    for (const auto& s : c.sources) EXPECT_EQ(ReadWholeFile(out.File(s)), sourcesBefore.at(s)) << s;
  }
}

// The stream files go in the archive's folder: a source folder that cannot be written to
// (or must not be) gets no file.
TEST(PackJob, ReadOnlySourceFolderIsLeftAlone) {
  TempDir dir, out;
  fs::create_directories(dir.path() + "/ro");
  WriteWholeFile(dir.path() + "/ro/a.b.txt", std::string("read only"));
  ASSERT_EQ(chmod((dir.path() + "/ro").c_str(), 0555), 0);
  auto before = Snapshot(dir.path());
  KeltoPackFiles({dir.path() + "/ro/a.b.txt"}, out.File("x.qzr"));
  EXPECT_EQ(Snapshot(dir.path()), before);
  EXPECT_EQ(out.List(), std::vector<std::string>{"x.qzr"});
}

// A pack that fails part-way leaves an earlier archive of that name byte for byte and no
// stray file; a source that fails to open names itself and its cause.
TEST(PackJob, FailureKeepsTheEarlierArchive) {
  TempDir dir;
  WriteWholeFile(dir.File("a.txt"), std::string("first"));
  WriteWholeFile(dir.File("c.txt"), std::string("third"));
  KeltoPackFiles({dir.File("a.txt")}, dir.File("x.qzr"));
  fs::create_directories(dir.path() + "/sub");
  const auto before = Snapshot(dir.path());

  const struct {
    const char* name;
    std::string failing;
    const char* cause;
  } cases[] = {
      {"missing source", dir.File("missing.txt"), "No such file or directory"},
      {"source is a folder", dir.path() + "/sub", "Is a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      KeltoPackFiles({dir.File("a.txt"), c.failing, dir.File("c.txt")}, dir.File("x.qzr"));
      FAIL() << "the pack succeeded";
    } catch (const CFileException& e) {
      EXPECT_EQ(e.m_strFileName, c.failing);
      EXPECT_NE(std::string(e.what()).find(c.cause), std::string::npos) << e.what();
    }
    EXPECT_EQ(Snapshot(dir.path()), before);
  }
}

// Sources whose stored name could not come back as the same file are refused before
// anything is written.
TEST(PackJob, RefusedSourcesWriteNothing) {
  const struct {
    const char* name;
    std::vector<std::string> files;
    const char* reason;
  } cases[] = {
#ifndef _WIN32
      // Windows has no such file names.
      {"backslash in the name", {"a\\b.txt"}, "\\"},
      {"control byte in the name", {"a\x01.txt"}, "control byte"},
#endif
      {"one stored name twice", {"a.txt", "sub/a.txt"}, "also that of"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    fs::create_directories(dir.path() + "/sub");
    std::vector<std::string> sources;
    for (const auto& f : c.files) {
      WriteWholeFile(dir.File(f), std::string("x"));
      sources.push_back(dir.File(f));
    }
    auto before = Snapshot(dir.path());
    try {
      KeltoPackFiles(sources, dir.File("x.qzr"));
      FAIL() << "the pack succeeded";
    } catch (const CFileException& e) {
      EXPECT_EQ(e.m_strFileName, sources.back());
      EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
    }
    EXPECT_EQ(Snapshot(dir.path()), before);
  }
}

// Lengths in the archive are 32-bit: a source of 4 GiB is refused, not wrapped. The file is
// sparse, so the test costs no disk space; the job refuses it before reading.
TEST(PackJob, SourceOfFourGiBIsRefused) {
  TempDir dir;
  WriteWholeFile(dir.File("huge"), Bytes{});
  TruncateTo(dir.File("huge"), 0x100000000ull);
  try {
    KeltoPackFiles({dir.File("huge")}, dir.File("x.qzr"));
    FAIL() << "the pack succeeded";
  } catch (const CFileException& e) {
    EXPECT_EQ(e.m_strFileName, dir.File("huge"));
    EXPECT_NE(std::string(e.what()).find("4 GiB"), std::string::npos) << e.what();
  }
  EXPECT_EQ(dir.List(), std::vector<std::string>{"huge"});
}

TEST(PackJob, MissingArchiveFolderNamesIt) {
  TempDir dir;
  WriteWholeFile(dir.File("a.txt"), std::string("a"));
  try {
    KeltoPackFiles({dir.File("a.txt")}, dir.path() + "/nowhere/x.qzr");
    FAIL() << "the pack succeeded";
  } catch (const CFileException& e) {
    EXPECT_EQ(e.m_strFileName, dir.path() + "/nowhere");
  }
}

// A write that fails part-way (a full disk) stops the job with the archive's name (never a
// temporary one) and the cause; the earlier archive stays byte for byte and no temporary
// file remains.
TEST(PackJob, FailingWriteKeepsTheEarlierArchive) {
  KELTO_POSIX_ONLY("a file size limit (RLIMIT_FSIZE)");
  TempDir dir;
  WriteWholeFile(dir.File("small.txt"), std::string("small"));
  WriteWholeFile(dir.File("big.bin"), RandomBytes(200000, 3));
  KeltoPackFiles({dir.File("small.txt")}, dir.File("x.qzr"));
  const auto before = Snapshot(dir.path());
  for (rlim_t nLimit : {2u, 40u, 50000u}) {
    SCOPED_TRACE(nLimit);
    try {
      FileSizeLimit limit(nLimit);
      KeltoPackFiles({dir.File("small.txt"), dir.File("big.bin")}, dir.File("x.qzr"));
      FAIL() << "the pack succeeded";
    } catch (const CFileException& e) {
      EXPECT_NE(std::string(e.what()).find("File too large"), std::string::npos) << e.what();
      EXPECT_EQ(e.m_strFileName, dir.File("x.qzr"));
    }
    EXPECT_EQ(Snapshot(dir.path()), before);
  }
}

}  // namespace kelto_test
