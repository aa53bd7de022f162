// LzssFileTest.cpp - CLzssFile: exact payloads, the items of periodic data, matches that wrap
// and overlap, corrupted streams and the end code's count. What every stream kind shares is
// in StreamPropertiesTest.cpp.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "StreamTestSupport.h"
#include "TestSupport.h"
#include "kelto/KeltoCompress.h"

namespace kelto_test {

namespace {

// Packs items as the payload format states: literal 1+8 bits, match 0+12+4 bits (length
// minus 2), end code 0+12 zero bits, most significant bit first, last byte zero-filled.
class ItemPacker {
 public:
  ItemPacker& Literal(int c) { return Put(1, 1).Put(c, 8); }
  ItemPacker& Match(int nPosition, int nLength) { return Put(0, 1).Put(nPosition, 12).Put(nLength - 2, 4); }
  ItemPacker& End() { return Put(0, 13); }
  Bytes Payload() const {
    Bytes out((m_bits.size() + 7) / 8, 0);
    for (std::size_t i = 0; i < m_bits.size(); ++i)
      if (m_bits[i]) out[i / 8] |= static_cast<std::uint8_t>(0x80 >> (i % 8));
    return out;
  }

 private:
  ItemPacker& Put(int value, int n) {
    for (int i = n - 1; i >= 0; --i) m_bits.push_back((value >> i) & 1);
    return *this;
  }
  std::vector<int> m_bits;
};

struct Item {
  bool bLiteral;
  int nValue;        // the byte of a literal, the position of a match
  int nLength;       // 1 for a literal
  std::size_t nBit;  // bit offset of the item's flag in the payload
};

// The items of a payload up to its end code.
std::vector<Item> ParseItems(const Bytes& payload) {
  std::size_t nBit = 0;
  auto get = [&](int n) {
    int v = 0;
    for (int i = 0; i < n; ++i, ++nBit) {
      if (nBit / 8 >= payload.size()) throw std::runtime_error("payload ends before its end code");
      v = (v << 1) | ((payload[nBit / 8] >> (7 - nBit % 8)) & 1);
    }
    return v;
  };
  std::vector<Item> items;
  for (;;) {
    std::size_t nStart = nBit;
    if (get(1)) {
      int c = get(8);
      items.push_back({true, c, 1, nStart});
      continue;
    }
    int nPosition = get(12);
    if (nPosition == 0) return items;
    int nLength = get(4) + 2;
    items.push_back({false, nPosition, nLength, nStart});
  }
}

Bytes WriteStream(const std::string& path, const Bytes& data) {
  return WriteStreamFile<CLzssFile>(path, data);
}

// Reads a stream back in pieces of nPiece bytes until a short count; never more than the 16
// bytes of one match wait in the overflow buffer.
Bytes ReadStream(const std::string& path, UINT nPiece, bool* pDamaged = nullptr) {
  CLzssFile stream;
  EXPECT_TRUE(stream.Open(path.c_str(), kModeRead, nullptr));
  Bytes out = ReadInPieces(stream, [&] {
    EXPECT_LE(stream.m_nOverflowCount, 16);
    return nPiece;
  });
  if (pDamaged) *pDamaged = stream.IsDamaged();
  stream.Close();
  return out;
}

}  // namespace

// Every stream file is the exact bytes the coding steps give: the golden files of
// tests/data/golden/ (worked out by hand) and payloads packed item by item.
TEST(LzssPayload, StreamsAreTheHandWorkedBytes) {
  Bytes sixteen;
  ItemPacker sixteenItems;
  for (int i = 0; i < 16; ++i) {
    sixteen.push_back(static_cast<std::uint8_t>(i));
    sixteenItems.Literal(i);
  }
  // 10000 equal bytes: a literal, then every match copies from the position just behind.
  ItemPacker runItems;
  runItems.Literal('a');
  for (int k = 0; k < 588; ++k) runItems.Match((1 + 17 * k) % 4096, 17);
  runItems.Match((1 + 17 * 588) % 4096, 3).End();
  auto packed = [](const Bytes& data, const Bytes& payload) {
    return Concat(StreamHeader("**++LZSS", static_cast<std::uint32_t>(data.size()),
                               static_cast<std::uint32_t>(payload.size())),
                  payload);
  };

  struct Case {
    const char* name;
    Bytes data;
    Bytes file;
  } cases[] = {
      {"empty", {}, ReadTestData("golden/lzss-empty.lzs")},
      {"one byte", ToBytes("A"), ReadTestData("golden/lzss-A.lzs")},
      {"abc", ToBytes("abc"), ReadTestData("golden/lzss-abc.lzs")},
      {"abcabcabc copies bytes it produces", ToBytes("abcabcabc"), ReadTestData("golden/lzss-abcabcabc.lzs")},
      {"17 equal bytes", Bytes(17, 'a'), ReadTestData("golden/lzss-17-a.lzs")},
      {"18 equal bytes, the longest match", Bytes(18, 'a'), ReadTestData("golden/lzss-18-a.lzs")},
      {"00 to 0F", sixteen, packed(sixteen, sixteenItems.End().Payload())},
      {"10000 equal bytes", Bytes(10000, 'a'), packed(Bytes(10000, 'a'), runItems.Payload())},
  };
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ToHex(WriteStream(dir.File("s"), c.data)), ToHex(c.file));
    WriteWholeFile(dir.File("golden"), c.file);
    bool bDamaged = true;
    EXPECT_EQ(ReadStream(dir.File("golden"), 4096, &bDamaged), c.data);
    EXPECT_FALSE(bDamaged);
  }
  EXPECT_EQ(sixteenItems.Payload().size(), 20u);
  EXPECT_EQ(runItems.Payload().size(), 1255u);
}

