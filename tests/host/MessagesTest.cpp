// MessagesTest.cpp - what kelto says and where: summaries that leave standard output to the
// data, counts in the singular, ratios that fit their column and never read "-0.0%", names
// escaped so that nothing they hold can disguise a listing and the escaped form extracts,
// and each error said once.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <regex>

#include "KeltoRun.h"
#include "PosixOnly.h"
#include "ZipTestSupport.h"

namespace kelto_test {

namespace {

// An archive of one entry whose stream header records nLength and whose data takes
// nDataLength bytes; the file is sparse, so a data length of 10 digits costs no disk.
void WriteSparseArchive(const std::string& path, const std::string& name, std::uint32_t nLength,
                        std::uint32_t nDataLength) {
  WriteWholeFile(path, Cat({Le32(1), Le32(static_cast<std::uint32_t>(name.size())), ToBytes(name),
                            Le32(nDataLength), StreamHeader("**++LZSS", nLength, nDataLength - 16)}));
  TruncateTo(path, 4 + 4 + name.size() + 4 + std::uint64_t{nDataLength});
}

// The runs below give kelto a terminal through script(1); its output is what the terminal got.
KeltoResult OnTerminal(const std::string& dir, const std::string& command) {
  return RunShell(dir, "script -qec \"$KELTO " + command + "\" /dev/null");
}

}  // namespace

// Standard output of a run that writes a file holds nothing, and standard error no summary
// off a terminal unless -v; on a terminal the summary shows, and -q hides it and the
// progress line.
TEST(Messages, TheSummaryStaysOffStandardOutputAndQuietHidesTheProgress) {
  KeltoScene scene;
  WriteWholeFile(scene.dir.File("a.txt"), SkewedBytes(3 << 20, 5));
  const std::vector<std::vector<std::string>> runs = {
      {"pack", "x.qzr", "a.txt"}, {"extract", "-d", "out", "x.qzr"}, {"test", "x.qzr"},
      {"encode", "a.txt", "-o", "a.lzs"}, {"decode", "a.lzs", "-o", "a.back"}};
  for (const auto& args : runs) {
    SCOPED_TRACE(Label(args));
    KeltoResult run = scene.Run(args);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out + run.err, "");
  }
  KeltoResult verbose = scene.Run({"decode", "-v", "-f", "a.lzs", "-o", "a.back"});
  EXPECT_EQ(verbose.out, "");
  EXPECT_EQ(verbose.err, "wrote a.back: 3145728 bytes from lzss stream 0 of a.lzs\n");

  if (!kPosixShell) return;  // a terminal (script) for the program
  // A progress line, drawn at the first report and then at most five times a second: how far
  // the fast encoder has come by then depends on the machine.
  const std::regex progressLine("\r[0-9.]+ (bytes?|KiB|MiB) of 3\\.0 MiB");
  KeltoResult shown = OnTerminal(scene.dir.path(), "pack -f x.qzr a.txt");
  EXPECT_NE(shown.out.find("wrote x.qzr: 1 file, 3145728 -> "), std::string::npos) << shown.out;
  EXPECT_TRUE(std::regex_search(shown.out, progressLine)) << shown.out;
  KeltoResult quiet = OnTerminal(scene.dir.path(), "pack -q -f x.qzr a.txt");
  EXPECT_EQ(quiet.out, "");
  KeltoResult forced = OnTerminal(scene.dir.path(), "pack -q --progress -f x.qzr a.txt");
  EXPECT_TRUE(std::regex_search(forced.out, progressLine)) << forced.out;
}

