// ArchiveVerbsTest.cpp - kelto pack and extract: the archive's name on the command line,
// existing files never replaced without -f, folders refused up front, members, -c, pipes
// both ways, and the lines -q and -v change.
#include <gtest/gtest.h>

#include "KeltoRun.h"
#include "ZipTestSupport.h"

namespace kelto_test {
namespace fs = std::filesystem;

namespace {

// The run's folder with three small files.
struct Scene : KeltoScene {
  // The sizes matter: a.txt has 5 bytes, b.txt 17 and ab.txt 4. The tests below spell out sums of
  // them in the expected messages, such as 22 for a.txt with b.txt, so a changed text here breaks
  // those strings.
  Scene() {
    WriteWholeFile(dir.File("a.txt"), std::string("alpha"));
    WriteWholeFile(dir.File("b.txt"), std::string("bravo bravo bravo"));
    WriteWholeFile(dir.File("ab.txt"), std::string("both"));
  }
};

}  // namespace

// The name is used as given when it ends in .qzr, in any case; otherwise .qzr is added.
TEST(ArchiveVerbs, TheArchiveNameIsKeptOrGetsQzrAdded) {
  const struct {
    const char* typed;
    const char* written;
  } cases[] = {
      {"x", "x.qzr"},
      {"x.qzr", "x.qzr"},
      {"x.QZR", "x.QZR"},
      {"x.Qzr", "x.Qzr"},
      {"x.zip", "x.zip.qzr"},
      {"my.backup.2024", "my.backup.2024.qzr"},
      {"sub/x.y", "sub/x.y.qzr"},
      {".qzr", ".qzr"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    Scene scene;
    fs::create_directories(scene.dir.File("sub"));
    KeltoResult run = scene.Run({"pack", "-v", c.typed, "a.txt"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err.rfind(std::string("packed a.txt\nwrote ") + c.written + ": 1 file, 5 -> " +
                                std::to_string(fs::file_size(scene.dir.File(c.written))) + " bytes, ",
                            0),
              0u)
        << run.err;
    // The three sources, sub, and the archive beside them or in sub.
    EXPECT_EQ(scene.dir.List().size() + ListFolder(scene.dir.File("sub")).size(), 5u);
    scene.ExpectNoTemporaries();
  }
}

TEST(ArchiveVerbs, AnExistingArchiveIsReplacedOnlyWithForce) {
  Scene scene;
  WriteWholeFile(scene.dir.File("x.qzr"), std::string("earlier archive"));
  KeltoResult refused = scene.Run({"pack", "x", "a.txt"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err, "kelto: x.qzr: exists; use -f to replace it\n");
  EXPECT_EQ(ReadWholeFile(scene.dir.File("x.qzr")), ToBytes("earlier archive"));

  KeltoResult forced = scene.Run({"pack", "--classic", "-f", "x", "a.txt"});
  EXPECT_EQ(forced.status, 0) << forced.err;
  EXPECT_EQ(ReadWholeFile(scene.dir.File("x.qzr")),
            ArchiveOf(1, {EntryOf("a.txt", StreamOf(ToBytes("alpha")))}));
  scene.ExpectNoTemporaries();
}

// --classic packs files only, as the classic writer does.
TEST(ArchiveVerbs, FolderOperandsAreAllNamedBeforeAnythingIsWritten) {
  Scene scene;
  fs::create_directories(scene.dir.File("d1"));
  fs::create_directories(scene.dir.File("d2"));
  KeltoResult run = scene.Run({"pack", "--classic", "x", "a.txt", "d1", "b.txt", "d2"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "kelto: d1: Is a directory, as are d2; folders are not packed\n");
  EXPECT_FALSE(FileExists(scene.dir.File("x.qzr")));
  scene.ExpectNoTemporaries();
  // To standard output the folder is named as given, though the archive is staged in it.
  if (kPosixShell) {
    KeltoResult toStdout = scene.Shell("$KELTO pack --classic - \"$TMPDIR\" > /dev/null");
    EXPECT_EQ(toStdout.status, 1);
    EXPECT_EQ(toStdout.err, "kelto: " + scene.tmp.path() + ": Is a directory; folders are not packed\n");
  }
}

// pack - writes exactly the archive that pack writes to a file; extract - reads it back.
TEST(ArchiveVerbs, ArchivesThroughPipesBothWays) {
  Scene scene;
  ASSERT_EQ(scene.Run({"pack", "-q", "file.qzr", "a.txt", "b.txt"}).status, 0);
  if (kPosixShell) {
    KeltoResult piped = scene.Shell("$KELTO pack -v - a.txt b.txt > piped.qzr");
    EXPECT_EQ(piped.status, 0) << piped.err;
    EXPECT_EQ(piped.err.rfind("packed a.txt\npacked b.txt\nwrote standard output: 2 files, 22 -> ", 0), 0u)
        << piped.err;
    EXPECT_EQ(ReadWholeFile(scene.dir.File("piped.qzr")), ReadWholeFile(scene.dir.File("file.qzr")));

    KeltoResult both = scene.Shell("$KELTO pack -q - a.txt b.txt | $KELTO extract -v - -d out");
    EXPECT_EQ(both.status, 0) << both.err;
    EXPECT_EQ(both.out, "");
    EXPECT_EQ(both.err, "restored out/a.txt\nrestored out/b.txt\nrestored 2 files (22 bytes) into out\n");
    EXPECT_EQ(ReadWholeFile(scene.dir.File("out/b.txt")), ToBytes("bravo bravo bravo"));
  }
  KeltoResult redirected = scene.Run({"extract", "-q", "-", "-d", "again"}, scene.dir.File("file.qzr"));
  EXPECT_EQ(redirected.status, 0) << redirected.err;
  EXPECT_EQ(ReadWholeFile(scene.dir.File("again/a.txt")), ToBytes("alpha"));
  scene.ExpectNoTemporaries();
  if (kPosixShell) scene.ExpectNoTemporaries("out");
}

// Without -f or -k an existing file is refused and named; the other entries are restored.
TEST(ArchiveVerbs, ExistingFilesAreRefusedReplacedOrKept) {
  const struct {
    const char* option;
    int status;
    const char* a;  // a.txt afterwards
    const char* err;
  } cases[] = {
      {nullptr, 1, "old",
       "restored out/b.txt\nkelto: out/a.txt: exists; use -f to replace it or -k to keep it\n"
       "restored 1 file (17 bytes) into out\n"},
      {"-f", 0, "alpha", "restored out/a.txt\nrestored out/b.txt\nrestored 2 files (22 bytes) into out\n"},
      {"-k", 0, "old",
       "kept out/a.txt\nrestored out/b.txt\nrestored 1 file (17 bytes) into out; kept 1 existing\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.option ? c.option : "none");
    Scene scene;
    ASSERT_EQ(scene.Run({"pack", "-q", "x", "a.txt", "b.txt"}).status, 0);
    fs::create_directories(scene.dir.File("out"));
    WriteWholeFile(scene.dir.File("out/a.txt"), std::string("old"));
    std::vector<std::string> args{"extract", "-v", "x.qzr", "-d", "out"};
    if (c.option) args.push_back(c.option);
    KeltoResult run = scene.Run(args);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(ReadWholeFile(scene.dir.File("out/a.txt")), ToBytes(c.a));
    EXPECT_EQ(ReadWholeFile(scene.dir.File("out/b.txt")), ToBytes("bravo bravo bravo"));
    scene.ExpectNoTemporaries("out");
  }
}

TEST(ArchiveVerbs, MembersAreExactNamesAndAMissingOneIsNamed) {
  Scene scene;
  ASSERT_EQ(scene.Run({"pack", "-q", "x", "a.txt", "b.txt", "ab.txt"}).status, 0);
  KeltoResult one = scene.Run({"extract", "x.qzr", "ab.txt", "-d", "one"});
  EXPECT_EQ(one.status, 0) << one.err;
  EXPECT_EQ(ListFolder(scene.dir.File("one")), std::vector<std::string>{"ab.txt"});

  KeltoResult missing = scene.Run({"extract", "x.qzr", "a", "b.txt", "-d", "two"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "kelto: x.qzr: no entry is named \"a\"\n");
  EXPECT_EQ(ListFolder(scene.dir.File("two")), std::vector<std::string>{"b.txt"});

  // -c writes the members' data in archive order, whatever the order asked, and nothing else.
  KeltoResult data = scene.Run({"extract", "-v", "-c", "x", "ab.txt", "a.txt"});
  EXPECT_EQ(data.status, 0) << data.err;
  EXPECT_EQ(data.out, "alphaboth");
  EXPECT_EQ(data.err, "written a.txt\nwritten ab.txt\nwrote 2 files (9 bytes) to standard output\n");
  scene.ExpectNoTemporaries();
}

// Off a terminal the summary shows only under -v; the lines go to standard error.
TEST(ArchiveVerbs, QuietHidesTheSummaryAndVerboseAddsALinePerEntry) {
  const struct {
    const char* option;
    std::size_t packLines, extractLines;
  } cases[] = {{nullptr, 0, 0}, {"-q", 0, 0}, {"-v", 3, 3}, {"--verbose", 3, 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.option ? c.option : "none");
    Scene scene;
    std::vector<std::string> pack{"pack", "x", "a.txt", "b.txt"}, extract{"extract", "x", "-d", "out"};
    if (c.option) pack.push_back(c.option), extract.push_back(c.option);
    KeltoResult packed = scene.Run(pack);
    KeltoResult extracted = scene.Run(extract);
    EXPECT_EQ(packed.status, 0);
    EXPECT_EQ(extracted.status, 0);
    EXPECT_EQ(Lines(packed.err), c.packLines) << packed.err;
    EXPECT_EQ(Lines(extracted.err), c.extractLines) << extracted.err;
    EXPECT_EQ(packed.out + extracted.out, "");
  }
}

// Both levels of new/deeper are missing at first, so making only the last one would fail.
TEST(ArchiveVerbs, TheDestinationFolderIsMadeWhenMissing) {
  Scene scene;
  ASSERT_EQ(scene.Run({"pack", "-q", "x", "a.txt"}).status, 0);
  KeltoResult run = scene.Run({"extract", "x.qzr", "-d", "new/deeper"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(ReadWholeFile(scene.dir.File("new/deeper/a.txt")), ToBytes("alpha"));
  // A regular file now stands where the destination folder should be. It has to be reported by its
  // name; the wording of the reason is left open.
  WriteWholeFile(scene.dir.File("plain"), std::string("a file"));
  KeltoResult file = scene.Run({"extract", "x.qzr", "-d", "plain"});
  EXPECT_EQ(file.status, 1);
  EXPECT_EQ(file.err.rfind("kelto: plain: ", 0), 0u) << file.err;
}

// A -d that cannot be made gets a true reason: a dangling link is no existing file.
TEST(ArchiveVerbs, AFolderThatCannotBeMadeIsRefusedForWhatItIs) {
  Scene scene;
  ASSERT_EQ(scene.Run({"pack", "-q", "x", "a.txt"}).status, 0);
  WriteWholeFile(scene.dir.File("plain"), std::string("a file"));
  // Links are POSIX's here: the test makes none on Windows.
  if (kPosixShell) fs::create_symlink("gone", scene.dir.File("dangling"));
  const struct {
    const char* folder;
    const char* error;
    bool bLink;
  } cases[] = {
      {"dangling", "kelto: dangling: is a symbolic link to gone, which does not exist\n", true},
      {"dangling/deeper", "kelto: dangling: is a symbolic link to gone, which does not exist\n", true},
      {"plain", "kelto: plain: is no folder\n", false},
      {"plain/deeper", "kelto: plain: is no folder\n", false},
  };
  for (const auto& c : cases) {
    if (c.bLink && !kPosixShell) continue;
    SCOPED_TRACE(c.folder);
    KeltoResult run = scene.Run({"extract", "x.qzr", "-d", c.folder});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, c.error);
  }
  EXPECT_FALSE(fs::exists(scene.dir.File("gone")));
}

// The jobs' progress reaches the line: bytes of the whole, entries of all.
TEST(ArchiveVerbs, TheProgressLineCountsBytesAndFiles) {
  Scene scene;
  // Two files of 2 MiB each (2 << 20 bytes) give the "4.0 MiB" total that the progress line must
  // show.
  WriteWholeFile(scene.dir.File("big1"), SkewedBytes(2 << 20, 1));
  WriteWholeFile(scene.dir.File("big2"), SkewedBytes(2 << 20, 2));
  KeltoResult pack = scene.Run({"pack", "-q", "--progress", "x", "big1", "big2"});
  EXPECT_EQ(pack.status, 0) << pack.err;
  // "0/2 files" asks for a progress line printed before the first file is finished, so a line
  // drawn only between files would not do.
  EXPECT_NE(pack.err.find(" of 4.0 MiB, 0/2 files, "), std::string::npos) << pack.err;
  KeltoResult extract = scene.Run({"extract", "-q", "--progress", "x", "-d", "out"});
  EXPECT_EQ(extract.status, 0) << extract.err;
  EXPECT_NE(extract.err.find(" of 4.0 MiB, "), std::string::npos) << extract.err;
  EXPECT_NE(extract.err.find("/2 files"), std::string::npos) << extract.err;
  // Without --progress the same job must leave standard error empty. -f is needed because the run
  // before has already filled out.
  EXPECT_EQ(scene.Run({"extract", "-q", "-f", "x", "-d", "out"}).err, "");
}

}  // namespace kelto_test
