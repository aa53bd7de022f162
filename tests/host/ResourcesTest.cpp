// ResourcesTest.cpp - runs short of memory, threads or descriptors: the jobs go on with fewer
// threads where they can, an error names what was being done, and no temporary file stays.
#include <gtest/gtest.h>

#include <regex>

#include "KeltoRun.h"
#include "PosixOnly.h"
#include "ZipTestSupport.h"

namespace kelto_test {

namespace {

// 200 files of 20000 bytes each, as a folder of logs might hold.
struct ManyFiles {
  KeltoScene scene;
  std::string names;
  ManyFiles() {
    for (int i = 0; i < 200; ++i) {
      WriteWholeFile(scene.dir.File("f" + std::to_string(i)), RandomBytes(20000, 100 + i));
      names += " f" + std::to_string(i);
    }
  }
};

}  // namespace

// Under a limit of address space, 15 threads' stacks cannot all be had: the job goes on with
// the threads it got (the classic encoder's entries fit in what the stacks leave; the fast
// encoder's larger state may not). Tighter limits may fail an entry; the error names it and
// what was being done, and no temporary file is left, however the run ends.
TEST(Resources, WithLittleMemoryThePackGoesOnOnFewerThreadsAndLeavesNothing) {
  KELTO_POSIX_ONLY("resource limits (ulimit)");
  if (KELTO_TEST_SANITIZED) GTEST_SKIP() << "a sanitized kelto reserves more address space than any limit";
  ManyFiles many;
  KeltoResult limited = many.scene.Shell("ulimit -v 131072 && $KELTO pack -q --classic -T 15 x.qzr" + many.names);
  EXPECT_EQ(limited.status, 0) << limited.err;
  EXPECT_EQ(limited.err, "");
  many.scene.ExpectNoTemporaries();
  KeltoResult listed = many.scene.Run({"list", "--machine", "x.qzr"});
  EXPECT_EQ(Lines(listed.out), 200u);

  // An entry's work, or the job's own (its runner, its report, its set-up), which the
  // archive's name stands for.
  const std::regex named("kelto: (f[0-9]+: out of memory while packing it|x\\.qzr: out of memory while writing it)\n");
  for (const char* level : {"--classic", "--fast"}) {
    for (const char* kib : {"60000", "80000", "100000", "110000", "120000"}) {
      for (int nRound = 0; nRound < 3; ++nRound) {
        SCOPED_TRACE(std::string(level) + ", " + kib + " KiB, round " + std::to_string(nRound));
        KeltoResult run = many.scene.Shell(std::string("ulimit -v ") + kib + " && $KELTO pack -q -f " + level +
                                           " -T 15 x.qzr" + many.names);
        if (run.status != 0) {
          EXPECT_EQ(run.status, 1);
          EXPECT_TRUE(std::regex_match(run.err, named)) << run.err;
        }
        many.scene.ExpectNoTemporaries();
      }
    }
  }
}

// A limit of 16 open files is far below one descriptor or two per entry on every core: pack
// and extract run on as many threads as the limit allows.
TEST(Resources, WithFewDescriptorsTheJobsRunOnFewerThreads) {
  KELTO_POSIX_ONLY("resource limits (ulimit)");
  // UBSan tells whether memory is readable by writing it to a pipe: with no descriptor left
  // for one, its vptr check reports an object as of the wrong type and ends the run.
  if (KELTO_TEST_SANITIZED) GTEST_SKIP() << "a sanitized kelto's own checks need descriptors that the limit leaves none of";
  ManyFiles many;
  for (const char* threads : {"", " -T 16"}) {
    SCOPED_TRACE(threads);
    KeltoResult pack =
        many.scene.Shell(std::string("ulimit -n 16 && $KELTO pack -q -f") + threads + " x.qzr" + many.names);
    EXPECT_EQ(pack.status, 0) << pack.err;
    KeltoResult extract =
        many.scene.Shell(std::string("ulimit -n 16 && $KELTO extract -q -f") + threads + " x.qzr -d out");
    EXPECT_EQ(extract.status, 0) << extract.err;
    EXPECT_EQ(ListFolder(many.scene.dir.File("out")).size(), 200u);
    EXPECT_EQ(ReadWholeFile(many.scene.dir.File("out/f7")), RandomBytes(20000, 107));
    many.scene.ExpectNoTemporaries();
    many.scene.ExpectNoTemporaries("out");
  }
}

}  // namespace kelto_test
