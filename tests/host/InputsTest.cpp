// InputsTest.cpp - inputs that are no regular file: a FIFO whose writer comes late is read
// whole (never as an empty file), a terminal ends its input at one Ctrl-D and is never read
// as an archive or a stream file, and "-" among pack's files is standard input.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "PosixOnly.h"
#include "KeltoRun.h"
#include "PipeSupport.h"
#include "ZipTestSupport.h"

namespace kelto_test {

namespace {

// The run gets a terminal through script(1), its keys from keys; what the terminal showed.
KeltoResult OnTerminal(const std::string& dir, const std::string& command, const std::string& keys = "") {
  return RunShell(dir, "printf \"" + keys + "\" | timeout 20 script -qec \"$KELTO " + command + "\" /dev/null");
}

}  // namespace

// Each run names a FIFO whose writer comes after the run began: the run waits for it, as cat
// does, and takes every byte.
TEST(Inputs, AFifoOperandWaitsForItsWriter) {
  KELTO_POSIX_ONLY("FIFOs");
  const Bytes data = SkewedBytes(200000, 6);
  const Bytes stream = StreamOf(data);
  const struct {
    std::vector<std::string> args;
    Bytes fed;
  } runs[] = {
      {{"pack", "-q", "x.qzr", "a.txt", "fifo"}, data},
      {{"pack", "-q", "-T", "4", "x.qzr", "a.txt", "fifo"}, data},
      {{"encode", "-q", "--classic", "fifo", "-o", "s"}, data},
      {{"decode", "-q", "fifo", "-o", "d"}, stream},
      {{"info", "fifo"}, stream},
  };
  for (const auto& run : runs) {
    SCOPED_TRACE(Label(run.args));
    KeltoScene scene;
    WriteWholeFile(scene.dir.File("a.txt"), std::string("alpha"));
    LateWriter writer(scene.dir.File("fifo"), run.fed);
    KeltoResult result = scene.Run(run.args);
    EXPECT_TRUE(writer.Join());
    ASSERT_EQ(result.status, 0) << result.err;
    if (run.args[0] == "pack") {
      KeltoResult back = scene.Run({"extract", "-q", "-c", "x.qzr", "fifo"});
      EXPECT_EQ(ToBytes(back.out), data);
    } else if (run.args[0] == "encode") {
      EXPECT_EQ(ReadWholeFile(scene.dir.File("s")), stream);
    } else if (run.args[0] == "decode") {
      EXPECT_EQ(ReadWholeFile(scene.dir.File("d")), data);
    } else {
      EXPECT_NE(result.out.find("  stream 0: 200000 bytes, packed "), std::string::npos) << result.out;
    }
    scene.ExpectNoTemporaries();
  }
}

// No bytes of an archive or a stream file can be typed: those verbs refuse a terminal as
// their standard input, as gzip -d does, rather than wait on it.
TEST(Inputs, ATerminalIsNeverReadAsAnArchiveOrAStreamFile) {
  KELTO_POSIX_ONLY("a terminal (script) for the program");
  TempDir dir;
  const struct {
    const char* command;
    const char* error;
  } cases[] = {
      {"list -", "kelto: list: will not read an archive from a terminal; name the archive or redirect"},
      {"extract -", "kelto: extract: will not read an archive from a terminal"},
      {"extract -c -", "kelto: extract: will not read an archive from a terminal"},
      {"test -", "kelto: test: will not read an archive from a terminal"},
      {"decode -", "kelto: decode: will not read a stream file from a terminal; name the file or redirect"},
      {"info -", "kelto: info: will not read a stream file from a terminal"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    KeltoResult run = OnTerminal(dir.path(), c.command);
    EXPECT_EQ(run.status, 1) << run.out;
    EXPECT_NE(run.out.find(c.error), std::string::npos) << run.out;
  }
  EXPECT_EQ(dir.List(), std::vector<std::string>{});
}

// Text typed at a terminal ends at the first Ctrl-D on a line of its own, as for cat and gzip.
TEST(Inputs, OneCtrlDEndsWhatIsTypedAtATerminal) {
  KELTO_POSIX_ONLY("a terminal (script) for the program");
  TempDir dir;
  for (const char* command : {"encode - -o s", "pack x.qzr -"}) {
    SCOPED_TRACE(command);
    KeltoResult run = OnTerminal(dir.path(), command, "typed text\\n\\004");
    EXPECT_EQ(run.status, 0) << run.out;
  }
  EXPECT_EQ(RunKeltoIn(dir.path(), {"decode", "s"}).out, "typed text\n");
  EXPECT_EQ(RunKeltoIn(dir.path(), {"extract", "-c", "x.qzr"}).out, "typed text\n");
}

// "-" among pack's files is standard input, from a pipe or a file, stored as "stdin" or
// under --name; it is one file, and --name is for it alone.
TEST(Inputs, StandardInputIsAFileOfPack) {
  KeltoScene scene;
  WriteWholeFile(scene.dir.File("a.txt"), std::string("alpha"));
  WriteWholeFile(scene.dir.File("data"), SkewedBytes(300000, 2));
  if (kPosixShell) {
    KeltoResult piped = scene.Shell("cat data | $KELTO pack -v x.qzr a.txt -");
    ASSERT_EQ(piped.status, 0) << piped.err;
    EXPECT_EQ(piped.err.rfind("packed a.txt\npacked standard input\nwrote x.qzr: 2 files, ", 0), 0u) << piped.err;
  } else {
    KeltoResult redirected = scene.Run({"pack", "-v", "x.qzr", "a.txt", "-"}, scene.dir.File("data"));
    ASSERT_EQ(redirected.status, 0) << redirected.err;
    EXPECT_EQ(redirected.err.rfind("packed a.txt\npacked standard input\nwrote x.qzr: 2 files, ", 0), 0u)
        << redirected.err;
  }
  EXPECT_NE(scene.Run({"list", "--machine", "x.qzr"}).out.find("\tstdin\tstdin\t"), std::string::npos);
  EXPECT_EQ(ToBytes(scene.Run({"extract", "-c", "x.qzr", "stdin"}).out), ReadWholeFile(scene.dir.File("data")));

  KeltoResult named = scene.Run({"pack", "-q", "--name", "dump.sql", "-T", "3", "y.qzr", "-", "a.txt"},
                                scene.dir.File("data"));
  ASSERT_EQ(named.status, 0) << named.err;
  KeltoResult listed = scene.Run({"list", "--machine", "y.qzr"});
  EXPECT_NE(listed.out.find("\t4\tdump.sql\tdump.sql\t"), std::string::npos) << listed.out;
  EXPECT_EQ(ToBytes(scene.Run({"extract", "-c", "y.qzr", "dump.sql"}).out), ReadWholeFile(scene.dir.File("data")));
  // Both ends standard streams: the archive of standard input to standard output.
  if (kPosixShell) {
    KeltoResult both = scene.Shell("cat a.txt | $KELTO pack --name=a - - | $KELTO extract -c - a");
    EXPECT_EQ(both.status, 0) << both.err;
    EXPECT_EQ(both.out, "alpha");
  }

  const struct {
    std::vector<std::string> args;
    const char* error;
  } refused[] = {
      {{"pack", "z.qzr", "-", "-"}, "kelto: pack: standard input (FILE -) can be packed once"},
      {{"pack", "--name", "n", "z.qzr", "a.txt"}, "kelto: pack: --name names the entry of FILE -"},
      {{"pack", "--name", "a/b", "z.qzr", "-"}, "kelto: standard input: its stored name \"a/b\" is no file name"},
  };
  for (const auto& r : refused) {
    SCOPED_TRACE(Label(r.args));
    KeltoResult run = scene.Run(r.args, scene.dir.File("data"));
    EXPECT_NE(run.status, 0);
    EXPECT_EQ(run.err.rfind(r.error, 0), 0u) << run.err;
    EXPECT_FALSE(FileExists(scene.dir.File("z.qzr")));
  }
  scene.ExpectNoTemporaries();
}

}  // namespace kelto_test
