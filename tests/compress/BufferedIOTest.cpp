// BufferedIOTest.cpp - the 32000-byte buffer, the position counters, the bit packer and the
// pass-through stream.
#include <gtest/gtest.h>

#include <random>
#include <utility>
#include <vector>

#include "TestSupport.h"
#include "kelto/KeltoCompress.h"

using namespace kelto_test;

namespace {

std::uint64_t DiskSize(const std::string& path) { return ReadWholeFile(path).size(); }

}  // namespace

// A full buffer reaches the disk only when one more byte arrives.
TEST(BufferedIO, FlushBoundary) {
  TempDir dir;
  std::string path = dir.File("raw");
  Bytes data = RandomBytes(32001, 1);
  CUncompressedFile stream;
  ASSERT_TRUE(stream.Open(path.c_str(), 0x1001, nullptr));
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
  ASSERT_TRUE(stream.Open(dir.File("ten").c_str(), 0, nullptr));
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
  ASSERT_TRUE(stream.Open(dir.File("s").c_str(), 0, nullptr));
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
  ASSERT_TRUE(reader.Open(dir.File("in").c_str(), 0, nullptr));
  reader.WriteBytes("zz", 2);
  reader.WriteByte('z');
  EXPECT_EQ(reader.m_dwCompressedLength, 4u) << "WriteByte still counts";
  reader.Close();
  EXPECT_EQ(ReadWholeFile(dir.File("in")), ToBytes("abc"));

  CCompressedFile writer(0);
  ASSERT_TRUE(writer.Open(dir.File("out").c_str(), 0x1001, nullptr));
  char buf[4];
  EXPECT_EQ(writer.ReadBytes(buf, 4), 0u);
  EXPECT_EQ(writer.ReadByte(), -1);
  EXPECT_FALSE(writer.IsEndOfData());
}

// Bits written with any mix of OutputBit and OutputBits read back the same with any other
// mix of InputBit and InputBits, across several buffer refills.
TEST(BufferedIO, BitPackerRoundTripsAnySplit) {
  TempDir dir;
  std::string path = dir.File("bits");
  std::mt19937 rng(7);
  std::vector<int> bits;
  CCompressedFile writer(2);
  ASSERT_TRUE(writer.Open(path.c_str(), 0x1001, nullptr));
  while (bits.size() < 8 * 100000 + 5) {
    int n = static_cast<int>(rng() % 33);
    std::uint32_t code = rng();
    if (n == 0) {
      writer.OutputBit(code & 4);
      bits.push_back((code & 4) ? 1 : 0);
      continue;
    }
    writer.OutputBits(code, n);
    for (int i = n - 1; i >= 0; --i) bits.push_back((code >> i) & 1);
  }
  writer.Close();
  EXPECT_EQ(writer.m_dwCompressedLength, (bits.size() + 7) / 8);
  EXPECT_EQ(DiskSize(path), 16 + (bits.size() + 7) / 8);

  CCompressedFile reader;
  ASSERT_TRUE(reader.Open(path.c_str(), 0, nullptr));
  std::size_t pos = 0;
  while (pos < bits.size()) {
    int n = std::min<int>(static_cast<int>(rng() % 33), static_cast<int>(bits.size() - pos));
    if (n == 0) {
      ASSERT_EQ(reader.InputBit(), bits[pos]) << pos;
      ++pos;
      continue;
    }
    std::uint32_t expect = 0;
    for (int i = 0; i < n; ++i) expect = (expect << 1) | static_cast<std::uint32_t>(bits[pos + i]);
    ASSERT_EQ(reader.InputBits(n), expect) << pos;
    pos += n;
  }
  EXPECT_FALSE(reader.IsEndOfData());
  int nPad = static_cast<int>((8 - bits.size() % 8) % 8);
  if (nPad) {
    EXPECT_EQ(reader.InputBits(nPad), 0u) << "the last byte is filled with 0 bits";
  }
  EXPECT_EQ(reader.InputBits(3), 7u);
  EXPECT_TRUE(reader.IsEndOfData());
}

// Every field reads as the one-bit packer leaves it, between calls of either kind.
TEST(BufferedIO, BitStateBetweenCalls) {
  TempDir dir;
  std::string path = dir.File("bits");
  CCompressedFile writer(1);
  ASSERT_TRUE(writer.Open(path.c_str(), 0x1001, nullptr));
  writer.OutputBits(0x5, 3);
  EXPECT_EQ(writer.m_nRack, 0xA0);
  EXPECT_EQ(writer.m_nMask, 0x10);
  writer.OutputBit(1);
  EXPECT_EQ(writer.m_nRack, 0xB0);
  EXPECT_EQ(writer.m_nMask, 0x08);
  writer.OutputBits(0x1F, 5);
  EXPECT_EQ(writer.m_nRack, 0x80);
  EXPECT_EQ(writer.m_nMask, 0x40);
  EXPECT_EQ(writer.m_dwCompressedLength, 1u);
  EXPECT_EQ(writer.m_nBufferCount, 1u);
  writer.Close();
  EXPECT_EQ(ReadWholeFile(path).size(), 18u);

  CCompressedFile reader;
  ASSERT_TRUE(reader.Open(path.c_str(), 0, nullptr));
  EXPECT_EQ(reader.InputBits(3), 5u);
  EXPECT_EQ(reader.m_nMask, 0x10);
  EXPECT_EQ(reader.m_nRack, 0xBF);
  EXPECT_EQ(reader.m_nBufferCount, 1u);
  EXPECT_EQ(reader.InputBit(), 1);
  EXPECT_EQ(reader.InputBits(6), 0x3Eu);
  EXPECT_EQ(reader.m_nMask, 0x20);
  EXPECT_EQ(reader.m_nRack, 0x80);
  EXPECT_EQ(reader.m_nBufferCount, 0u);
}

// A flush that the disk refuses surfaces as CFileException naming the file.
TEST(BufferedIO, FlushErrorsSurface) {
  CUncompressedFile stream;
  ASSERT_TRUE(stream.Open("/dev/full", 0x1001, nullptr));
  Bytes data(32001, 'x');
  EXPECT_THROW(stream.Write(data.data(), 32001), CFileException);
  EXPECT_THROW(stream.Close(), CFileException) << "the bytes still held are lost: said again";
  EXPECT_FALSE(stream.m_bOpen);
  EXPECT_EQ(stream.m_pBuffer, nullptr);
}