// Each message that counts one byte, file, entry or stream says it in the singular.
TEST(Messages, OneIsCountedInTheSingular) {
  KeltoScene scene;
  WriteWholeFile(scene.dir.File("one"), std::string("1"));
  ASSERT_EQ(scene.Run({"pack", "-q", "x.qzr", "one"}).status, 0);
  ASSERT_EQ(scene.Run({"encode", "-q", "-z", "none", "one", "-o", "one.raw"}).status, 0);
  ASSERT_EQ(scene.Run({"encode", "-q", "one", "-o", "one.lzs"}).status, 0);
  const struct {
    std::vector<std::string> args;
    std::string err, out;
  } cases[] = {
      {{"extract", "-v", "x.qzr", "-d", "out"}, "restored out/one\nrestored 1 file (1 byte) into out\n", ""},
      {{"test", "-v", "x.qzr"}, "tested one\nx.qzr: 1 entry tested, no damage found (1 byte)\n", ""},
      {{"decode", "-v", "one.lzs", "-o", "back"}, "wrote back: 1 byte from lzss stream 0 of one.lzs\n", ""},
      {{"encode", "-v", "-z", "none", "one", "-o", "again"}, "wrote again: none, 1 -> 1 byte, 0.0% saved\n", ""},
      {{"info", "one.raw"}, "", "one.raw: no stream header; read as the pass-through stream, 1 byte\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Label(c.args));
    KeltoResult run = scene.Run(c.args);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(run.out, c.out);
  }
  KeltoResult info = scene.Run({"info", "one.lzs"});
  EXPECT_NE(info.out.find(", 1 stream, "), std::string::npos) << info.out;
  EXPECT_NE(info.out.find("  stream 0: 1 byte, packed "), std::string::npos) << info.out;
}

// Lengths of 10 digits and ratios far below zero keep the name column in its place; a loss
// too small to show reads 0.0 %, never -0.0 %.
TEST(Messages, ListColumnsHoldTenDigitSizesAndLargeLosses) {
  const struct {
    std::uint32_t nLength, nDataLength;
    const char* ratio;
  } cases[] = {
      {1000000, 1000010, "0.0%"},     {5, 24, "-380.0%"},         {1, 19, "-1800.0%"},
      {4294967295u, 10000, "100.0%"}, {5, 4000000000u, "<-9999%"}, {1, 4294967295u, "<-9999%"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.nLength) + " in " + std::to_string(c.nDataLength));
    TempDir dir;
    WriteSparseArchive(dir.File("x.qzr"), "name", c.nLength, c.nDataLength);
    KeltoResult run = RunKeltoIn(dir.path(), {"list", "x.qzr"});
    EXPECT_EQ(run.status, 0) << run.err;
    std::vector<std::string> lines;
    for (std::size_t nAt = 0, nEnd; (nEnd = run.out.find('\n', nAt)) != std::string::npos; nAt = nEnd + 1)
      lines.push_back(run.out.substr(nAt, nEnd - nAt));
    ASSERT_EQ(lines.size(), 5u) << run.out;
    EXPECT_EQ(lines[0].find("Name"), 38u) << lines[0];
    EXPECT_EQ(lines[2].find("name"), 38u) << lines[2];
    EXPECT_EQ(lines[2].substr(0, 36), (std::string(12 - std::to_string(c.nLength).size(), ' ') +
                                       std::to_string(c.nLength) + "  " +
                                       std::string(12 - std::to_string(c.nDataLength).size(), ' ') +
                                       std::to_string(c.nDataLength) + "  " +
                                       std::string(8 - std::string(c.ratio).size(), ' ') + c.ratio))
        << lines[2];
    EXPECT_EQ(lines[4].find("1 file"), 38u) << lines[4];
  }
  // info says which way the size went.
  TempDir dir;
  WriteWholeFile(dir.File("s"), Cat({StreamHeader("**++LZSS", 1000000, 1000010), Bytes(1000010, 0)}));
  KeltoResult info = RunKeltoIn(dir.path(), {"info", "s"});
  EXPECT_NE(info.out.find("  stream 0: 1000000 bytes, packed 1000010 (0.0% larger)\n"), std::string::npos)
      << info.out;
  EXPECT_EQ(info.out.find("-0.0"), std::string::npos) << info.out;
}

