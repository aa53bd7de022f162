// LzwFileTest.cpp - the LZW stream: exact payloads, the bump and flush points of long data,
// split and piecewise invariance, and damaged or cut input.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <utility>
#include <vector>

#include "TestSupport.h"
#include "kelto/KeltoCompress.h"

using namespace kelto_test;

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

std::uint32_t Fixed32At(const Bytes& file, std::size_t offset) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | file[offset + i];
  return v;
}

// Writes data in pieces of the given sizes (the rest in one piece) and returns the file.
Bytes Encode(const TempDir& dir, const Bytes& data, const std::vector<std::size_t>& pieces = {}) {
  std::string path = dir.File("enc.lzw");
  CLzwFile stream;
  EXPECT_TRUE(stream.Open(path.c_str(), 0x1001, nullptr));
  std::size_t pos = 0;
  for (std::size_t n : pieces) {
    n = std::min(n, data.size() - pos);
    stream.Write(const_cast<std::uint8_t*>(data.data()) + pos, static_cast<UINT>(n));
    pos += n;
  }
  if (pos < data.size())
    stream.Write(const_cast<std::uint8_t*>(data.data()) + pos, static_cast<UINT>(data.size() - pos));
  stream.Close();
  return ReadWholeFile(path);
}

struct Decoded {
  Bytes data;
  bool damaged;
};

