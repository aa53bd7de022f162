// LzwFileTest.cpp - the LZW stream: exact payloads, the bump and flush points of long data,
// long strings, the writer's table, and damaged payloads. What every stream kind shares is
// in StreamPropertiesTest.cpp.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <utility>
#include <vector>

#include "StreamTestSupport.h"
#include "TestSupport.h"
#include "kelto/KeltoCompress.h"

namespace kelto_test {

namespace {

constexpr std::uint32_t kEnd = 256;
constexpr std::uint32_t kBump = 257;
constexpr std::uint32_t kFlush = 258;

// A code and the width it is sent at.
using Code = std::pair<std::uint32_t, int>;

// Packs codes most significant bit first; the last byte is filled with zero bits.
Bytes PackCodes(const std::vector<Code>& codes) {
  Bytes out;
  std::uint64_t acc = 0;
  int bits = 0;
  for (const auto& [code, width] : codes) {
    acc = (acc << width) | code;
    bits += width;
    while (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>(acc >> bits));
    }
  }
  if (bits) out.push_back(static_cast<std::uint8_t>(acc << (8 - bits)));
  return out;
}

Bytes StreamFile(const Bytes& payload, std::uint32_t length) {
  return Concat(StreamHeader("**++LZW ", length, static_cast<std::uint32_t>(payload.size())), payload);
}

// The stream file that CLzwFile writes for data.
Bytes Encode(const TempDir& dir, const Bytes& data) {
  return WriteStreamFile<CLzwFile>(dir.File("enc.lzw"), data);
}

// Reads the stream file in pieces of nPiece bytes until a piece comes back short.
Decoded Decode(const TempDir& dir, const Bytes& file, UINT nPiece = 1u << 20, UINT nLimit = 1u << 26) {
  WriteWholeFile(dir.File("dec.lzw"), file);
  return ReadStreamFile<CLzwFile>(dir.File("dec.lzw"), nPiece, nLimit);
}

// Walks a payload code by code with the reader's width rules and checks the writer's
// rules: the n-th string code after a reset assigns code 258 + n; the bump follows the
// code that assigns 511, 1023, ... 16383, the flush the one that assigns 0x7FFF, and no
// control code comes anywhere else. Returns the widths seen and the number of flushes.
struct Walk {
  std::vector<int> widths;
  int flushes = 0;
  std::size_t codes = 0;
};

Walk WalkCodes(const Bytes& payload) {
  Walk walk;
  std::size_t bit = 0;
  auto get = [&](int width) {
    std::uint32_t v = 0;
    for (int i = 0; i < width; ++i, ++bit) {
      EXPECT_LT(bit / 8, payload.size()) << "the code stream runs past the payload";
      if (bit / 8 >= payload.size()) return kEnd;
      v = (v << 1) | ((payload[bit / 8] >> (7 - bit % 8)) & 1);
    }
    return v;
  };
  int width = 9;
  std::uint32_t assigned = 258;  // the code the last string code assigned
  bool expectBump = false, expectFlush = false;
  for (;;) {
    std::uint32_t code = get(width);
    ++walk.codes;
    if (code == kEnd) break;
    if (std::find(walk.widths.begin(), walk.widths.end(), width) == walk.widths.end())
      walk.widths.push_back(width);
    if (code == kBump) {
      EXPECT_TRUE(expectBump) << "bump after code " << assigned << " at code #" << walk.codes;
      expectBump = false;
      ++width;
      continue;
    }
    if (code == kFlush) {
      EXPECT_TRUE(expectFlush) << "flush after code " << assigned << " at code #" << walk.codes;
      expectFlush = false;
      ++walk.flushes;
      width = 9;
      assigned = 258;
      continue;
    }
    EXPECT_FALSE(expectBump) << "missing bump after code " << assigned;
    EXPECT_FALSE(expectFlush) << "missing flush after code " << assigned;
    if (expectBump || expectFlush) return walk;
    EXPECT_TRUE(code < 256 || (code > kFlush && code <= assigned)) << "code " << code << " not yet defined";
    ++assigned;
    expectFlush = assigned == 0x7FFF;
    expectBump = !expectFlush && assigned >= 511 && ((assigned + 1) & assigned) == 0;
  }
  // Only zero padding follows the end code.
  EXPECT_EQ((bit + 7) / 8, payload.size());
  if (bit % 8 && bit / 8 < payload.size()) {
    EXPECT_EQ(payload[bit / 8] & (0xFF >> (bit % 8)), 0);
  }
  std::sort(walk.widths.begin(), walk.widths.end());
  return walk;
}

Bytes Repeat(std::uint8_t byte, std::size_t n) { return Bytes(n, byte); }

}  // namespace

