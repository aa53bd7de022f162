// HostTest.cpp - the kelto program as a user runs it: exit statuses, one-line errors naming
// the file and the cause, one output line per file, -q.
#include <gtest/gtest.h>

#include <filesystem>

#include "KeltoRun.h"
#include "ZipTestSupport.h"

namespace kelto_test {
namespace fs = std::filesystem;

TEST(Host, PackAndExtractPrintOneLinePerFile) {
  TempDir dir;
  WriteWholeFile(dir.File("a.b.txt"), std::string("some text"));
  WriteWholeFile(dir.File("empty"), Bytes{});
  fs::create_directories(dir.path() + "/out");

  // The lines go to standard error, which carries no data.
  KeltoResult pack = RunKeltoIn(dir.path(), {"pack", "-v", "x.zip", "a.b.txt", "empty"});
  EXPECT_EQ(pack.status, 0) << pack.err;
  EXPECT_EQ(pack.out, "");
  EXPECT_NE(pack.err.find("a.b.txt"), std::string::npos);
  EXPECT_EQ(Lines(pack.err), 3u);  // two files and the archive
  EXPECT_TRUE(FileExists(dir.File("x.zip.qzr")));

  KeltoResult extract = RunKeltoIn(dir.path(), {"extract", "-v", "x.zip.qzr", "-d", "out"});
  EXPECT_EQ(extract.status, 0) << extract.err;
  EXPECT_EQ(Lines(extract.err), 3u);
  EXPECT_EQ(ReadWholeFile(dir.File("out/a.b.txt")), ToBytes("some text"));
  EXPECT_TRUE(FileExists(dir.File("out/empty")));

  KeltoResult quiet = RunKeltoIn(dir.path(), {"extract", "-q", "-f", "x.zip.qzr", "-d", "out"});
  EXPECT_EQ(quiet.status, 0);
  EXPECT_EQ(quiet.out + quiet.err, "");
}

// Each row: arguments, the exit status, and what the single error line must hold.
TEST(Host, ErrorsAreOneLineWithTheFileAndTheCause) {
  TempDir dir;
  WriteWholeFile(dir.File("a.txt"), std::string("a"));
  WriteWholeFile(dir.File("short.qzr"), ReadTestData("bad/archive-two-bytes.qzr"));
  WriteWholeFile(dir.File("bad.qzr"), ArchiveOf(2, {EntryOf("../a", StreamOf(ToBytes("x"))),
                                                    EntryOf("ok.txt", StreamOf(ToBytes("fine")))}));
  const struct {
    std::vector<std::string> args;
    int status;
    const char* error;
  } cases[] = {
      // Without operands the commands run their dialogs, which need a terminal (the
      // output goes to a file here).
      {{"pack"}, 2, "kelto: pack: the dialogs need a terminal; name the files instead"},
      {{"pack", "-q"}, 2, "kelto: pack: the dialogs need a terminal"},
      {{"pack", "x.qzr"}, 2, "kelto: pack: missing FILE operand"},
      {{"extract"}, 2, "kelto: extract: the dialogs need a terminal; name the files instead"},
      {{"extract", "-d", "out"}, 2, "kelto: extract: -d needs an ARCHIVE operand"},
      {{"extract", "x.qzr", "--bogus"}, 2, "kelto: "},
      {{"pack", "x.qzr", "a.txt", "missing.txt"}, 1, "kelto: missing.txt: No such file or directory"},
      {{"pack", "nowhere/x.qzr", "a.txt"}, 1, "kelto: nowhere: No such file or directory"},
      {{"extract", "missing.qzr"}, 1, "kelto: missing.qzr: No such file or directory"},
      {{"extract", "short.qzr"}, 3, "kelto: short.qzr: not a .qzr archive"},
      {{"extract", "bad.qzr"},
       3,
       "kelto: bad.qzr: 1 of 2 entries not restored: entry 1 \"../a\": its name holds \"/\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Label(c.args));
#ifdef _WIN32
    // Windows shows the system's dialogs, whatever the output is.
    if (std::string(c.error).find("the dialogs need a terminal") != std::string::npos) continue;
#endif
    KeltoResult run = RunKeltoIn(dir.path(), c.args);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.err.rfind(c.error, 0), 0u) << run.err;
    EXPECT_EQ(Lines(run.err), 1u) << run.err;
  }
  EXPECT_FALSE(FileExists(dir.File("x.qzr")));
  EXPECT_EQ(ReadWholeFile(dir.File("ok.txt")), ToBytes("fine"));
}

}  // namespace kelto_test