// Data repeating with a period of 4079 is coded as matches 4079 positions back, except
// where an item starts at window position 4079: its source would be position 0, never in
// the tree. With a period of 4080 the source has already left the tree.
TEST(LzssPayload, PeriodicDataMatchesFromTheSecondPeriod) {
  TempDir dir;
  for (int nPeriod : {4079, 4080}) {
    SCOPED_TRACE(nPeriod);
    // Item starts move by 17 and 4096 = 17 * 241 - 1: every start residue is met within 17 wraps.
    Bytes data = Cycled(RandomBytes(nPeriod, 7), 20 * 4096 + 100);
    std::vector<Item> items = ParseItems(PayloadOf(WriteStream(dir.File("p"), data)));
    std::size_t nOffset = 0;
    int nPosition = 1;
    int nExceptions = 0;
    for (const Item& item : items) {
      std::size_t nLeft = data.size() - nOffset;
      if (nPeriod == 4080) {
        EXPECT_LT(item.nLength, 17) << "at " << nOffset;
      } else if (nOffset >= 4079u && nPosition == 4079) {
        ++nExceptions;
        EXPECT_TRUE(item.bLiteral || item.nLength < 17) << "at " << nOffset;
      } else if (nOffset >= 4079u && nLeft >= 2) {
        EXPECT_FALSE(item.bLiteral) << "at " << nOffset;
        EXPECT_EQ(item.nValue, (nPosition + 17) % 4096) << "at " << nOffset;
        EXPECT_EQ(item.nLength, static_cast<int>(std::min<std::size_t>(17, nLeft))) << "at " << nOffset;
      }
      nOffset += item.nLength;
      nPosition = (nPosition + item.nLength) % 4096;
    }
    EXPECT_EQ(nOffset, data.size());
    if (nPeriod == 4079) {
      EXPECT_GT(nExceptions, 0);
    }
  }
}

// Matches from never-written positions, wrapping 4095 to 0 and running into the bytes they
// produce; a length of 17 read one byte at a time leaves 16 waiting.
TEST(LzssRead, WrappingAndOverlappingMatchesDecodeByteForByte) {
  TempDir dir;
  std::string path = dir.File("s");
  Bytes payload = ItemPacker().Literal('x').Match(4090, 17).End().Payload();
  Bytes file = StreamHeader("**++LZSS", 18, static_cast<std::uint32_t>(payload.size()));
  file.insert(file.end(), payload.begin(), payload.end());
  WriteWholeFile(path, file);
  Bytes expected = ToBytes("x");
  for (char c : std::string("0000000x0000000x0")) expected.push_back(c == 'x' ? 'x' : 0);

  CLzssFile stream;
  ASSERT_TRUE(stream.Open(path.c_str(), kModeRead, nullptr));
  BYTE buf[32];
  ASSERT_EQ(stream.Read(buf, 2), 2u);
  EXPECT_EQ(stream.m_nOverflowCount, 16);
  ASSERT_EQ(stream.Read(buf + 2, 30), 16u);
  EXPECT_EQ(Bytes(buf, buf + 18), expected);
  EXPECT_FALSE(stream.IsDamaged());
}