// The stream files of short inputs: the golden files.
TEST(LzwFile, ShortInputsAreTheHandWorkedBytes) {
  const struct {
    const char* data;
    const char* file;
  } rows[] = {
      {"", "golden/lzw-empty.lzw"},
      {"A", "golden/lzw-A.lzw"},
      {"abc", "golden/lzw-abc.lzw"},
      {"aaa", "golden/lzw-aaa.lzw"},  // the second code is the one defined at that very step
  };
  TempDir dir;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.file);
    Bytes data = ToBytes(row.data);
    Bytes golden = ReadTestData(row.file);
    EXPECT_EQ(ToHex(Encode(dir, data)), ToHex(golden));
    Decoded back = Decode(dir, golden);
    EXPECT_EQ(back.data, data);
    EXPECT_FALSE(back.damaged);
  }
}

// The 256 byte values assign codes 259 to 513: the bump follows the code sent when 511 is
// assigned, and every later code, the end code included, is 10 bits wide.
TEST(LzwFile, BumpAfterCode511) {
  Bytes data(256);
  for (int i = 0; i < 256; ++i) data[i] = static_cast<std::uint8_t>(i);
  std::vector<Code> codes;
  for (std::uint32_t b = 0; b <= 252; ++b) codes.push_back({b, 9});  // assigns 259 to 511
  codes.push_back({kBump, 9});
  for (std::uint32_t b = 253; b <= 255; ++b) codes.push_back({b, 10});
  codes.push_back({kEnd, 10});
  TempDir dir;
  Bytes file = Encode(dir, data);
  EXPECT_EQ(ToHex(PayloadOf(file)), ToHex(PackCodes(codes)));
  EXPECT_EQ(Decode(dir, file).data, data);
}

// Long data crosses every bump and several flushes; the walk checks each one's place.
TEST(LzwFile, BumpAndFlushPointsOfLongData) {
  struct Row {
    const char* name;
    Bytes data;
    int minFlushes;
  } rows[] = {
      {"random", RandomBytes(200000, 7), 3},
      {"skewed", SkewedBytes(1500000, 8), 1},
      {"zeros", Repeat(0, 1000000), 0},
  };
  TempDir dir;
  for (auto& row : rows) {
    SCOPED_TRACE(row.name);
    Bytes file = Encode(dir, row.data);
    Walk walk = WalkCodes(PayloadOf(file));
    EXPECT_GE(walk.flushes, row.minFlushes);
    if (row.minFlushes > 0) {
      EXPECT_EQ(walk.widths, (std::vector<int>{9, 10, 11, 12, 13, 14, 15}));
    }
    Decoded back = Decode(dir, file);
    EXPECT_FALSE(back.damaged);
    EXPECT_EQ(back.data.size(), row.data.size());
    EXPECT_TRUE(back.data == row.data);
  }
}

// A million zero bytes: strings grow by one byte per code, past a thousand bytes.
TEST(LzwFile, MillionZerosDecodeLongStrings) {
  TempDir dir;
  Bytes data = Repeat(0, 1000000);
  Bytes file = Encode(dir, data);
  // n codes cover n(n+1)/2 bytes: about 1414 codes of up to 1414 bytes each.
  EXPECT_LT(PayloadOf(file).size(), 2000u * 2);
  Walk walk = WalkCodes(PayloadOf(file));
  EXPECT_GT(walk.codes, 1400u);
  EXPECT_LT(walk.codes, 1430u);
  for (UINT piece : {7u, 1000u, 2000u}) {
    SCOPED_TRACE(piece);
    Decoded back = Decode(dir, file, piece);
    EXPECT_TRUE(back.data == data);
  }
}

