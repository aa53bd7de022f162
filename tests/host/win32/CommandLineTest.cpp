// CommandLineTest.cpp - kelto.exe as people run it on Windows, with the ANSI code page 936
// (LC_ALL=zh_CN.UTF-8 under Wine): names of that code page pack and restore as their bytes,
// a 0x5C second byte is no separator, stored names Windows would take for another entry are
// refused, and the verbs' outputs are those of the library.
#include <gtest/gtest.h>

#include "KeltoRun.h"
#include "ZipTestSupport.h"

namespace kelto_test {

namespace {

// 报告.txt and 乗.txt in code page 936; the second byte of 乗 is 0x5C, "\".
const std::string kReportGbk = "\xb1\xa8\xb8\xe6.txt";
const std::string kJouGbk = "\x81\x5c.txt";

// kelto.exe in code page 936, in the scene's folder.
KeltoResult Run936(KeltoScene& scene, const std::vector<std::string>& args) {
  return RunKelto(
      KeltoCall{args, scene.dir.path(), "", {"TMPDIR=" + scene.tmp.path(), "LC_ALL=zh_CN.UTF-8"}});
}

class CommandLine : public ::testing::Test {
 protected:
  void SetUp() override {
    // kelto.exe runs in the test's own locale.
    if (kelto_test_win32::AnsiCodePage() != 936)
      GTEST_SKIP() << "the ANSI code page is " << kelto_test_win32::AnsiCodePage() << ", not 936";
  }
};

}  // namespace

// Both names pack (--classic) as the code page's bytes, with or without --names=cp936 (the local code
// page already), list and test under them, and restore whole.
TEST_F(CommandLine, Cp936NamesPackAndRestoreAsTheirBytes) {
  KeltoScene scene;
  WriteWholeFile(scene.dir.File(kReportGbk), std::string("quarterly"));
  WriteWholeFile(scene.dir.File(kJouGbk), std::string("jou"));
  const Bytes expected = ArchiveOf(
      2, {EntryOf(kReportGbk, StreamOf(ToBytes("quarterly"))), EntryOf(kJouGbk, StreamOf(ToBytes("jou")))});
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"pack", "-q", "--classic", "raw", kReportGbk, kJouGbk},
        {"pack", "-q", "--classic", "--names=cp936", "named", kReportGbk, kJouGbk}}) {
    SCOPED_TRACE(args[2]);
    KeltoResult pack = Run936(scene, args);
    ASSERT_EQ(pack.status, 0) << pack.err;
    EXPECT_EQ(ReadWholeFile(scene.dir.File(args[args.size() - 3] + ".qzr")), expected);
  }
  KeltoResult list = Run936(scene, {"list", "--machine", "raw.qzr"});
  EXPECT_EQ(list.status, 0) << list.err;
  EXPECT_NE(list.out.find("\t" + kReportGbk + "\t\t\t\n"), std::string::npos) << list.out;
  EXPECT_EQ(Run936(scene, {"test", "-q", "raw.qzr"}).status, 0);
  KeltoResult back = Run936(scene, {"extract", "-q", "raw.qzr", "-d", "out"});
  EXPECT_EQ(back.status, 0) << back.err;
  // The C++ library's folder listing names them in UTF-8.
  EXPECT_EQ(ListFolder(scene.dir.File("out")), (std::vector<std::string>{"乗.txt", "报告.txt"}));
  EXPECT_EQ(ReadWholeFile(scene.dir.File("out/" + kReportGbk)), ToBytes("quarterly"));
  EXPECT_EQ(ReadWholeFile(scene.dir.File("out/" + kJouGbk)), ToBytes("jou"));
  KeltoResult member = Run936(scene, {"extract", "-q", "raw.qzr", kJouGbk, "-d", "one"});
  EXPECT_EQ(member.status, 0) << member.err;
  EXPECT_EQ(ListFolder(scene.dir.File("one")), std::vector<std::string>{"乗.txt"});
  scene.ExpectNoTemporaries();
}

