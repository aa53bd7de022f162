// PackInputsTest.cpp - sources of the pack job that are no regular file: a FIFO is read once,
// whole, when its writer comes (never as an empty file), and the source "-" is the
// descriptor the caller names.
#include <gtest/gtest.h>

#include "PosixOnly.h"
#include "JobTestSupport.h"
#include "KeltoZip.h"
#include "PipeSupport.h"

namespace kelto_test {

TEST(PackInputs, AFifoSourceWaitsForItsWriter) {
  KELTO_POSIX_ONLY("FIFOs");
  TempDir dir;
  const Bytes data = SkewedBytes(150000, 3);
  WriteWholeFile(dir.File("a.txt"), std::string("alpha"));
  for (unsigned nThreads : {1u, 4u}) {
    SCOPED_TRACE(nThreads);
    LateWriter writer(dir.File("fifo"), data);
    CPackJobOptions options;
    options.nThreads = nThreads;
    KeltoPackArchive({dir.File("a.txt"), dir.File("fifo")}, dir.File("x.qzr"), options);
    EXPECT_TRUE(writer.Join());
    EXPECT_EQ(ReadWholeFile(dir.File("x.qzr")),
              ArchiveOf(2, {EntryOf("a.txt", StreamOf(ToBytes("alpha"))), EntryOf("fifo", StreamOf(data))}));
    std::remove(dir.File("fifo").c_str());
  }
}

TEST(PackInputs, TheSourceDashIsTheDescriptorGiven) {
  TempDir dir;
  const Bytes data = SkewedBytes(70000, 4);
  WriteWholeFile(dir.File("a.txt"), std::string("alpha"));
  {
    FedPipe pipe(data);
    CPackJobOptions options;
    options.hInput = pipe.Fd();
    options.storedNames = {"piped.bin", "a.txt"};
    KeltoPackArchive({"-", dir.File("a.txt")}, dir.File("x.qzr"), options);
    EXPECT_EQ(ReadWholeFile(dir.File("x.qzr")),
              ArchiveOf(2, {EntryOf("piped.bin", StreamOf(data)), EntryOf("a.txt", StreamOf(ToBytes("alpha")))}));
  }
  // Without a descriptor "-" is a path like any other.
  try {
    KeltoPackArchive({"-"}, dir.File("y.qzr"), CPackJobOptions());
    ADD_FAILURE() << "packed a file named -";
  } catch (const CFileException& e) {
    EXPECT_EQ(std::string(e.what()), "-: No such file or directory");
  }
  EXPECT_FALSE(FileExists(dir.File("y.qzr")));
}

// A FIFO at the archive's name is no file to replace: the job refuses it and leaves it.
TEST(PackInputs, AFifoAtTheArchivesNameIsNeverReplaced) {
  KELTO_POSIX_ONLY("FIFOs");
  TempDir dir;
  WriteWholeFile(dir.File("a.txt"), std::string("alpha"));
  ASSERT_EQ(mkfifo(dir.File("x.qzr").c_str(), 0600), 0);
  try {
    KeltoPackArchive({dir.File("a.txt")}, dir.File("x.qzr"), CPackJobOptions());
    ADD_FAILURE() << "replaced the FIFO";
  } catch (const CFileException& e) {
    EXPECT_EQ(std::string(e.what()),
              dir.File("x.qzr") + ": a device or a FIFO stands at the archive's name, which is never replaced by a file");
  }
  struct stat st {};
  ASSERT_EQ(lstat(dir.File("x.qzr").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_TRUE(TemporaryNames(dir.path()).empty());
}

}  // namespace kelto_test