// A name shows as list shows it: "\" doubled, invalid bytes, controls, format controls
// (bidirectional overrides, zero-width characters) and separators as \xNN; messages show
// all but "\" so. What list shows is what extract takes.
TEST(Messages, NamesAreEscapedAsListedAndExtractTakesTheListedForm) {
  KELTO_UTF8_LOCALE_ONLY();
  const Bytes s = StreamOf(ToBytes("x"));
  const struct {
    const char* stored;
    const char* shown;
  } names[] = {
      {"back\\slash", "back\\\\slash"},
      {"\xff.bin", "\\xff.bin"},
      {"txt.\xe2\x80\xae" "exe", "txt.\\xe2\\x80\\xaeexe"},  // U+202E RIGHT-TO-LEFT OVERRIDE
      {"line\xe2\x80\xa8" "two", "line\\xe2\\x80\\xa8two"},  // U+2028 LINE SEPARATOR
      {"para\xe2\x80\xa9", "para\\xe2\\x80\\xa9"},           // U+2029 PARAGRAPH SEPARATOR
      {"zero\xe2\x80\x8bwidth", "zero\\xe2\\x80\\x8bwidth"}, // U+200B ZERO WIDTH SPACE
      {"\xef\xbb\xbf" "bom", "\\xef\\xbb\\xbfbom"},          // U+FEFF
      {"iso\xe2\x81\xa6late", "iso\\xe2\\x81\\xa6late"},     // U+2066 LEFT-TO-RIGHT ISOLATE
      {"c1\xc2\x85", "c1\\xc2\\x85"},                         // U+0085, a C1 control
      {"caf\xc3\xa9", "caf\xc3\xa9"},                         // é shows as itself
  };
  for (const auto& n : names) {
    SCOPED_TRACE(n.shown);
    TempDir dir;
    WriteWholeFile(dir.File("x.qzr"), ArchiveOf(2, {EntryOf("plain", s), EntryOf(n.stored, s)}));
    KeltoResult human = RunKeltoIn(dir.path(), {"list", "x.qzr"});
    EXPECT_NE(human.out.find(std::string("  ") + n.shown + "\n"), std::string::npos) << human.out;
    KeltoResult machine = RunKeltoIn(dir.path(), {"list", "--machine", "x.qzr"});
    // No tail: the path, time and mode fields are empty.
    EXPECT_NE(machine.out.find(std::string("\t") + n.shown + "\t\t\t\n"), std::string::npos) << machine.out;
    KeltoResult missing = RunKeltoIn(dir.path(), {"extract", "x.qzr", std::string(n.stored) + "!", "-d", "o"});
    std::string inMessage = n.shown;
    for (std::size_t nAt = 0; (nAt = inMessage.find("\\\\", nAt)) != std::string::npos; ++nAt)
      inMessage.erase(nAt, 1);
    EXPECT_NE(missing.err.find("\"" + inMessage + "!\""), std::string::npos) << missing.err;

    KeltoResult extracted = RunKeltoIn(dir.path(), {"extract", "x.qzr", n.shown, "-d", "out"});
    EXPECT_EQ(extracted.status, 0) << extracted.err;
    EXPECT_EQ(ListFolder(dir.File("out")), std::vector<std::string>{n.stored});
  }
}

// An entry whose name does not convert, beside a damaged one: each error is said once.
TEST(Messages, AnEntryThatCannotBeConvertedIsReportedOnce) {
  TempDir dir;
  Bytes damaged = StreamOf(ToBytes(std::string(40, 'b')));
  damaged[0] = 'X';  // no LZSS magic
  WriteWholeFile(dir.File("x.qzr"),
                 ArchiveOf(2, {EntryOf("a\xff", StreamOf(ToBytes("aaa"))), EntryOf("b", damaged)}));
  KeltoResult run = RunKeltoIn(dir.path(), {"extract", "--names=cp936", "x.qzr", "-d", "out"});
  EXPECT_EQ(run.status, 3);
  const std::string what = "its name cannot be converted from cp936";
  const std::size_t nFirst = run.err.find(what);
  ASSERT_NE(nFirst, std::string::npos) << run.err;
  EXPECT_EQ(run.err.find(what, nFirst + 1), std::string::npos) << run.err;
  EXPECT_EQ(Lines(run.err), 1u) << run.err;
}

// A $TMPDIR that is missing is named, whichever run stages its data there.
TEST(Messages, AMissingTemporaryFolderIsNamed) {
  KELTO_POSIX_ONLY("$TMPDIR set in a POSIX shell");
  TempDir dir;
  WriteWholeFile(dir.File("a.txt"), std::string("data"));
  const std::string missing = dir.File("no-such-folder");
  for (const std::string& command :
       {std::string("$KELTO encode a.txt > s"), std::string("$KELTO pack - a.txt > x.qzr"),
        // Stream 0 of a pipe is decoded as it comes; another is looked for in a copy.
        std::string("cat a.txt | $KELTO decode --stream 1 - > d")}) {
    SCOPED_TRACE(command);
    KeltoResult run = RunShell(dir.path(), "export TMPDIR=" + missing + "; " + command);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "kelto: " + missing + ": No such file or directory\n");
  }
}

}  // namespace kelto_test