// Reads the stream file in pieces of nPiece bytes until a piece comes back short.
Decoded Decode(const TempDir& dir, const Bytes& file, UINT nPiece = 1u << 20, UINT nLimit = 1u << 26) {
  std::string path = dir.File("dec.lzw");
  WriteWholeFile(path, file);
  CLzwFile stream;
  EXPECT_TRUE(stream.Open(path.c_str(), 0, nullptr));
  Decoded out;
  std::vector<std::uint8_t> piece(nPiece);
  while (out.data.size() < nLimit) {
    UINT n = stream.Read(piece.data(), nPiece);
    EXPECT_LE(n, nPiece);
    out.data.insert(out.data.end(), piece.begin(), piece.begin() + n);
    if (n < nPiece) break;
  }
  out.damaged = stream.IsDamaged();
  stream.Close();
  return out;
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

// The exact payloads and length pairs of short inputs.
TEST(LzwFile, ShortPayloads) {
  struct Row {
    const char* data;
    const char* payload;
  } rows[] = {
      {"", "80 00"},
      {"A", "20 C0 00"},
      {"abc", "30 98 8C 70 00"},
      {"aaa", "30 C0 E0 00"},  // the second code is the one defined at that very step
  };
  TempDir dir;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.data);
    Bytes data = ToBytes(row.data);
    Bytes file = Encode(dir, data);
    ASSERT_GE(file.size(), 16u);
    EXPECT_EQ(ToHex(Bytes(file.begin(), file.begin() + 8)), ToHex(ToBytes("**++LZW ")));
    EXPECT_EQ(ToHex(PayloadOf(file)), ToHex(Hex(row.payload)));
    EXPECT_EQ(Fixed32At(file, 8), data.size());
    EXPECT_EQ(Fixed32At(file, 12), Hex(row.payload).size());
    Decoded back = Decode(dir, file);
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

// The payload does not depend on how the data is divided among Write calls.
TEST(LzwFile, SplitInvariance) {
  Bytes data = SkewedBytes(120000, 3);
  Bytes rnd = RandomBytes(90000, 4);
  data.insert(data.end(), rnd.begin(), rnd.end());
  TempDir dir;
  Bytes whole = Encode(dir, data);
  std::mt19937 gen(11);
  std::vector<std::vector<std::size_t>> splits = {
      {0},
      {0, 0, 1, 0, 1, 2},
      {1, 1, 1, 0, 5000, 0, 0},
  };
  std::vector<std::size_t> random = {0};
  for (std::size_t total = 0; total < data.size();) {
    std::size_t n = gen() % 3 == 0 ? 0 : gen() % 700;
    random.push_back(n);
    total += n;
  }
  splits.push_back(random);
  for (const auto& split : splits) {
    SCOPED_TRACE(split.size());
    EXPECT_TRUE(Encode(dir, data, split) == whole);
  }
}

// Reading in small pieces gives the bytes of one large Read, also when a piece ends in the
// middle of a decoded string or right after the first byte of a dictionary.
TEST(LzwFile, PiecewiseReads) {
  Bytes data = SkewedBytes(150000, 5);
  Bytes zeros = Repeat(0, 30000);
  data.insert(data.end(), zeros.begin(), zeros.end());
  Bytes rnd = RandomBytes(80000, 6);  // through a flush
  data.insert(data.end(), rnd.begin(), rnd.end());
  TempDir dir;
  Bytes file = Encode(dir, data);
  for (UINT piece : {1u, 2u, 3u, 7u}) {
    SCOPED_TRACE(piece);
    Decoded back = Decode(dir, file, piece);
    EXPECT_FALSE(back.damaged);
    EXPECT_TRUE(back.data == data);
  }
  // Pieces of random sizes: strings start in one Read and are copied from it in the next.
  WriteWholeFile(dir.File("p"), file);
  CLzwFile stream;
  ASSERT_TRUE(stream.Open(dir.File("p").c_str(), 0, nullptr));
  std::mt19937 gen(3);
  Bytes back;
  for (;;) {
    UINT piece = gen() % 4 == 0 ? 1 + gen() % 4 : 1 + gen() % 5000;
    Bytes buf(piece);
    UINT n = stream.Read(buf.data(), piece);
    back.insert(back.end(), buf.begin(), buf.begin() + n);
    if (n < piece) break;
  }
  EXPECT_FALSE(stream.IsDamaged());
  EXPECT_TRUE(back == data);
}

// Between Write calls the dictionary blocks hold the writer's hash table: every code
// assigned since the last reset sits in the slot that FindChildNode finds for it.
TEST(LzwFile, DictionaryBlocksHoldTheTable) {
  TempDir dir;
  Bytes data = SkewedBytes(100000, 21);
  Bytes rnd = RandomBytes(60000, 22);  // through a flush
  data.insert(data.end(), rnd.begin(), rnd.end());
  CLzwFile stream;
  ASSERT_TRUE(stream.Open(dir.File("t").c_str(), 0x1001, nullptr));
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

// A Read of 0 bytes consumes nothing; a Read past the end returns what precedes the end
// code, and Reads after it deliver nothing.
TEST(LzwFile, ReadCountsAtTheEdges) {
  TempDir dir;
  Bytes data = ToBytes("abcabcabcabcabcabc");
  WriteWholeFile(dir.File("s"), Encode(dir, data));
  CLzwFile stream;
  ASSERT_TRUE(stream.Open(dir.File("s").c_str(), 0, nullptr));
  EXPECT_EQ(stream.GetLength(), data.size());
  Bytes buf(100, 0xEE);
  EXPECT_EQ(stream.Read(buf.data(), 0), 0u);
  EXPECT_EQ(stream.Read(buf.data(), 1), 1u);
  EXPECT_EQ(stream.Read(buf.data(), 0), 0u);
  EXPECT_EQ(stream.Read(buf.data() + 1, 100 - 1), data.size() - 1);
  EXPECT_EQ(Bytes(buf.begin(), buf.begin() + data.size()), data);
  EXPECT_EQ(buf[data.size()], 0xEE) << "nothing stored past the data";
  EXPECT_EQ(stream.Read(buf.data(), 10), 0u);
  EXPECT_FALSE(stream.IsDamaged());
  stream.Close();
}

// One object serves several streams in turn; a second Open starts a fresh dictionary.
TEST(LzwFile, ObjectServesStreamsInTurn) {
  TempDir dir;
  Bytes a = SkewedBytes(50000, 1), b = RandomBytes(40000, 2);
  CLzwFile stream;
  for (const auto* data : {&a, &b}) {
    ASSERT_TRUE(stream.Open(dir.File("x").c_str(), 0x1001, nullptr));
    stream.Write(const_cast<std::uint8_t*>(data->data()), static_cast<UINT>(data->size()));
    stream.Close();
    EXPECT_TRUE(ReadWholeFile(dir.File("x")) == Encode(dir, *data));
    ASSERT_TRUE(stream.Open(dir.File("x").c_str(), 0, nullptr));
    Bytes back(data->size() + 1);
    EXPECT_EQ(stream.Read(back.data(), static_cast<UINT>(back.size())), data->size());
    back.pop_back();
    EXPECT_TRUE(back == *data);
    stream.Close();
  }
}

// Streams appended to an LZW stream file are found again by number.
TEST(LzwFile, AppendedStreams) {
  TempDir dir;
  std::string path = dir.File("multi");
  std::vector<Bytes> parts = {ToBytes("first stream"), SkewedBytes(70000, 9), {}};
  for (std::size_t i = 0; i < parts.size(); ++i) {
    CLzwFile stream;
    ASSERT_TRUE(stream.Open(path.c_str(), i == 0 ? 0x1001 : 0x0001, nullptr));
    stream.Write(parts[i].data(), static_cast<UINT>(parts[i].size()));
    stream.Close();
  }
  for (std::size_t i = 0; i < parts.size(); ++i) {
    SCOPED_TRACE(i);
    CLzwFile stream;
    ASSERT_TRUE(stream.Open(path.c_str(), 0, nullptr));
    ASSERT_TRUE(stream.FindFileInArchive(static_cast<int>(i)));
    EXPECT_EQ(stream.GetLength(), parts[i].size());
    Bytes back(parts[i].size() + 1);
    EXPECT_EQ(stream.Read(back.data(), static_cast<UINT>(back.size())), parts[i].size());
    back.pop_back();
    EXPECT_TRUE(back == parts[i]);
    EXPECT_FALSE(stream.IsDamaged());
  }
}

// Operations out of order change nothing; a stream destroyed while writing keeps zero
// lengths and no end code.
TEST(LzwFile, Lifecycle) {
  TempDir dir;
  CLzwFile never;
  never.Close();
  Bytes buf(10);
  EXPECT_EQ(never.Read(buf.data(), 10), 0u);
  never.Write(buf.data(), 10);
  EXPECT_EQ(never.GetLength(), 0u);

  CLzwFile missing;
  EXPECT_FALSE(missing.Open(dir.File("none").c_str(), 0, nullptr));
  missing.Close();
  EXPECT_FALSE(FileExists(dir.File("none")));

  WriteWholeFile(dir.File("r"), Encode(dir, ToBytes("abc")));
  CLzwFile reader;
  ASSERT_TRUE(reader.Open(dir.File("r").c_str(), 0, nullptr));
  reader.Write(buf.data(), 10);
  EXPECT_EQ(reader.GetLength(), 3u);
  reader.Close();
  reader.Close();
  EXPECT_EQ(ReadWholeFile(dir.File("r")), Encode(dir, ToBytes("abc")));

  {
    CLzwFile dropped;
    ASSERT_TRUE(dropped.Open(dir.File("d").c_str(), 0x1001, nullptr));
    dropped.Write(buf.data(), 10);
    EXPECT_EQ(dropped.Read(buf.data(), 10), 0u) << "a writing stream decodes nothing";
  }
  Bytes file = ReadWholeFile(dir.File("d"));
  ASSERT_GE(file.size(), 16u);
  EXPECT_EQ(ToHex(Bytes(file.begin() + 8, file.begin() + 16)), ToHex(Bytes(8, 0)));
  Bytes closed = Encode(dir, buf);
  EXPECT_LT(file.size(), closed.size()) << "no last code, no end code";
}

// Damaged or hand-made payloads: the Read ends early with what came before the damage and
// reports it; nothing beyond the caller's count is stored.
TEST(LzwFile, DamagedPayloads) {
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
  auto bumps = [](int n) {
    std::vector<Code> codes = {{65, 9}};
    for (int i = 0; i < n; ++i) codes.push_back({kBump, 9 + i});
    codes.push_back({66, 9 + n});
    codes.push_back({kEnd, 9 + n});
    return codes;
  };
  struct Row {
    const char* name;
    std::vector<Code> codes;
    std::size_t good;  // bytes before the damage
    bool damaged;
  } rows[] = {
      {"no payload", {}, 0, true},
      {"cut before the end code", {{65, 9}, {66, 9}}, 2, true},
      {"code beyond the next code", {{65, 9}, {300, 9}}, 1, true},
      {"next code as the first code", {{259, 9}}, 0, true},
      {"bump as the first code", {{kBump, 9}, {65, 10}, {kEnd, 10}}, 0, true},
      {"next code first after a flush", {{65, 9}, {kFlush, 9}, {259, 9}}, 1, true},
      {"stale code after a flush", {{65, 9}, {66, 9}, {260, 9}, {kFlush, 9}, {65, 9}, {260, 9}}, 5, true},
      {"next code after a string", {{65, 9}, {259, 9}, {kEnd, 9}}, 3, false},
      {"flush anywhere", {{65, 9}, {kFlush, 9}, {66, 9}, {67, 9}, {kFlush, 9}, {68, 9}, {kEnd, 9}}, 4, false},
      {"flush as the first code", {{65, 9}, {kFlush, 9}, {kFlush, 9}, {66, 9}, {kEnd, 9}}, 1, true},
      {"six bumps", bumps(6), 2, false},
      {"bump at 15 bits", bumps(7), 1, true},
      {"dictionary full, then flush", fullDictionary(kFlush), 32510, false},
      {"dictionary full, no flush", fullDictionary(65), 32509, true},
  };
  TempDir dir;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Bytes payload = PackCodes(row.codes);
    Decoded back = Decode(dir, StreamFile(payload, 1000000), 4096);
    EXPECT_EQ(back.damaged, row.damaged);
    EXPECT_EQ(back.data.size(), row.good);
    for (UINT piece : {1u, 3u}) {
      Decoded small = Decode(dir, StreamFile(payload, 1000000), piece);
      EXPECT_EQ(small.data, back.data) << "piece " << piece;
      EXPECT_EQ(small.damaged, back.damaged) << "piece " << piece;
    }
  }
}

// Every prefix of a stream: what is read is a prefix of the data, and only the whole
// stream reads back undamaged; the 1 bits past the end never come back as data.
TEST(LzwFile, TruncatedStreams) {
  TempDir dir;
  Bytes data = SkewedBytes(3000, 12);
  Bytes ones = Repeat(0xFF, 600);  // the bytes a reader fed 1 bits past the end might make
  data.insert(data.end(), ones.begin(), ones.end());
  Bytes file = Encode(dir, data);
  // From 8 bytes on the file has its magic; a shorter one is no LZW stream file at all.
  for (std::size_t size = 8; size <= file.size(); ++size) {
    SCOPED_TRACE(size);
    Decoded back = Decode(dir, Bytes(file.begin(), file.begin() + size), 997);
    ASSERT_LE(back.data.size(), data.size());
    EXPECT_TRUE(std::equal(back.data.begin(), back.data.end(), data.begin()));
    if (size == file.size()) {
      EXPECT_FALSE(back.damaged);
      EXPECT_EQ(back.data.size(), data.size());
    } else {
      EXPECT_TRUE(back.damaged);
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

// A header cut short counts as damage: nothing is decoded from zero lengths.
TEST(LzwFile, CutHeaderIsDamage) {
  TempDir dir;
  for (std::size_t size : {8u, 12u, 15u}) {
    SCOPED_TRACE(size);
    Bytes file = Encode(dir, ToBytes("abc"));
    file.resize(size);
    Decoded back = Decode(dir, file);
    EXPECT_TRUE(back.damaged);
    EXPECT_TRUE(back.data.empty());
  }
}
