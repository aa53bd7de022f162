// NamesTest.cpp - stored names and local names: --names converts both ways, a name that does
// not convert is an error naming the entry (never a "?"), converted names are checked again,
// and no message lets a control character or an invalid byte reach the terminal.
#include <gtest/gtest.h>

#include "KeltoRun.h"
#include "ZipTestSupport.h"

namespace kelto_test {
namespace fs = std::filesystem;

namespace {

// 报告.txt and 乗.txt in code page 936; the second byte of 乗 is 0x5C, "\".
const std::string kReportGbk = "\xb1\xa8\xb8\xe6.txt";
const std::string kJouGbk = "\x81\x5c.txt";

// Text a terminal may show: no control byte but the line ends, and well-formed UTF-8.
bool IsPrintable(const std::string& text) {
  for (std::size_t i = 0; i < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\n') {
      ++i;
      continue;
    }
    if (c < 0x20 || c == 0x7F) return false;
    std::size_t n = c < 0x80             ? 1
                    : (c & 0xE0) == 0xC0 ? 2
                    : (c & 0xF0) == 0xE0 ? 3
                    : (c & 0xF8) == 0xF0 ? 4
                                         : 0;
    if (n == 0 || i + n > text.size()) return false;
    for (std::size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
    i += n;
  }
  return true;
}

}  // namespace

TEST(Names, PackUnderCp936StoresTheCodePagesBytes) {
  KELTO_UTF8_LOCALE_ONLY();
  TempDir dir;
  WriteWholeFile(dir.File("报告.txt"), std::string("quarterly"));
  KeltoResult pack = RunKeltoIn(dir.path(), {"pack", "--classic", "--names=cp936", "x", "报告.txt"});
  ASSERT_EQ(pack.status, 0) << pack.err;
  EXPECT_EQ(ReadWholeFile(dir.File("x.qzr")),
            ArchiveOf(1, {EntryOf(kReportGbk, StreamOf(ToBytes("quarterly")))}));

  KeltoResult back = RunKeltoIn(dir.path(), {"extract", "--names", "cp936", "x.qzr", "-d", "out"});
  EXPECT_EQ(back.status, 0) << back.err;
  EXPECT_EQ(back.err, "");
  EXPECT_EQ(ReadWholeFile(dir.File("out/报告.txt")), ToBytes("quarterly"));
}

// With tails, a tree whose code page 936 names hold 0x5C (乗) packs: the byte stays in the
// stored name and in each component of the tail's path, and the tree comes back at its
// paths. A local name that holds "\\" itself is refused before any conversion.
TEST(Names, Cp936NamesHoldingTheByte0x5CPackWithTails) {
  KELTO_UTF8_LOCALE_ONLY();
  KeltoScene scene;
  fs::create_directories(scene.dir.File("乗"));
  WriteWholeFile(scene.dir.File("乗/乗.txt"), std::string("jou"));
  KeltoResult pack = scene.Run({"pack", "-q", "--names=cp936", "x", "乗"});
  ASSERT_EQ(pack.status, 0) << pack.err;
  KeltoResult raw = scene.Run({"list", "--machine", "x.qzr"});
  EXPECT_NE(raw.out.find("\t\\x81\\\\.txt\t\\x81\\\\/\\x81\\\\.txt\t"), std::string::npos) << raw.out;
  KeltoResult back = scene.Run({"extract", "-q", "--names=cp936", "x.qzr", "-d", "out"});
  EXPECT_EQ(back.status, 0) << back.err;
  EXPECT_EQ(ReadWholeFile(scene.dir.File("out/乗/乗.txt")), ToBytes("jou"));

  fs::create_directories(scene.dir.File("t/a\\b"));
  WriteWholeFile(scene.dir.File("t/a\\b/c.txt"), std::string("c"));
  KeltoResult refused = scene.Run({"pack", "--names=cp936", "y", "t"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err, "kelto: t/a\\b/c.txt: its folder \"a\\b\" holds \"\\\", which Windows readers take for a "
                         "folder separator\n");
  EXPECT_FALSE(FileExists(scene.dir.File("y.qzr")));
}

// Read raw, the names are bytes as stored, with one hint; read as cp936 they are the local
// names, 0x5C inside 乗 included, and members are named locally.
TEST(Names, Cp936NamesRestoreUnderTheirLocalNames) {
  KELTO_UTF8_LOCALE_ONLY();
  TempDir dir;
  WriteWholeFile(dir.File("w.qzr"), ArchiveOf(2, {EntryOf(kReportGbk, StreamOf(ToBytes("report"))),
                                                  EntryOf(kJouGbk, StreamOf(ToBytes("jou")))}));
  KeltoResult converted = RunKeltoIn(dir.path(), {"extract", "--names=cp936", "w.qzr", "-d", "cp936"});
  EXPECT_EQ(converted.status, 0) << converted.err;
  EXPECT_EQ(ListFolder(dir.File("cp936")), (std::vector<std::string>{"乗.txt", "报告.txt"}));
  EXPECT_EQ(ReadWholeFile(dir.File("cp936/乗.txt")), ToBytes("jou"));

  KeltoResult raw = RunKeltoIn(dir.path(), {"extract", "w.qzr", "-d", "raw"});
  EXPECT_EQ(raw.status, 0) << raw.err;
  EXPECT_EQ(
      raw.err,
      "kelto: warning: w.qzr: stored names are not valid UTF-8 (\"\\xb1\\xa8\\xb8\\xe6.txt\"); names from "
      "Chinese Windows read with --names=cp936\n");
  EXPECT_TRUE(IsPrintable(raw.err));
  EXPECT_EQ(ListFolder(dir.File("raw")), (std::vector<std::string>{kJouGbk, kReportGbk}));
  EXPECT_EQ(RunKeltoIn(dir.path(), {"extract", "-q", "w.qzr", "-d", "quiet"}).err, "");

  KeltoResult member = RunKeltoIn(dir.path(), {"extract", "--names=cp936", "w.qzr", "乗.txt", "-d", "one"});
  EXPECT_EQ(member.status, 0) << member.err;
  EXPECT_EQ(ListFolder(dir.File("one")), std::vector<std::string>{"乗.txt"});
}

// Each row: a stored name that converts to no usable local name. The entry is refused by its
// escaped stored name, the rest of the archive is restored, and no stand-in name appears.
TEST(Names, ANameThatDoesNotConvertIsAnErrorNamingTheEntry) {
  KELTO_UTF8_LOCALE_ONLY();
  const struct {
    const char* charset;
    std::string stored;
    const char* error;
  } cases[] = {
      {"cp936", "\xff.txt",
       "kelto: x.qzr: entry 1 \"\\xff.txt\": its name cannot be converted from cp936: its byte 0xff"},
      {"cp936", "\xb1",
       "kelto: x.qzr: entry 1 \"\\xb1\": its name cannot be converted from cp936: it ends inside"},
      // In EBCDIC 0x61 is "/" and 0x25 a line feed: safe as bytes, not once converted.
      {"IBM037", "\x61\x81", "kelto: x.qzr: entry 1 \"a\\x81\": converted from IBM037, the name holds \"/\""},
      {"IBM037", "\x25\x81",
       "kelto: x.qzr: entry 1 \"%\\x81\": converted from IBM037, the name holds a control"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    TempDir dir;
    WriteWholeFile(dir.File("x.qzr"), ArchiveOf(2, {EntryOf(c.stored, StreamOf(ToBytes("bad"))),
                                                    EntryOf("\x96\x92", StreamOf(ToBytes("ok")))}));
    // "\x96\x92" is "ok" in EBCDIC; in cp936 it is one character.
    KeltoResult run =
        RunKeltoIn(dir.path(), {"extract", "--names=" + std::string(c.charset), "x.qzr", "-d", "out"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err.rfind(c.error, 0), 0u) << run.err;
    EXPECT_EQ(Lines(run.err), 1u) << run.err;
    EXPECT_TRUE(IsPrintable(run.err));
    EXPECT_EQ(ListFolder(dir.File("out")).size(), 1u);
  }
}

TEST(Names, PackRefusesANameTheCodePageCannotHold) {
  KELTO_UTF8_LOCALE_ONLY();
  TempDir dir;
  WriteWholeFile(dir.File("😀.txt"), std::string("smile"));
  KeltoResult run = RunKeltoIn(dir.path(), {"pack", "--names=cp936", "x", "😀.txt"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err.rfind("kelto: 😀.txt: its name cannot be stored as cp936: ", 0), 0u) << run.err;
  EXPECT_FALSE(FileExists(dir.File("x.qzr")));
}

// Operands and stored names reach every message escaped.
TEST(Names, MessagesEscapeControlCharactersAndInvalidBytes) {
  KELTO_UTF8_LOCALE_ONLY();
  TempDir dir;
  const std::string escape = "a\x1b[31mred";
  WriteWholeFile(dir.File(escape), std::string("x"));
  WriteWholeFile(dir.File("bad.qzr"), ArchiveOf(1, {EntryOf("b\rc", StreamOf(ToBytes("x")))}));
  const struct {
    std::vector<std::string> args;
    const char* shown;
  } cases[] = {
      {{"pack", "x", escape}, "a\\x1b[31mred"},
      {{"pack", "x", "\xff\xfe.txt"}, "\\xff\\xfe.txt"},
      {{"extract", "bad.qzr", "-d", "out"}, "entry 1 \"b\\x0dc\""},
      {{"decode", "new\nline"}, "new\\x0aline"},
      {{"info",
        "\x9b"
        "2J"},
       "\\x9b2J"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shown);
    KeltoResult run = RunKeltoIn(dir.path(), c.args);
    EXPECT_NE(run.status, 0);
    EXPECT_NE(run.err.find(c.shown), std::string::npos) << run.err;
    EXPECT_TRUE(IsPrintable(run.err)) << run.err;
    EXPECT_EQ(Lines(run.err), 1u) << run.err;
  }
}

}  // namespace kelto_test
