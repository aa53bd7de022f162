// OpenForReadingTest.cpp - KeltoOpenForReading opens as a command-line tool opens its
// operands: a FIFO waits for its writer, where CFile::Open returns at once and reads nothing.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>

#include "PipeSupport.h"
#include "PosixOnly.h"
#include "TestSupport.h"
#include "kelto/KeltoCompress.h"

namespace kelto_test {

TEST(OpenForReading, AFifoWaitsForItsWriterAndGivesItsBytes) {
  KELTO_POSIX_ONLY("FIFOs");
  TempDir dir;
  const Bytes data = SkewedBytes(100000, 9);
  {
    LateWriter writer(dir.File("fifo"), data);
    CFile file;
    ASSERT_TRUE(KeltoOpenForReading(file, dir.File("fifo").c_str()));
    Bytes got(data.size() + 1);
    EXPECT_EQ(file.Read(got.data(), static_cast<UINT>(got.size())), data.size());
    got.resize(data.size());
    EXPECT_EQ(got, data);
    file.Close();
    EXPECT_TRUE(writer.Join());
  }
}

// A regular file opens as Open opens it; a folder, a missing file and an open object are refused.
TEST(OpenForReading, AFileOpensAsOpenOpensItAndAFolderOrAMissingFileIsRefused) {
  TempDir dir;
  WriteWholeFile(dir.File("plain"), std::string("plain"));
  CFile plain;
  ASSERT_TRUE(KeltoOpenForReading(plain, dir.File("plain").c_str()));
  EXPECT_EQ(plain.GetLength(), 5u);
  CFileException error;
  EXPECT_FALSE(KeltoOpenForReading(plain, dir.File("plain").c_str(), &error));
  EXPECT_EQ(error.m_lOsError, EBUSY);
  CFile other;
  EXPECT_FALSE(KeltoOpenForReading(other, dir.path().c_str(), &error));
  EXPECT_EQ(error.m_lOsError, EISDIR);
  EXPECT_FALSE(KeltoOpenForReading(other, dir.File("missing").c_str(), &error));
  EXPECT_EQ(error.m_lOsError, ENOENT);
  EXPECT_EQ(error.m_strFileName, dir.File("missing"));
  EXPECT_FALSE(other.IsOpen());
}

}  // namespace kelto_test