// A stream destroyed while open for writing keeps zero lengths and gets no end code; with
// fewer than 17 bytes written nothing is coded yet.
TEST(LzssStream, DestroyedWhileWritingHasNoEndCodeAndZeroLengths) {
  TempDir dir;
  {
    CLzssFile stream;
    ASSERT_TRUE(stream.Open(dir.File("s").c_str(), kModeCreate, nullptr));
    Bytes data(10, 'a');
    stream.Write(data.data(), 10);
  }
  EXPECT_EQ(ReadWholeFile(dir.File("s")), ReadTestData("golden/lzss-10-a-unclosed.lzs"));
}

// Every Open obtains the overflow buffer and every Close releases it.
TEST(LzssStream, OverflowBufferIsHeldFromOpenToClose) {
  TempDir dir;
  WriteWholeFile(dir.File("s"), ReadTestData("golden/lzss-abc.lzs"));
  CLzssFile stream;
  EXPECT_EQ(stream.m_pOverflow, nullptr);
  for (UINT nMode : {kModeRead, kModeCreate}) {
    ASSERT_TRUE(stream.Open(dir.File("s").c_str(), nMode, nullptr));
    EXPECT_NE(stream.m_pOverflow, nullptr);
    stream.Close();
    EXPECT_EQ(stream.m_pOverflow, nullptr);
    stream.Close();
  }
}

// Corrupted payloads decode within the caller's buffer and are reported: with an item's
// flag inverted the decoder loses step and runs to the end of the data, or meets an end code
// after the wrong count.
TEST(LzssDamage, CorruptedPayloadsAreReportedWithinTheBuffer) {
  TempDir dir;
  std::string path = dir.File("s");
  Bytes data = SkewedBytes(3000, 13);
  Bytes file = WriteStream(path, data);
  std::vector<Item> items = ParseItems(PayloadOf(file));
  std::vector<std::size_t> flagBits;
  for (std::size_t k : {std::size_t{0}, std::size_t{1}, items.size() / 3, items.size() / 2, items.size() - 1})
    flagBits.push_back(items[k].nBit);
  flagBits.push_back(8 * (file.size() - 16) - 16);  // within the end code
  for (std::size_t nBit : flagBits) {
    Bytes bad = file;
    bad[16 + nBit / 8] ^= static_cast<std::uint8_t>(0x80 >> (nBit % 8));
    WriteWholeFile(path, bad);
    CLzssFile stream;
    ASSERT_TRUE(stream.Open(path.c_str(), kModeRead, nullptr));
    std::vector<BYTE> buf(data.size() + 100);
    UINT n = stream.Read(buf.data(), static_cast<UINT>(data.size()));
    EXPECT_LE(n, data.size());
    if (n == data.size()) stream.Read(buf.data(), 100);  // the end code must come next
    EXPECT_TRUE(stream.IsDamaged()) << "flag bit " << nBit;
  }
  // A payload of another codec, or random bytes, under the magic.
  Bytes noise = StreamHeader("**++LZSS", 5000, 2000);
  Bytes random = RandomBytes(2000, 14);
  noise.insert(noise.end(), random.begin(), random.end());
  WriteWholeFile(path, noise);
  bool bDamaged = false;
  Bytes whole = ReadStream(path, 1 << 20, &bDamaged);
  EXPECT_LE(whole.size(), 2000u * 8);
  EXPECT_GT(whole.size(), 4096u) << "long enough to copy matches out of a full window";
  EXPECT_TRUE(bDamaged);
  // Whatever the bits, the pieces read the same bytes.
  for (UINT nPiece : {1u, 17u, 4113u, 5000u}) EXPECT_EQ(ReadStream(path, nPiece), whole) << nPiece;
}

