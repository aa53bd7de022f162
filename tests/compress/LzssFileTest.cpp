// LzssFileTest.cpp - CLzssFile: exact payloads, split and chunk invariance, round trips,
// reading past the end code, and damaged streams.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "kelto/KeltoCompress.h"

using namespace kelto_test;

namespace {

constexpr UINT kCreate = 0x1001;
constexpr UINT kAppend = 0x0001;
constexpr UINT kRead = 0x0000;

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

// Writes data as a stream file with the given Write sizes (the rest in one last call).
Bytes WriteStream(const std::string& path, const Bytes& data, const std::vector<UINT>& splits = {}) {
  CLzssFile stream;
  EXPECT_TRUE(stream.Open(path.c_str(), kCreate, nullptr));
  Bytes copy = data;  // Write takes a non-const pointer
  std::size_t nDone = 0;
  for (UINT n : splits) {
    n = static_cast<UINT>(std::min<std::size_t>(n, copy.size() - nDone));
    stream.Write(copy.data() + nDone, n);
    nDone += n;
  }
  stream.Write(copy.data() + nDone, static_cast<UINT>(copy.size() - nDone));
  stream.Close();
  return ReadWholeFile(path);
}

// Reads a stream back in pieces of nPiece bytes until a short count.
Bytes ReadStream(const std::string& path, UINT nPiece, bool* pDamaged = nullptr) {
  CLzssFile stream;
  EXPECT_TRUE(stream.Open(path.c_str(), kRead, nullptr));
  Bytes out;
  std::vector<BYTE> buf(nPiece);
  for (;;) {
    UINT n = stream.Read(buf.data(), nPiece);
    EXPECT_LE(n, nPiece);
    EXPECT_LE(stream.m_nOverflowCount, 16);
    out.insert(out.end(), buf.begin(), buf.begin() + n);
    if (n < nPiece) break;
  }
  if (pDamaged) *pDamaged = stream.IsDamaged();
  stream.Close();
  return out;
}

Bytes Repeat(const Bytes& unit, std::size_t nSize) {
  Bytes out;
  while (out.size() < nSize) out.push_back(unit[out.size() % unit.size()]);
  return out;
}

Bytes Equal(std::size_t n, std::uint8_t c) { return Bytes(n, c); }

}  // namespace

// Every payload is the exact bytes the coding steps give, and so are the lengths.
TEST(LzssPayload, ExactBytes) {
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

  struct Case {
    const char* name;
    Bytes data;
    Bytes payload;
  } cases[] = {
      {"empty", {}, Hex("00 00")},
      {"one byte", ToBytes("A"), Hex("A0 80 00")},
      {"abc", ToBytes("abc"), Hex("B0 D8 AC 60 00")},
      {"abcabcabc copies bytes it produces", ToBytes("abcabcabc"), Hex("B0 D8 AC 60 01 40 00 00")},
      {"17 equal bytes", Equal(17, 'a'), Hex("B0 80 07 80 00")},
      {"18 equal bytes, the longest match", Equal(18, 'a'), Hex("B0 80 07 C0 00")},
      {"00 to 0F", sixteen, sixteenItems.End().Payload()},
      {"10000 equal bytes", Equal(10000, 'a'), runItems.Payload()},
  };
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes file = WriteStream(dir.File("s"), c.data);
    ASSERT_GE(file.size(), 16u);
    EXPECT_EQ(Bytes(file.begin(), file.begin() + 16),
              StreamHeader("**++LZSS", static_cast<std::uint32_t>(c.data.size()),
                           static_cast<std::uint32_t>(c.payload.size())));
    EXPECT_EQ(ToHex(PayloadOf(file)), ToHex(c.payload));
    EXPECT_EQ(ReadStream(dir.File("s"), 4096), c.data);
  }
  EXPECT_EQ(sixteenItems.Payload().size(), 20u);
  EXPECT_EQ(runItems.Payload().size(), 1255u);
}

