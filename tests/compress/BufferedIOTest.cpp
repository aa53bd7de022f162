// BufferedIOTest.cpp - the 32000-byte buffer, the position counters and the pass-through
// stream's byte I/O. The bit packer is in BitPackerTest.cpp.
#include <gtest/gtest.h>

#include "StreamTestSupport.h"
#include "TestSupport.h"
#include "kelto/KeltoCompress.h"

namespace kelto_test {

namespace {

std::uint64_t DiskSize(const std::string& path) { return ReadWholeFile(path).size(); }

}  // namespace

// A full buffer reaches the disk only when one more byte arrives.
TEST(BufferedIO, FullBufferReachesTheDiskOnlyWhenOneMoreByteArrives) {
  TempDir dir;
  std::string path = dir.File("raw");
  Bytes data = RandomBytes(32001, 1);
  CUncompressedFile stream;
  ASSERT_TRUE(stream.Open(path.c_str(), kModeCreate, nullptr));
  stream.Write(data.data(), 32000);
  EXPECT_EQ(DiskSize(path), 0u);
  EXPECT_EQ(stream.GetPosition(), 0u);
  stream.Write(data.data() + 32000, 1);
  EXPECT_EQ(DiskSize(path), 32000u);
  stream.Close();
  EXPECT_EQ(stream.GetPosition(), 32000u);
  EXPECT_EQ(stream.GetLength(), 32001u);
  EXPECT_EQ(ReadWholeFile(path), data);
}

TEST(BufferedIO, PlainFileReadsWithShortCount) {
  TempDir dir;
  WriteWholeFile(dir.File("ten"), "0123456789");
  CUncompressedFile stream;
  ASSERT_TRUE(stream.Open(dir.File("ten").c_str(), kModeRead, nullptr));
  EXPECT_EQ(stream.GetLength(), 10u);
  char buf[20];
  EXPECT_EQ(stream.Read(buf, 20), 10u);
  EXPECT_EQ(std::string(buf, 10), "0123456789");
  EXPECT_TRUE(stream.IsEndOfData());
  EXPECT_FALSE(stream.IsDamaged());
}

// Raw reading behind a header: the payload, then a short count; the refill that asked for
// a full buffer counts 32000 although fewer bytes arrived.
TEST(BufferedIO, RawReadOfStreamFileCountsFullRefills) {
  TempDir dir;
  Bytes payload = RandomBytes(63992, 2);
  Bytes file = ToBytes("**++HUFF");
  file.resize(16, 0);
  file.insert(file.end(), payload.begin(), payload.end());
  WriteWholeFile(dir.File("s"), file);

  CUncompressedFile stream;
  ASSERT_TRUE(stream.Open(dir.File("s").c_str(), kModeRead, nullptr));
  EXPECT_EQ(stream.GetLength(), 64008u) << "the whole file, header included";
  Bytes got(70000);
  EXPECT_EQ(stream.Read(got.data(), 70000), 63992u);
  got.resize(63992);
  EXPECT_EQ(got, payload);
  EXPECT_EQ(stream.GetPosition(), 64000u);
}

TEST(BufferedIO, ReadersAndWritersActOnlyInTheirDirection) {
  TempDir dir;
  WriteWholeFile(dir.File("in"), "abc");
  CCompressedFile reader;
  ASSERT_TRUE(reader.Open(dir.File("in").c_str(), kModeRead, nullptr));
  reader.WriteBytes("zz", 2);
  reader.WriteByte('z');
  EXPECT_EQ(reader.m_dwCompressedLength, 4u) << "WriteByte still counts";
  reader.Close();
  EXPECT_EQ(ReadWholeFile(dir.File("in")), ToBytes("abc"));

  CCompressedFile writer(kHuffmanType);
  ASSERT_TRUE(writer.Open(dir.File("out").c_str(), kModeCreate, nullptr));
  char buf[4];
  EXPECT_EQ(writer.ReadBytes(buf, 4), 0u);
  EXPECT_EQ(writer.ReadByte(), -1);
  EXPECT_FALSE(writer.IsEndOfData());
}

// A flush that the disk refuses surfaces as CFileException naming the file.
TEST(BufferedIO, FlushErrorsSurface) {
  CUncompressedFile stream;
  ASSERT_TRUE(stream.Open("/dev/full", kModeCreate, nullptr));
  Bytes data(32001, 'x');
  EXPECT_THROW(stream.Write(data.data(), 32001), CFileException);
  EXPECT_THROW(stream.Close(), CFileException) << "the bytes still held are lost: said again";
  EXPECT_FALSE(stream.m_bOpen);
  EXPECT_EQ(stream.m_pBuffer, nullptr);
}

}  // namespace kelto_test