namespace {

std::uint64_t Fnv1a64(const Bytes& bytes) {
  std::uint64_t h = 0xCBF29CE484222325u;
  for (std::uint8_t b : bytes) h = (h ^ b) * 0x100000001B3u;
  return h;
}

// Record-like binary data: small little-endian integers, zero padding, repeated fields.
Bytes RecordBytes(std::size_t nSize, std::uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes out;
  while (out.size() < nSize) {
    std::uint32_t v = rng();
    int nBytes = 1 + static_cast<int>(v % 4);
    std::uint32_t x = (rng() >> (8 * (4 - nBytes))) & (v % 7 == 0 ? 0xFFFFFFFFu : 0x0000FF3Fu);
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(x >> (8 * i)));
    if (v % 11 == 0) out.insert(out.end(), 8 + v % 40, 0);
    if (v % 13 == 0 && out.size() > 300) {
      std::size_t nFrom = out.size() - 1 - rng() % 290;
      for (int i = 0; i < 4 + static_cast<int>(v % 60); ++i) out.push_back(out[nFrom + i]);
    }
  }
  out.resize(nSize);
  return out;
}

// Bytes drawn from "abcab": long, deep paths in the tree.
Bytes LetterBytes(std::size_t nSize, std::uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes out(nSize);
  for (auto& b : out) b = static_cast<std::uint8_t>("abcab"[rng() % 5]);
  return out;
}

}  // namespace

// Fixed fingerprints of the payloads of larger, varied inputs: a change to the tree's steps
// (tie of equal lengths, order of the tests, what DeleteString(0) does to entry 0) changes
// some of them; "skewed" and "three letters" change when DeleteString(0) is skipped. They
// hold for the hand-tuned tree walk and for its portable path (KELTO_NO_ASM) alike; "mixed"
// moves between the kinds of data within one stream.
TEST(LzssPayload, LargerInputsKeepTheirFingerprints) {
  struct Case {
    const char* name;
    Bytes data;
    std::uint64_t nPayloadHash;
  } cases[] = {
      {"skewed", SkewedBytes(1000000, 3), 0xf639fb0fd1df016au},
      {"three letters", LetterBytes(1000000, 3), 0xab3c8ad725f740bfu},
      {"records", RecordBytes(1 << 20, 22), 0xe6b97bbea70a3cd1u},
      {"random", RandomBytes(200000, 23), 0x434f8e4429b09d37u},
      {"period 4095", Cycled(SkewedBytes(4095, 24), 100000), 0x04ac3bbf52f1979bu},
      {"period 4096", Cycled(RandomBytes(4096, 25), 100000), 0xb62d0ef720f7c99eu},
      {"period 4097", Cycled(RecordBytes(4097, 26), 100000), 0x36a5fc19e93e5076u},
      {"runs", Cycled(Hex("00 00 00 00 00 00 00 00 00 00 01 00 00 00 00 00 00 00 00 00 00 00 02"), 300000),
       0x7329e179739077f9u},
      {"mixed",
       Concat(Concat(Concat(SkewedBytes(120000, 27), RecordBytes(100000, 28)), RandomBytes(30000, 29)),
              LetterBytes(100000, 30)),
       0x8bb41f9acf290db9u},
  };
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes payload = PayloadOf(WriteStream(dir.File("s"), c.data));
    EXPECT_EQ(Fnv1a64(payload), c.nPayloadHash) << std::hex << "0x" << Fnv1a64(payload);
    EXPECT_EQ(ReadStream(dir.File("s"), 65536), c.data);
  }
}

// The end code must come after exactly the uncompressed length of the length pair: the
// golden abc stream with its length field set to other counts.
TEST(LzssDamage, EndCodeAfterAnotherCount) {
  TempDir dir;
  std::string path = dir.File("s");
  const Bytes abc = ReadTestData("golden/lzss-abc.lzs");  // three literals and the end code
  struct Case {
    std::uint32_t nLength;
    bool bDamaged;
  } cases[] = {{3, false}, {2, true}, {5, true}, {0, true}};
  for (const auto& c : cases) {
    Bytes file = abc;
    for (int i = 0; i < 4; ++i) file[8 + i] = static_cast<std::uint8_t>(c.nLength >> (8 * i));
    WriteWholeFile(path, file);
    bool bDamaged = !c.bDamaged;
    EXPECT_EQ(ReadStream(path, 1, &bDamaged), ToBytes("abc")) << c.nLength;
    EXPECT_EQ(bDamaged, c.bDamaged) << c.nLength;
  }
}

}  // namespace kelto_test
