// OutputsTest.cpp - where kelto's output goes and what it does when that fails: a failed
// write to standard output is an error, as in coreutils, and an output that is a device or a
// FIFO is written into, never replaced by a file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <thread>

#include "PosixOnly.h"
#include "KeltoRun.h"
#include "PipeSupport.h"
#include "ZipTestSupport.h"

namespace kelto_test {

// Every verb that writes to standard output finds out when the writes fail (/dev/full takes
// none): status 1 and a line naming standard output, never 0 with nothing written.
TEST(Outputs, AFailedWriteToStandardOutputIsAnError) {
  KELTO_POSIX_ONLY("/dev/full and a closed standard output from a POSIX shell");
  KeltoScene scene;
  WriteWholeFile(scene.dir.File("a.txt"), std::string("alpha"));
  ASSERT_EQ(scene.Run({"pack", "-q", "x.qzr", "a.txt"}).status, 0);
  ASSERT_EQ(scene.Run({"encode", "-q", "a.txt", "-o", "a.lzs"}).status, 0);
  for (const char* command :
       {"list x.qzr", "list --machine x.qzr", "info a.lzs", "--help", "pack --help", "--version",
        "extract -c x.qzr", "decode a.lzs", "encode a.txt", "pack - a.txt"}) {
    SCOPED_TRACE(command);
    KeltoResult run = scene.Shell(std::string("$KELTO ") + command + " > /dev/full");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "kelto: standard output: No space left on device\n");
  }
  // The summaries and -v lines go to standard error, whose failure fails the run too.
  KeltoResult summary = scene.Shell("$KELTO test -v x.qzr 2> /dev/full");
  EXPECT_EQ(summary.status, 1);
  // A listing to a closed standard output.
  KeltoResult closed = scene.Shell("$KELTO list x.qzr >&-");
  EXPECT_EQ(closed.status, 1);
  EXPECT_EQ(closed.err, "kelto: standard output: Bad file descriptor\n");
  scene.ExpectNoTemporaries();
}

// An output that names a FIFO or a device (links followed) is written into, as a shell's
// redirection writes, and only with -f: never replaced by a file, never left a temporary
// file beside it.
TEST(Outputs, ADeviceOrAFifoIsWrittenIntoNeverReplaced) {
  KELTO_POSIX_ONLY("FIFOs and devices of the test's own");
  KeltoScene scene;
  const Bytes data = SkewedBytes(100000, 3);
  WriteWholeFile(scene.dir.File("data"), data);
  ASSERT_EQ(scene.Run({"encode", "-q", "data", "-o", "s"}).status, 0);
  ASSERT_EQ(scene.Run({"pack", "-q", "file.qzr", "data"}).status, 0);
  const struct {
    std::vector<std::string> args;
    Bytes expected;  // what the FIFO receives
  } runs[] = {
      {{"decode", "-f", "s", "-o", "fifo"}, data},
      {{"encode", "-f", "data", "-o", "fifo"}, ReadWholeFile(scene.dir.File("s"))},
      {{"pack", "-f", "fifo", "data"}, ReadWholeFile(scene.dir.File("file.qzr"))},
  };
  for (const auto& run : runs) {
    SCOPED_TRACE(Label(run.args));
    const std::string fifo = scene.dir.File(run.args[0] == "pack" ? "fifo.qzr" : "fifo");
    std::vector<std::string> args = run.args;
    if (run.args[0] == "pack") args[2] = "fifo.qzr";
    {
      DrainedFifo reader(fifo);
      KeltoResult result = scene.Run(args);
      EXPECT_EQ(result.status, 0) << result.err;
      EXPECT_EQ(reader.Take(), run.expected);
    }
    struct stat st {};
    ASSERT_EQ(lstat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    // Without -f the run says what stands there and writes nothing.
    std::vector<std::string> unforced;
    for (const std::string& arg : args)
      if (arg != "-f") unforced.push_back(arg);
    KeltoResult refused = scene.Run(unforced);
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, "kelto: " + args[args.size() - (run.args[0] == "pack" ? 2 : 1)] +
                               ": is a device or a FIFO; use -f to write into it\n");
    std::remove(fifo.c_str());
    scene.ExpectNoTemporaries();
  }
  // A null device of the test's own (made where mknod is allowed), named directly and through
  // a link, stays the device: a fault here replaces no device of the system's.
  const std::string device = scene.dir.File("null");
  if (mknod(device.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0) {
    std::filesystem::create_symlink(device, scene.dir.File("sink"));
    for (const char* output : {"null", "sink"}) {
      SCOPED_TRACE(output);
      KeltoResult result = scene.Run({"decode", "-f", "s", "-o", output});
      EXPECT_EQ(result.status, 0) << result.err;
      struct stat st {};
      ASSERT_EQ(lstat(device.c_str(), &st), 0);
      EXPECT_TRUE(S_ISCHR(st.st_mode));
      EXPECT_EQ(std::filesystem::read_symlink(scene.dir.File("sink")), device);
    }
    scene.ExpectNoTemporaries();
  }
  DrainedFifo reader(scene.dir.File("fifo"));
  KeltoResult append = scene.Run({"encode", "--append", "data", "-o", "fifo"});
  EXPECT_EQ(append.status, 1);
  EXPECT_EQ(append.err, "kelto: fifo: is a device or a FIFO; --append adds a stream to the streams of a file\n");
}

}  // namespace kelto_test