// Between Write calls the dictionary blocks hold the writer's hash table: every code
// assigned since the last reset sits in the slot that FindChildNode finds for it.
TEST(LzwFile, DictionaryBlocksHoldTheTable) {
  TempDir dir;
  Bytes data = SkewedBytes(100000, 21);
  Bytes rnd = RandomBytes(60000, 22);  // through a flush
  data.insert(data.end(), rnd.begin(), rnd.end());
  CLzwFile stream;
  ASSERT_TRUE(stream.Open(dir.File("t").c_str(), kModeCreate, nullptr));
  std::size_t pos = 0;
  for (std::size_t piece : {1u, 2u, 5000u, 60000u, 100000u}) {
    piece = std::min(piece, data.size() - pos);
    stream.Write(data.data() + pos, static_cast<UINT>(piece));
    pos += piece;
    std::vector<bool> seen(0x8000);
    std::uint32_t used = 0;
    for (std::uint32_t slot = 0; slot < 35023; ++slot) {
      // Copies: the packed fields cannot be bound to references.
      const LzwEntry& entry = stream.m_pDictionary[slot / 256][slot % 256];
      const std::int32_t code = entry.nCodeValue;
      const std::uint32_t parent = entry.nParentCode;
      const int character = entry.chCharacter;
      if (code == -1) continue;
      ++used;
      ASSERT_GE(code, 259);
      ASSERT_LT(static_cast<std::uint32_t>(code), stream.m_nNextCode);
      EXPECT_FALSE(seen[code]) << "code " << code << " twice";
      seen[code] = true;
      EXPECT_EQ(stream.FindChildNode(static_cast<int>(parent), character), slot);
    }
    EXPECT_EQ(used, stream.m_nNextCode - 259) << "after " << pos << " bytes";
  }
  stream.Close();
}

// Damaged or hand-made payloads: the Read ends early with what came before the damage and
// reports it; nothing beyond the caller's count is stored. The files of tests/data/bad/ hold
// the codes shown (value/width; end 256, bump 257, flush 258) and claim a length of 1000000,
// which each row sets to the bytes before the damage: only the codes can be at fault.
TEST(LzwFile, DamagedPayloadsEndTheReadEarlyAndReportIt) {
  // Codes 'A' (65), then string codes with the writer's bumps until the reader's next code
  // is 0x7FFF; what follows decides the row.
  auto fullDictionary = [](std::uint32_t next) {
    std::vector<Code> codes;
    int width = 9;
    for (std::uint32_t assigned = 259; assigned <= 0x7FFF; ++assigned) {
      codes.push_back({65, width});
      if (assigned != 0x7FFF && assigned >= 511 && ((assigned + 1) & assigned) == 0)
        codes.push_back({kBump, width++});
    }
    codes.push_back({next, 15});
    if (next == kFlush) codes.push_back({66, 9}), codes.push_back({kEnd, 9});
    return codes;
  };
  struct Row {
    const char* name;
    Bytes file;
    std::size_t good;  // bytes before the damage
    bool damaged;
  } rows[] = {
      {"no payload", ReadTestData("bad/lzw-no-payload.lzw"), 0, true},
      // 65/9 66/9
      {"cut before the end code", ReadTestData("bad/lzw-cut-before-end-code.lzw"), 2, true},
      // 65/9 300/9
      {"code beyond the next code", ReadTestData("bad/lzw-code-beyond-next.lzw"), 1, true},
      // 259/9
      {"next code as the first code", ReadTestData("bad/lzw-next-code-as-first-code.lzw"), 0, true},
      // 257/9 65/10 256/10
      {"bump as the first code", ReadTestData("bad/lzw-bump-as-first-code.lzw"), 0, true},
      // 65/9 258/9 259/9
      {"next code first after a flush", ReadTestData("bad/lzw-next-code-first-after-flush.lzw"), 1, true},
      // 65/9 66/9 260/9 258/9 65/9 260/9
      {"stale code after a flush", ReadTestData("bad/lzw-stale-code-after-flush.lzw"), 5, true},
      // 65/9 259/9 256/9
      {"next code after a string", ReadTestData("bad/lzw-next-code-after-string.lzw"), 3, false},
      // 65/9 258/9 66/9 67/9 258/9 68/9 256/9
      {"flush anywhere", ReadTestData("bad/lzw-flush-anywhere.lzw"), 4, false},
      // 65/9 258/9 258/9 66/9 256/9
      {"flush as the first code", ReadTestData("bad/lzw-flush-as-first-code.lzw"), 1, true},
      // 65/9, 257 at 9 to 14, 66/15 256/15
      {"six bumps", ReadTestData("bad/lzw-six-bumps.lzw"), 2, false},
      // 65/9, 257 at 9 to 15, 66/16 256/16
      {"bump at 15 bits", ReadTestData("bad/lzw-bump-at-15-bits.lzw"), 1, true},
      {"dictionary full, then flush", StreamFile(PackCodes(fullDictionary(kFlush)), 1000000), 32510, false},
      {"dictionary full, no flush", StreamFile(PackCodes(fullDictionary(65)), 1000000), 32509, true},
  };
  TempDir dir;
  for (auto& row : rows) {
    SCOPED_TRACE(row.name);
    for (int i = 0; i < 4; ++i) row.file[8 + i] = static_cast<std::uint8_t>(row.good >> (8 * i));
    Decoded back = Decode(dir, row.file, 4096);
    EXPECT_EQ(back.damaged, row.damaged);
    EXPECT_EQ(back.data.size(), row.good);
    for (UINT piece : {1u, 3u}) {
      Decoded small = Decode(dir, row.file, piece);
      EXPECT_EQ(small.data, back.data) << "piece " << piece;
      EXPECT_EQ(small.damaged, back.damaged) << "piece " << piece;
    }
  }
}

