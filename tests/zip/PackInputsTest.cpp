// PackInputsTest.cpp - sources of the pack job that are no regular file: a FIFO is read once,
// whole, when its writer comes (never as an empty file), and the source "-" is the
// descriptor the caller names.
#include <gtest/gtest.h>

#include "JobTestSupport.h"
#include "KeltoZip.h"
#include "PipeSupport.h"

namespace kelto_test {

TEST(PackInputs, AFifoSourceWaitsForItsWriter) {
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

}  // namespace kelto_test
