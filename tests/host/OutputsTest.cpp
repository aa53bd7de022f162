// OutputsTest.cpp - where kelto's output goes and what it does when that fails: a failed
// write to standard output is an error, as in coreutils, and an output that is a device or a
// FIFO is written into, never replaced by a file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

#include "KeltoRun.h"
#include "ZipTestSupport.h"

namespace kelto_test {

// Every verb that writes to standard output finds out when the writes fail (/dev/full takes
// none): status 1 and a line naming standard output, never 0 with nothing written.
TEST(Outputs, AFailedWriteToStandardOutputIsAnError) {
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

}  // namespace kelto_test