// Random payloads and flipped bytes: any result is allowed, as long as every Read stays
// within its count and ends (the sanitizer build checks the memory).
TEST(LzwFile, RandomAndFlippedPayloadsAreSafe) {
  TempDir dir;
  for (std::uint32_t seed = 0; seed < 40; ++seed) {
    Bytes payload = RandomBytes(200 + seed * 97, seed);
    Decoded back = Decode(dir, StreamFile(payload, 0xFFFFFFFF), 1 + seed % 5, 1u << 22);
    EXPECT_LE(back.data.size(), (1u << 22) + 5);
  }
  Bytes file = Encode(dir, SkewedBytes(40000, 13));
  std::mt19937 gen(5);
  for (int round = 0; round < 40; ++round) {
    Bytes bad = file;
    for (int k = 0; k < 3; ++k)
      bad[16 + gen() % (bad.size() - 16)] ^= static_cast<std::uint8_t>(1 + gen() % 255);
    Decoded back = Decode(dir, bad, 4096, 1u << 22);
    EXPECT_LE(back.data.size(), (1u << 22) + 4096);
  }
}

// A closed stream holds no dictionary: Close gives the blocks back, in both directions, and
// the next Open takes them again.
TEST(LzwFile, CloseReleasesTheDictionary) {
  TempDir dir;
  const Bytes data = SkewedBytes(100000, 6);
  CLzwFile stream;
  const auto HoldsNoBlock = [&stream] {
    for (const LzwEntry* pBlock : stream.m_pDictionary)
      if (pBlock != nullptr) return false;
    return stream.m_bStorageAllocated == FALSE;
  };
  for (UINT nMode : {kModeCreate, kModeRead}) {
    ASSERT_TRUE(stream.Open(dir.File("s").c_str(), nMode));
    EXPECT_FALSE(HoldsNoBlock());
    if (nMode == kModeCreate) {
      stream.Write(data.data(), static_cast<UINT>(data.size()));
    } else {
      EXPECT_EQ(ReadInPieces(stream, [] { return std::size_t{4096}; }), data);
    }
    stream.Close();
    EXPECT_TRUE(HoldsNoBlock()) << nMode;
  }
}

}  // namespace kelto_test