TEST(LzssPayload, WholeFileOfThreeLetters) {
  TempDir dir;
  EXPECT_EQ(ToHex(WriteStream(dir.File("abc"), ToBytes("abc"))),
            ToHex(Hex("2A 2A 2B 2B 4C 5A 53 53 03 00 00 00 05 00 00 00 B0 D8 AC 60 00")));
}

// Data repeating with a period of 4079 is coded as matches 4079 positions back, except
// where an item starts at window position 4079: its source would be position 0, never in
// the tree. With a period of 4080 the source has already left the tree.
TEST(LzssPayload, PeriodicDataMatchesFromTheSecondPeriod) {
  TempDir dir;
  for (int nPeriod : {4079, 4080}) {
    SCOPED_TRACE(nPeriod);
    // Item starts move by 17 and 4096 = 17 * 241 - 1: every start residue is met within 17 wraps.
    Bytes data = Repeat(RandomBytes(nPeriod, 7), 20 * 4096 + 100);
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

// The items do not depend on how the data is split over Write calls.
TEST(LzssPayload, SplitWritesGiveTheSamePayload) {
  TempDir dir;
  std::mt19937 rng(11);
  struct Case {
    const char* name;
    Bytes data;
  } cases[] = {
      {"short", ToBytes("abcabcabc")},   {"17 bytes", Equal(17, 'x')},     {"18 bytes", Equal(18, 'x')},
      {"skewed", SkewedBytes(40000, 3)}, {"random", RandomBytes(9000, 4)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes whole = WriteStream(dir.File("whole"), c.data);
    std::vector<std::vector<UINT>> splitSets = {
        {0, 0, 1, 0, 1},                                         // empty calls among tiny ones
        {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1},  // byte by byte over the gathering
        {16, 0, 1},                                              // the 17th byte alone
        {5, 11, 2, 100},
    };
    for (int n = 0; n < 4; ++n) {
      std::vector<UINT> splits;
      for (std::size_t nTotal = 0; nTotal < c.data.size();) {
        UINT nPiece = rng() % 4 == 0 ? 0 : rng() % 600;
        splits.push_back(nPiece);
        nTotal += nPiece;
      }
      splitSets.push_back(splits);
    }
    for (const auto& splits : splitSets) EXPECT_EQ(WriteStream(dir.File("split"), c.data, splits), whole);
  }
}

// Pieces of any size read the same bytes as one large Read; never more than 16 bytes wait.
TEST(LzssRead, PiecesReadTheSameBytes) {
  TempDir dir;
  for (const Bytes& data : {SkewedBytes(70000, 5), Equal(5000, 0), RandomBytes(5000, 6)}) {
    WriteStream(dir.File("s"), data);
    ASSERT_EQ(ReadStream(dir.File("s"), 1 << 20), data);
    for (UINT nPiece : {1u, 2u, 3u, 7u, 16u, 17u, 4096u}) {
      bool bDamaged = true;
      EXPECT_EQ(ReadStream(dir.File("s"), nPiece, &bDamaged), data) << nPiece;
      EXPECT_FALSE(bDamaged) << nPiece;
    }
  }
}

// Longer than the window and than the stream buffer, of several kinds.
TEST(LzssRead, RoundTrips) {
  TempDir dir;
  struct Case {
    const char* name;
    Bytes data;
  } cases[] = {
      {"skewed", SkewedBytes(300000, 8)},
      {"random", RandomBytes(100000, 9)},
      {"zeros", Equal(70000, 0)},
      {"ones", Equal(70000, 0xFF)},
      {"short period", Repeat(ToBytes("0123456789abcdefghijkl"), 50000)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteStream(dir.File("s"), c.data);
    EXPECT_EQ(ReadStream(dir.File("s"), 32768), c.data);
  }
}

TEST(LzssRead, CountsAndTheEndCode) {
  TempDir dir;
  std::string path = dir.File("s");
  Bytes data = SkewedBytes(1000, 10);
  WriteStream(path, data);
  // A second record follows, so bits come after the first one's end code.
  {
    CLzssFile stream;
    ASSERT_TRUE(stream.Open(path.c_str(), kAppend, nullptr));
    Bytes more = SkewedBytes(500, 11);
    stream.Write(more.data(), 500);
    stream.Close();
  }
  CLzssFile stream;
  ASSERT_TRUE(stream.Open(path.c_str(), kRead, nullptr));
  EXPECT_EQ(stream.GetLength(), 1000u);
  std::vector<BYTE> buf(4000);
  DWORD dwPosition = stream.GetPosition();
  EXPECT_EQ(stream.Read(buf.data(), 0), 0u);
  EXPECT_EQ(stream.GetPosition(), dwPosition);
  EXPECT_EQ(stream.m_nMask, 0x80) << "a Read of 0 bytes reads no bits";
  EXPECT_EQ(stream.Read(buf.data(), 1000), 1000u) << "exactly the length, end code unread";
  EXPECT_EQ(Bytes(buf.begin(), buf.begin() + 1000), data);
  EXPECT_EQ(stream.Read(buf.data(), 4000), 0u) << "the end code comes next";
  EXPECT_EQ(stream.Read(buf.data(), 4000), 0u) << "nothing is decoded past the end code";
  EXPECT_FALSE(stream.IsDamaged());

  ASSERT_TRUE(stream.FindFileInArchive(1));
  stream.Close();
  ASSERT_TRUE(stream.Open(path.c_str(), kRead, nullptr));
  EXPECT_EQ(stream.Read(buf.data(), 4000), 1000u) << "more than remain: the bytes before the end code";
  EXPECT_FALSE(stream.IsDamaged());
}

TEST(LzssStream, OperationsOutOfTheirMode) {
  TempDir dir;
  std::string path = dir.File("s");
  CLzssFile stream;
  BYTE buf[8] = {'a', 'b', 'c'};
  EXPECT_EQ(stream.Read(buf, 8), 0u) << "never opened";
  stream.Write(buf, 3);
  stream.Close();
  EXPECT_FALSE(FileExists(path));

  WriteStream(path, ToBytes("abc"));
  ASSERT_TRUE(stream.Open(path.c_str(), kRead, nullptr));
  stream.Write(buf, 3);
  EXPECT_EQ(stream.GetLength(), 3u);
  stream.Close();
  stream.Close();
  EXPECT_EQ(stream.m_pOverflow, nullptr);
  EXPECT_EQ(ToHex(ReadWholeFile(path)), ToHex(StreamHeader("**++LZSS", 3, 5)) + " B0 D8 AC 60 00");

  // One object serves one stream after another.
  ASSERT_TRUE(stream.Open(path.c_str(), kCreate, nullptr));
  stream.Write(buf, 1);
  stream.Close();
  EXPECT_EQ(PayloadOf(ReadWholeFile(path)), Hex("B0 80 00"));
}

// A stream destroyed while open for writing keeps zero lengths and gets no end code.
TEST(LzssStream, DestroyedWhileWriting) {
  TempDir dir;
  std::string path = dir.File("s");
  {
    CLzssFile stream;
    ASSERT_TRUE(stream.Open(path.c_str(), kCreate, nullptr));
    Bytes data = Equal(10, 'a');
    stream.Write(data.data(), 10);
  }
  EXPECT_EQ(ReadWholeFile(path), StreamHeader("**++LZSS", 0, 0)) << "fewer than 17 bytes: nothing coded yet";
}

// Matches from never-written positions, wrapping 4095 to 0 and running into the bytes they
// produce; a length of 17 read one byte at a time leaves 16 waiting.
TEST(LzssRead, MatchesWrapAndOverlap) {
  TempDir dir;
  std::string path = dir.File("s");
  Bytes payload = ItemPacker().Literal('x').Match(4090, 17).End().Payload();
  Bytes file = StreamHeader("**++LZSS", 18, static_cast<std::uint32_t>(payload.size()));
  file.insert(file.end(), payload.begin(), payload.end());
  WriteWholeFile(path, file);
  Bytes expected = ToBytes("x");
  for (char c : std::string("0000000x0000000x0")) expected.push_back(c == 'x' ? 'x' : 0);

  CLzssFile stream;
  ASSERT_TRUE(stream.Open(path.c_str(), kRead, nullptr));
  BYTE buf[32];
  ASSERT_EQ(stream.Read(buf, 2), 2u);
  EXPECT_EQ(stream.m_nOverflowCount, 16);
  ASSERT_EQ(stream.Read(buf + 2, 30), 16u);
  EXPECT_EQ(Bytes(buf, buf + 18), expected);
  EXPECT_FALSE(stream.IsDamaged());
}

// A payload cut anywhere stops the Read with a short count and reports damage: what comes
// back is a prefix of the data, never filler made of the 1 bits past the end.
TEST(LzssDamage, CutStreams) {
  TempDir dir;
  std::string path = dir.File("s");
  Bytes data = SkewedBytes(600, 12);
  Bytes file = WriteStream(path, data);
  for (std::size_t nCut = 16; nCut < file.size(); ++nCut) {
    WriteWholeFile(path, Bytes(file.begin(), file.begin() + nCut));
    for (UINT nPiece : {1u, 7u, 4096u}) {
      bool bDamaged = false;
      Bytes got = ReadStream(path, nPiece, &bDamaged);
      EXPECT_TRUE(bDamaged) << nCut << "/" << nPiece;
      ASSERT_LE(got.size(), data.size()) << nCut;
      EXPECT_TRUE(std::equal(got.begin(), got.end(), data.begin())) << nCut << "/" << nPiece;
    }
  }
  // A header cut short.
  WriteWholeFile(path, Bytes(file.begin(), file.begin() + 12));
  bool bDamaged = false;
  EXPECT_TRUE(ReadStream(path, 4096, &bDamaged).empty());
  EXPECT_TRUE(bDamaged);
}

// Corrupted payloads decode within the caller's buffer and are reported: with an item's
// flag inverted the decoder loses step and runs to the end of the data, or meets an end code
// after the wrong count.
TEST(LzssDamage, CorruptedStreams) {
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
    ASSERT_TRUE(stream.Open(path.c_str(), kRead, nullptr));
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
TEST(LzssPayload, FingerprintsOfLargerInputs) {
  struct Case {
    const char* name;
    Bytes data;
    std::uint64_t nPayloadHash;
  } cases[] = {
      {"skewed", SkewedBytes(1000000, 3), 0xf639fb0fd1df016au},
      {"three letters", LetterBytes(1000000, 3), 0xab3c8ad725f740bfu},
      {"records", RecordBytes(1 << 20, 22), 0xe6b97bbea70a3cd1u},
      {"random", RandomBytes(200000, 23), 0x434f8e4429b09d37u},
      {"period 4095", Repeat(SkewedBytes(4095, 24), 100000), 0x04ac3bbf52f1979bu},
      {"period 4096", Repeat(RandomBytes(4096, 25), 100000), 0xb62d0ef720f7c99eu},
      {"period 4097", Repeat(RecordBytes(4097, 26), 100000), 0x36a5fc19e93e5076u},
      {"runs", Repeat(Hex("00 00 00 00 00 00 00 00 00 00 01 00 00 00 00 00 00 00 00 00 00 00 02"), 300000),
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

// The end code must come after exactly the uncompressed length of the length pair.
TEST(LzssDamage, EndCodeAfterAnotherCount) {
  TempDir dir;
  std::string path = dir.File("s");
  Bytes abc = Hex("B0 D8 AC 60 00");  // three literals and the end code
  struct Case {
    std::uint32_t nLength;
    bool bDamaged;
  } cases[] = {{3, false}, {2, true}, {5, true}, {0, true}};
  for (const auto& c : cases) {
    Bytes file = StreamHeader("**++LZSS", c.nLength, 5);
    file.insert(file.end(), abc.begin(), abc.end());
    WriteWholeFile(path, file);
    bool bDamaged = !c.bDamaged;
    EXPECT_EQ(ReadStream(path, 1, &bDamaged), ToBytes("abc")) << c.nLength;
    EXPECT_EQ(bDamaged, c.bDamaged) << c.nLength;
  }
}
