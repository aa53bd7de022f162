// ListAndTestTest.cpp - kelto list and kelto test: the columns and totals, the machine
// format and its escapes, standard input, and damage reported by entry and offset with
// status 3 (a file that is no archive at all included).
#include <gtest/gtest.h>

#include "KeltoRun.h"
#include "ZipTestSupport.h"

namespace kelto_test {

namespace {

struct Scene {
  TempDir dir;
  Bytes a = ToBytes(std::string(1000, 'a')), b = ToBytes("bravo");
  Bytes sa = StreamOf(a), sb = StreamOf(b);
  Scene() { WriteWholeFile(dir.File("x.qzr"), ArchiveOf(2, {EntryOf("a.txt", sa), EntryOf("b.txt", sb)})); }
  KeltoResult Run(const std::vector<std::string>& args) { return RunKeltoIn(dir.path(), args); }
};

}  // namespace

TEST(ListAndTest, ListShowsEachEntryAndTheTotals) {
  Scene scene;
  char expected[512];
  std::snprintf(expected, sizeof expected,
                "      Length        Packed     Ratio  Name\n"
                "------------  ------------  --------  ----\n"
                "        1000  %12zu  %7.1f%%  a.txt\n"
                "           5  %12zu  %7.1f%%  b.txt\n"
                "------------  ------------  --------  ----\n"
                "        1005  %12zu  %7.1f%%  2 files\n",
                scene.sa.size(), 100.0 * (1000.0 - scene.sa.size()) / 1000.0, scene.sb.size(),
                -100.0 * (scene.sb.size() - 5.0) / 5.0, scene.sa.size() + scene.sb.size(),
                100.0 * (1005.0 - scene.sa.size() - scene.sb.size()) / 1005.0);
  KeltoResult run = scene.Run({"list", "x.qzr"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, expected);
  EXPECT_EQ(run.err, "");
  // The name without .qzr finds the archive; standard input gives the same listing.
  EXPECT_EQ(scene.Run({"list", "x"}).out, expected);
  if (!kPosixShell) return;
  KeltoResult piped = RunShell(scene.dir.path(), "cat x.qzr | $KELTO list -");
  EXPECT_EQ(piped.status, 0) << piped.err;
  EXPECT_EQ(piped.out, expected);
}

// Tab-separated: length ("-" without a stream header), packed, offset, name with control
// characters, invalid bytes and "\" escaped, so that every name can be told back; then the
// path, time and mode of a tail, empty for entries without one.
TEST(ListAndTest, MachineListingEscapesNames) {
  KELTO_UTF8_LOCALE_ONLY();
  TempDir dir;
  const Bytes s = StreamOf(ToBytes("x"));
  WriteWholeFile(dir.File("m.qzr"),
                 ArchiveOf(4, {EntryOf("tab\there", s), EntryOf("back\\slash", s), EntryOf("\xff", s),
                               EntryOf("plain", ToBytes("no header"))}));
  KeltoResult run = RunKeltoIn(dir.path(), {"list", "--machine", "m.qzr"});
  EXPECT_EQ(run.status, 0) << run.err;
  const std::size_t n = s.size(), e1 = 4 + 4 + 8 + 4 + n, e2 = e1 + 4 + 10 + 4 + n, e3 = e2 + 4 + 1 + 4 + n;
  EXPECT_EQ(run.out, "1\t" + std::to_string(n) + "\t4\ttab\\x09here\t\t\t\n" +                                //
                         "1\t" + std::to_string(n) + "\t" + std::to_string(e1) + "\tback\\\\slash\t\t\t\n" +  //
                         "1\t" + std::to_string(n) + "\t" + std::to_string(e2) + "\t\\xff\t\t\t\n" +          //
                         "-\t9\t" + std::to_string(e3) + "\tplain\t\t\t\n");
}

TEST(ListAndTest, TestFindsNoDamageInAWholeArchive) {
  Scene scene;
  // Off a terminal, a test that finds nothing says nothing unless -v.
  KeltoResult run = scene.Run({"test", "x.qzr"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out + run.err, "");
  KeltoResult verbose = scene.Run({"test", "-v", "x.qzr"});
  EXPECT_EQ(verbose.out, "");
  EXPECT_EQ(verbose.err,
            "tested a.txt\ntested b.txt\nx.qzr: 2 entries tested, no damage found (1005 bytes)\n");
  if (!kPosixShell) return;
  KeltoResult piped = RunShell(scene.dir.path(), "cat x.qzr | $KELTO test -q -");
  EXPECT_EQ(piped.status, 0) << piped.err;
  EXPECT_EQ(piped.out + piped.err, "");
}

// Each row damages the archive one way; test and list name the entry or the offset, exit 3.
TEST(ListAndTest, DamageIsNamedByEntryAndOffsetWithStatus3) {
  Scene scene;
  const Bytes whole = ReadWholeFile(scene.dir.File("x.qzr"));
  const std::size_t second = 4 + 4 + 5 + 4 + scene.sa.size();  // offset of entry 2
  Bytes magic = whole, cut = whole, lowered = whole, payload = whole;
  magic[second + 4 + 5 + 4] ^= 0x01;  // the first byte of b.txt's magic
  cut.resize(whole.size() - 3);
  lowered[0] = 1;                     // one entry recorded, two present
  payload[whole.size() - 1] ^= 0xFF;  // inside b.txt's compressed data
  const struct {
    const char* label;
    Bytes file;
    const char* test;  // in test's error line
    int listStatus;
  } cases[] = {
      {"magic", magic, "entry 2 \"b.txt\"", 0},
      {"cut", cut, "offset ", 3},
      {"lowered", lowered, "offset ", 3},
      {"text", ToBytes("hello, world\n"), "kelto: d.qzr: not a .qzr archive", 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    WriteWholeFile(scene.dir.File("d.qzr"), c.file);
    KeltoResult test = scene.Run({"test", "d.qzr"});
    EXPECT_EQ(test.status, 3);
    EXPECT_NE(test.err.find(c.test), std::string::npos) << test.err;
    EXPECT_EQ(Lines(test.err), 1u) << test.err;
    EXPECT_EQ(scene.Run({"list", "d.qzr"}).status, c.listStatus);
  }
  // Several archives: each is reported, the status is the worst.
  WriteWholeFile(scene.dir.File("d.qzr"), magic);
  KeltoResult both = scene.Run({"test", "-v", "x.qzr", "d.qzr", "missing.qzr"});
  EXPECT_EQ(both.status, 3);
  EXPECT_NE(both.err.find("x.qzr: 2 entries tested"), std::string::npos);
  EXPECT_NE(both.err.find("kelto: missing.qzr: No such file or directory"), std::string::npos) << both.err;
}

TEST(ListAndTest, Cp936NamesListUnderTheirLocalNames) {
  KELTO_UTF8_LOCALE_ONLY();
  TempDir dir;
  WriteWholeFile(dir.File("乗.txt"), std::string("jou"));
  KeltoResult pack = RunKeltoIn(dir.path(), {"pack", "-q", "--classic", "--names=cp936", "w", "乗.txt"});
  ASSERT_EQ(pack.status, 0) << pack.err;
  EXPECT_EQ(ReadWholeFile(dir.File("w.qzr")),
            ArchiveOf(1, {EntryOf("\x81\x5c.txt", StreamOf(ToBytes("jou")))}));

  KeltoResult converted = RunKeltoIn(dir.path(), {"list", "--machine", "--names=cp936", "w.qzr"});
  EXPECT_EQ(converted.status, 0) << converted.err;
  EXPECT_NE(converted.out.find("\t乗.txt\t"), std::string::npos) << converted.out;
  EXPECT_EQ(converted.err, "");
  KeltoResult raw = RunKeltoIn(dir.path(), {"list", "--machine", "w.qzr"});
  EXPECT_NE(raw.out.find("\t\\x81\\\\.txt\t"), std::string::npos) << raw.out;
  EXPECT_NE(raw.err.find("names from Chinese Windows read with --names=cp936"), std::string::npos) << raw.err;
  EXPECT_EQ(RunKeltoIn(dir.path(), {"test", "--names=cp936", "-q", "w.qzr"}).status, 0);

  KeltoResult back = RunKeltoIn(dir.path(), {"extract", "-q", "--names=cp936", "w.qzr", "-d", "out"});
  EXPECT_EQ(back.status, 0) << back.err;
  EXPECT_EQ(ReadWholeFile(dir.File("out/乗.txt")), ToBytes("jou"));
}

}  // namespace kelto_test
