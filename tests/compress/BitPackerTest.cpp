// BitPackerTest.cpp - the bit packer: OutputBit/OutputBits and InputBit/InputBits, and the
// word-at-a-time BitWriter and BitReader behind them, against a reference packer (most
// significant bit first, codes highest bit first): every width from 1 to 32 at every bit
// offset, across byte, 64-bit word and buffer boundaries, written one way and read another;
// the padded last byte, the flush at the 32001st byte, and the 1 bits past the end.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "BitStream.h"
#include "StreamTestSupport.h"
#include "TestSupport.h"
#include "kelto/KeltoCompress.h"

namespace kelto_test {

namespace {

// The stream's I/O buffer, pinned here: the flush rule counts in its bytes.
constexpr UINT kBufferSize = 32000;

struct Code {
  std::uint32_t value;
  int width;  // 1 to 32
};

std::uint32_t MaskOf(int width) { return 0xFFFFFFFFu >> (32 - width); }

// The payload the codes make: bits most significant first, the last byte padded with 0 bits.
Bytes Reference(const std::vector<Code>& codes) {
  Bytes out;
  std::size_t nBit = 0;
  for (const Code& code : codes)
    for (int i = code.width - 1; i >= 0; --i, ++nBit) {
      if (nBit % 8 == 0) out.push_back(0);
      if ((code.value >> i) & 1) out.back() |= static_cast<std::uint8_t>(0x80 >> (nBit % 8));
    }
  return out;
}

// The ways to move codes through the packer: the per-call members, one word writer or reader
// for the whole run, and runs of 1 to 5 codes that switch between the members, a word writer
// or reader of their own, and single bits.
enum class Way { kMembers, kWords, kPeekAndSkip, kMixed };
const char* NameOf(Way way) {
  switch (way) {
    case Way::kMembers:
      return "members";
    case Way::kWords:
      return "words";
    case Way::kPeekAndSkip:
      return "peek and skip";
    case Way::kMixed:
      return "mixed";
  }
  return "?";
}

// Bits above the width are set in every code handed to the writer: they must be ignored.
std::uint32_t WithJunk(const Code& code) { return code.value | ~MaskOf(code.width); }

// One OutputBit a bit; any non-zero argument is a 1 bit.
void PutBits(CCompressedFile& file, const Code& code) {
  for (int i = code.width - 1; i >= 0; --i) file.OutputBit((code.value >> i) & 1 ? i + 2 : 0);
}

void WriteCodes(CCompressedFile& file, const std::vector<Code>& codes, Way way) {
  if (way == Way::kWords) {
    kelto::BitWriter writer(file);
    for (const Code& code : codes) writer.Put(WithJunk(code), code.width);
    return;
  }
  for (std::size_t i = 0, nRun = 0; i < codes.size(); ++nRun) {
    std::size_t nEnd = way == Way::kMixed ? std::min(codes.size(), i + 1 + nRun % 5) : codes.size();
    int nKind = way == Way::kMixed ? static_cast<int>(nRun % 3) : 0;
    if (nKind == 1) {
      kelto::BitWriter writer(file);
      for (; i < nEnd; ++i) writer.Put(WithJunk(codes[i]), codes[i].width);
    } else {
      for (; i < nEnd; ++i) {
        if (nKind == 2)
          PutBits(file, codes[i]);
        else if (codes[i].width == 1)
          file.OutputBit(static_cast<int>(codes[i].value));
        else
          file.OutputBits(WithJunk(codes[i]), codes[i].width);
      }
    }
  }
}

std::uint32_t GetBits(CCompressedFile& file, int nWidth) {
  std::uint32_t v = 0;
  for (int i = 0; i < nWidth; ++i) v = (v << 1) | static_cast<std::uint32_t>(file.InputBit());
  return v;
}

std::uint32_t PeekOrGet(kelto::BitReader& reader, int nWidth) {
  if (reader.Available(nWidth) < nWidth) return reader.Get(nWidth);
  std::uint32_t v = reader.Peek(nWidth);
  reader.Skip(nWidth);
  return v;
}

// Reads the widths of codes back; the values are the caller's to compare.
std::vector<std::uint32_t> ReadCodes(CCompressedFile& file, const std::vector<Code>& codes, Way way) {
  std::vector<std::uint32_t> values;
  if (way == Way::kWords || way == Way::kPeekAndSkip) {
    kelto::BitReader reader(file);
    for (const Code& code : codes)
      values.push_back(way == Way::kWords ? reader.Get(code.width) : PeekOrGet(reader, code.width));
    return values;
  }
  for (std::size_t i = 0, nRun = 0; i < codes.size(); ++nRun) {
    std::size_t nEnd = way == Way::kMixed ? std::min(codes.size(), i + 1 + nRun % 5) : codes.size();
    int nKind = way == Way::kMixed ? static_cast<int>(nRun % 4) : 0;
    if (nKind == 1 || nKind == 3) {
      kelto::BitReader reader(file);
      for (; i < nEnd; ++i)
        values.push_back(nKind == 1 ? reader.Get(codes[i].width) : PeekOrGet(reader, codes[i].width));
    } else {
      for (; i < nEnd; ++i) {
        if (nKind == 2)
          values.push_back(GetBits(file, codes[i].width));
        else if (codes[i].width == 1)
          values.push_back(static_cast<std::uint32_t>(file.InputBit()));
        else
          values.push_back(file.InputBits(codes[i].width));
      }
    }
  }
  return values;
}

std::vector<std::uint32_t> ValuesOf(const std::vector<Code>& codes) {
  std::vector<std::uint32_t> values;
  for (const Code& code : codes) values.push_back(code.value);
  return values;
}

// A bare LZSS-typed stream holding the codes, written the given way.
Bytes WriteBareStream(const std::string& path, const std::vector<Code>& codes, Way way) {
  CCompressedFile writer(kLzssType);
  EXPECT_TRUE(writer.Open(path.c_str(), kModeCreate, nullptr));
  WriteCodes(writer, codes, way);
  writer.Close();
  Bytes file = ReadWholeFile(path);
  EXPECT_EQ(writer.m_dwCompressedLength, file.size() - 16) << "every byte counted, the padded one too";
  return file;
}

constexpr Way kWriters[] = {Way::kMembers, Way::kWords, Way::kMixed};
constexpr Way kReaders[] = {Way::kMembers, Way::kWords, Way::kPeekAndSkip, Way::kMixed};

}  // namespace

// Codes of one width after 0 to 7 single bits, so that they start at every bit offset and
// cross bytes and several 64-bit words: the extreme patterns first, then random values.
class BitWidth : public ::testing::TestWithParam<int> {};

TEST_P(BitWidth, EveryOffsetEveryWayAroundTheSameBytes) {
  const int nWidth = GetParam();
  const std::uint32_t nMask = MaskOf(nWidth);
  TempDir dir;
  std::mt19937 rng(static_cast<std::uint32_t>(nWidth));
  for (int nOffset = 0; nOffset < 8; ++nOffset) {
    SCOPED_TRACE("offset " + std::to_string(nOffset));
    std::vector<Code> codes;
    for (int i = 0; i < nOffset; ++i) codes.push_back({static_cast<std::uint32_t>(i & 1), 1});
    const std::uint32_t patterns[] = {nMask, 1, 1u << (nWidth - 1), 0xAAAAAAAAu & nMask, 0x55555555u & nMask,
                                      0};
    for (std::uint32_t v : patterns) codes.push_back({v, nWidth});
    while (codes.size() < static_cast<std::size_t>(nOffset + 6 + 4 * 64 / nWidth + 9))
      codes.push_back({static_cast<std::uint32_t>(rng()) & nMask, nWidth});
    const Bytes payload = Reference(codes);

    for (Way writer : kWriters) {
      SCOPED_TRACE(std::string("written by ") + NameOf(writer));
      std::string path = dir.File("bits");
      Bytes file = WriteBareStream(path, codes, writer);
      ASSERT_EQ(ToHex(PayloadOf(file)), ToHex(payload));
      for (Way reader : kReaders) {
        SCOPED_TRACE(std::string("read by ") + NameOf(reader));
        CCompressedFile stream;
        ASSERT_TRUE(stream.Open(path.c_str(), kModeRead, nullptr));
        EXPECT_EQ(ReadCodes(stream, codes, reader), ValuesOf(codes));
        EXPECT_FALSE(stream.IsEndOfData());
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Widths, BitWidth, ::testing::Range(1, 33));

// A long run of codes of random widths, single bits among them, over several buffer fills,
// written and read every way.
TEST(BitPacker, MixedWidthsAcrossBufferRefills) {
  TempDir dir;
  std::mt19937 rng(7);
  std::vector<Code> codes;
  std::size_t nBits = 0;
  while (nBits < 8 * 100000 + 5) {
    int nWidth = 1 + static_cast<int>(rng() % 32);
    codes.push_back({static_cast<std::uint32_t>(rng()) & MaskOf(nWidth), nWidth});
    nBits += nWidth;
  }
  const Bytes payload = Reference(codes);
  for (Way writer : kWriters) {
    SCOPED_TRACE(std::string("written by ") + NameOf(writer));
    Bytes file = WriteBareStream(dir.File("bits"), codes, writer);
    ASSERT_TRUE(PayloadOf(file) == payload);
    for (Way reader : kReaders) {
      SCOPED_TRACE(std::string("read by ") + NameOf(reader));
      CCompressedFile stream;
      ASSERT_TRUE(stream.Open(dir.File("bits").c_str(), kModeRead, nullptr));
      EXPECT_TRUE(ReadCodes(stream, codes, reader) == ValuesOf(codes));
      int nPad = static_cast<int>((8 - nBits % 8) % 8);
      if (nPad) {
        EXPECT_EQ(stream.InputBits(nPad), 0u) << "the last byte is filled with 0 bits";
      }
      EXPECT_FALSE(stream.IsEndOfData());
      EXPECT_EQ(stream.InputBits(3), 7u);
      EXPECT_TRUE(stream.IsEndOfData());
    }
  }
}

// The unfinished last byte is padded with 0 bits and counted, whichever writer sent the bits;
// a whole last byte gets no padding byte.
TEST(BitPacker, UnfinishedLastBytePaddedAndCounted) {
  TempDir dir;
  for (int nBits = 1; nBits <= 17; ++nBits) {
    SCOPED_TRACE(nBits);
    std::vector<Code> ones(static_cast<std::size_t>(nBits), Code{1, 1});
    for (Way writer : kWriters) {
      Bytes payload = PayloadOf(WriteBareStream(dir.File("bits"), ones, writer));
      EXPECT_EQ(payload.size(), static_cast<std::size_t>((nBits + 7) / 8)) << NameOf(writer);
      EXPECT_EQ(payload.back(), static_cast<std::uint8_t>(0xFF00 >> (nBits % 8 ? nBits % 8 : 8)))
          << NameOf(writer);
    }
  }
  // The bare stream writes its header with zero lengths, then the packed bits.
  CCompressedFile stream(kLzssType);
  ASSERT_TRUE(stream.Open(dir.File("101").c_str(), kModeCreate, nullptr));
  stream.OutputBits(5, 3);
  stream.Close();
  EXPECT_EQ(stream.m_dwCompressedLength, 1u);
  stream.Close();  // a second Close does nothing
  EXPECT_EQ(ReadWholeFile(dir.File("101")), ReadTestData("golden/bare-lzss-bits-101.lzs"));
  ASSERT_TRUE(stream.Open(dir.File("32").c_str(), kModeCreate, nullptr));
  stream.OutputBits(1, 32);
  stream.OutputBit(1);
  stream.Close();
  EXPECT_EQ(stream.m_dwCompressedLength, 5u);
  EXPECT_EQ(ReadWholeFile(dir.File("32")), ReadTestData("golden/bare-lzss-bits-1-in-32-then-1.lzs"));
  ASSERT_TRUE(stream.Open(dir.File("32").c_str(), kModeRead, nullptr));
  EXPECT_EQ(stream.InputBits(32), 1u);
  EXPECT_EQ(stream.InputBit(), 1);
  EXPECT_EQ(stream.InputBits(7), 0u);
}

// A full buffer reaches the disk only when the 32001st byte is complete, whichever writer
// completes it, and the position counts the 32000 bytes flushed.
TEST(BitPacker, BufferFlushedWhenThe32001stByteArrives) {
  TempDir dir;
  std::string path = dir.File("bits");
  std::mt19937 rng(5);
  std::vector<Code> codes;
  for (int i = 0; i < 16000; ++i) codes.push_back({static_cast<std::uint32_t>(rng()) & 0xFFFF, 16});
  for (Way writer : kWriters) {
    SCOPED_TRACE(NameOf(writer));
    CCompressedFile stream(kLzssType);
    ASSERT_TRUE(stream.Open(path.c_str(), kModeCreate, nullptr));
    if (writer == Way::kWords) {
      kelto::BitWriter words(stream);
      for (const Code& code : codes) words.Put(code.value, code.width);
      words.Put(0x7F, 7);
    } else {
      WriteCodes(stream, codes, writer);
      stream.OutputBits(0x7F, 7);
    }
    EXPECT_EQ(ReadWholeFile(path).size(), 16u) << "32000 bytes and 7 bits held";
    EXPECT_EQ(stream.m_nBufferCount, kBufferSize);
    EXPECT_EQ(stream.GetPosition(), 0u);
    if (writer == Way::kWords) {
      kelto::BitWriter words(stream);
      words.Put(1, 1);
      EXPECT_EQ(ReadWholeFile(path).size(), 16u + kBufferSize) << "flushed by the word writer";
    } else {
      stream.OutputBit(1);
    }
    EXPECT_EQ(ReadWholeFile(path).size(), 16u + kBufferSize);
    EXPECT_EQ(stream.m_nBufferCount, 1u);
    EXPECT_EQ(stream.GetPosition(), kBufferSize);
    stream.Close();
    codes.push_back({0xFF, 8});
    EXPECT_TRUE(PayloadOf(ReadWholeFile(path)) == Reference(codes));
    codes.pop_back();
  }
}

// Past the end of the data every bit reads 1, for every width and either reader, also in
// the middle of a code; the byte reader then gives -1 and reports the end of the data.
TEST(BitPacker, PastTheEndEveryBitIsOne) {
  const std::string path = TestDataPath("golden/bare-lzss-bits-101.lzs");
  for (Way reader : {Way::kMembers, Way::kWords}) {
    SCOPED_TRACE(NameOf(reader));
    CCompressedFile stream;
    ASSERT_TRUE(stream.Open(path.c_str(), kModeRead, nullptr));
    EXPECT_EQ(stream.m_nType, kLzssType);
    for (int bit : {1, 0, 1}) EXPECT_EQ(stream.InputBit(), bit);
    EXPECT_FALSE(stream.IsEndOfData());
    EXPECT_EQ(stream.InputBits(8), 0x07u) << "five 0 bits of padding, then 1 bits";
    EXPECT_TRUE(stream.IsEndOfData());
    EXPECT_EQ(stream.m_nRack, -1);
    for (int nWidth = 1; nWidth <= 32; ++nWidth) {
      std::uint32_t v;
      if (reader == Way::kWords) {
        kelto::BitReader words(stream);
        v = words.Get(nWidth);
      } else {
        v = stream.InputBits(nWidth);
      }
      EXPECT_EQ(v, MaskOf(nWidth)) << nWidth;
    }
    EXPECT_EQ(stream.InputBit(), 1);
    EXPECT_EQ(stream.ReadByte(), -1);
  }
  CCompressedFile stream;
  ASSERT_TRUE(stream.Open(path.c_str(), kModeRead, nullptr));
  for (int bit : {1, 0, 1, 0, 0, 0, 0, 0}) EXPECT_EQ(stream.InputBit(), bit);
  EXPECT_FALSE(stream.IsEndOfData());
  EXPECT_EQ(stream.InputBits(8), 0xFFu);
  EXPECT_EQ(stream.m_nRack, -1);
  EXPECT_EQ(stream.ReadByte(), -1);
  EXPECT_TRUE(stream.IsEndOfData());
}

// Every field reads as the one-bit packer leaves it, between calls of either kind.
TEST(BitPacker, FieldsBetweenCallsAreAsTheOneBitPackerLeavesThem) {
  TempDir dir;
  std::string path = dir.File("bits");
  CCompressedFile writer(kLzssType);
  ASSERT_TRUE(writer.Open(path.c_str(), kModeCreate, nullptr));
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
  ASSERT_TRUE(reader.Open(path.c_str(), kModeRead, nullptr));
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

}  // namespace kelto_test