// With tails, a folder and a file named 乗 (0x81 0x5C) pack as a tree and restore there: the
// 0x5C byte is the character's second, no separator, in the walk, the tail's path and the
// extraction's name check alike.
TEST_F(CommandLine, Cp936TrailByte0x5CIsNoSeparatorInATree) {
  KeltoScene scene;
  const std::string jou = kJouGbk.substr(0, 2);
  ASSERT_EQ(mkdir(scene.dir.File("t").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(scene.dir.File("t/" + jou).c_str(), 0755), 0);
  WriteWholeFile(scene.dir.File("t/" + jou + "/" + kJouGbk), std::string("jou"));
  WriteWholeFile(scene.dir.File("t/" + kReportGbk), std::string("quarterly"));
  KeltoResult pack = Run936(scene, {"pack", "-q", "x", "t"});
  ASSERT_EQ(pack.status, 0) << pack.err;
  KeltoResult list = Run936(scene, {"list", "--machine", "x.qzr"});
  EXPECT_NE(list.out.find("\t" + kJouGbk + "\tt/" + jou + "/" + kJouGbk + "\t"), std::string::npos) << list.out;
  KeltoResult back = Run936(scene, {"extract", "-q", "x.qzr", "-d", "out"});
  EXPECT_EQ(back.status, 0) << back.err;
  EXPECT_EQ(ReadWholeFile(scene.dir.File("out/t/" + jou + "/" + kJouGbk)), ToBytes("jou"));
  EXPECT_EQ(ReadWholeFile(scene.dir.File("out/t/" + kReportGbk)), ToBytes("quarterly"));
  scene.ExpectNoTemporaries("out");
}

// An archive made on Linux stores UTF-8 names: --names=UTF-8 restores them as the code page's,
// and a name the code page cannot hold is an error naming the entry, never a "?".
TEST_F(CommandLine, NamesFromLinuxConvertThroughTheCodePage) {
  KeltoScene scene;
  WriteWholeFile(scene.dir.File("u.qzr"),
                 ArchiveOf(2, {EntryOf("\xe6\x8a\xa5\xe5\x91\x8a.txt", StreamOf(ToBytes("report"))),
                               EntryOf("\xf0\x9f\x98\x80.txt", StreamOf(ToBytes("smile")))}));
  KeltoResult run = Run936(scene, {"extract", "-q", "--names=UTF-8", "u.qzr", "-d", "out"});
  EXPECT_NE(run.status, 0);
  EXPECT_NE(run.err.find("entry 2"), std::string::npos) << run.err;
  EXPECT_EQ(run.err.find('?'), std::string::npos) << run.err;
  EXPECT_EQ(ReadWholeFile(scene.dir.File("out/" + kReportGbk)), ToBytes("report"));
  EXPECT_EQ(ListFolder(scene.dir.File("out")), std::vector<std::string>{"报告.txt"});
  // Packed back with --names=UTF-8, the name is stored as it came.
  KeltoResult pack = Run936(scene, {"pack", "-q", "--classic", "--names=UTF-8", "back", "out/" + kReportGbk});
  EXPECT_EQ(pack.status, 0) << pack.err;
  EXPECT_EQ(ReadWholeFile(scene.dir.File("back.qzr")),
            ArchiveOf(1, {EntryOf("\xe6\x8a\xa5\xe5\x91\x8a.txt", StreamOf(ToBytes("report")))}));
}

// Each stored name would reach another entry than a file of the destination on Windows: the
// entry is refused by its name, the others are restored, nothing else is made.
TEST_F(CommandLine, NamesWindowsTakesForAnotherEntryAreRefused) {
  const struct {
    std::string stored;
    const char* why;
  } cases[] = {
      {"CON", "is the name of a device"},
      {"nul.txt", "is the name of a device"},
      {"com1", "is the name of a device"},
      {"a.", "ends in a dot or a space"},
      {"b ", "ends in a dot or a space"},
      {"x:y", "holds \":\""},
      {"c\\d", "holds \"\\\""},
      {"..\\up", "holds \"\\\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    KeltoScene scene;
    WriteWholeFile(scene.dir.File("h.qzr"), ArchiveOf(2, {EntryOf(c.stored, StreamOf(ToBytes("bad"))),
                                                          EntryOf("ok.txt", StreamOf(ToBytes("ok")))}));
    KeltoResult run = Run936(scene, {"extract", "-q", "h.qzr", "-d", "out"});
    EXPECT_EQ(run.status, 3) << "a hostile archive";
    EXPECT_NE(run.err.find(c.why), std::string::npos) << run.err;
    EXPECT_EQ(ListFolder(scene.dir.File("out")), std::vector<std::string>{"ok.txt"});
    EXPECT_EQ(scene.dir.List().size(), 2u) << "nothing made beside the destination";
    scene.ExpectNoTemporaries("out");
  }
}

// -f replaces an existing file, -k keeps it, neither refuses it; a damaged archive is found
// by test (status 3) and restores nothing of the damaged entry.
TEST_F(CommandLine, ExistingFilesAndDamagedArchives) {
  KeltoScene scene;
  WriteWholeFile(scene.dir.File("a.txt"), std::string("alpha alpha"));
  ASSERT_EQ(Run936(scene, {"pack", "-q", "x", "a.txt"}).status, 0);
  ASSERT_EQ(mkdir(scene.dir.File("out").c_str(), 0755), 0);
  WriteWholeFile(scene.dir.File("out/a.txt"), std::string("old"));
  EXPECT_EQ(Run936(scene, {"extract", "-q", "x.qzr", "-d", "out"}).status, 1);
  EXPECT_EQ(ReadWholeFile(scene.dir.File("out/a.txt")), ToBytes("old"));
  EXPECT_EQ(Run936(scene, {"extract", "-q", "-k", "x.qzr", "-d", "out"}).status, 0);
  EXPECT_EQ(ReadWholeFile(scene.dir.File("out/a.txt")), ToBytes("old"));
  // The old file read-only, as Windows keeps it: replaced all the same.
  ASSERT_EQ(chmod(scene.dir.File("out/a.txt").c_str(), 0444), 0);
  EXPECT_EQ(Run936(scene, {"extract", "-q", "-f", "x.qzr", "-d", "out"}).status, 0);
  EXPECT_EQ(ReadWholeFile(scene.dir.File("out/a.txt")), ToBytes("alpha alpha"));

  Bytes archive = ReadWholeFile(scene.dir.File("x.qzr"));
  WriteWholeFile(scene.dir.File("cut.qzr"), Bytes(archive.begin(), archive.end() - 3));
  KeltoResult test = Run936(scene, {"test", "cut.qzr"});
  EXPECT_EQ(test.status, 3) << test.err;
  KeltoResult extract = Run936(scene, {"extract", "-q", "cut.qzr", "-d", "cut"});
  EXPECT_EQ(extract.status, 3) << extract.err;
  EXPECT_FALSE(FileExists(scene.dir.File("cut/a.txt")));
  scene.ExpectNoTemporaries("out");
}

// encode writes the stream the library writes; decode restores it, from a file and from
// standard input.
TEST_F(CommandLine, EncodeAndDecodeRoundTrip) {
  KeltoScene scene;
  const Bytes data = SkewedBytes(200000, 4);
  WriteWholeFile(scene.dir.File("in"), data);
  ASSERT_EQ(Run936(scene, {"encode", "-q", "--classic", "in", "-o", "s"}).status, 0);
  EXPECT_EQ(ReadWholeFile(scene.dir.File("s")), StreamOf(data));
  ASSERT_EQ(Run936(scene, {"decode", "-q", "s", "-o", "back"}).status, 0);
  EXPECT_EQ(ReadWholeFile(scene.dir.File("back")), data);
  KeltoResult piped = RunKelto(KeltoCall{{"decode", "-q", "-"},
                                         scene.dir.path(),
                                         scene.dir.File("s"),
                                         {"TMPDIR=" + scene.tmp.path(), "LC_ALL=zh_CN.UTF-8"}});
  EXPECT_EQ(piped.status, 0) << piped.err;
  EXPECT_TRUE(ToBytes(piped.out) == data) << "standard output in binary mode";
  scene.ExpectNoTemporaries();
}

}  // namespace kelto_test
