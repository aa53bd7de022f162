// LzssLevelsTest.cpp - the fast and best LZSS encoders: every item keeps the window's rules,
// CLzssFile restores their streams, segments join the same on any thread count, and the best
// parse is never beaten within a block.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "LzssItemCheck.h"
#include "LzssLevels.h"
#include "StreamTestSupport.h"
#include "TestSupport.h"
#include "kelto/KeltoCompress.h"

namespace kelto_test {
using kelto::BitString;
using kelto::LzssLevel;

namespace {

const struct Level {
  const char* name;
  LzssLevel level;
} kLevels[] = {{"fast", LzssLevel::kFast}, {"best", LzssLevel::kBest}};

// One thread: the segments encoded in turn; more: the segmenter that streams use, fed whole.
BitString Encode(LzssLevel level, const Bytes& data, unsigned nThreads = 1,
                 std::size_t nSegmentSize = kelto::kLzssSegmentSize) {
  BitString bits;
  if (nThreads <= 1) {
    kelto::EncodeLzssSegments(level, data.data(), data.size(), &bits, nSegmentSize);
    return bits;
  }
  kelto::LzssSegmenter segmenter(level, nThreads, nSegmentSize);
  const kelto::LzssSegmenter::Sink sink = [&](const BitString& segment) { bits.Append(segment); };
  segmenter.Write(data.data(), data.size(), sink);
  segmenter.Finish(sink);
  return bits;
}

// The items of a whole stream of nLength bytes, checked; empty when they keep every rule.
std::string CheckItems(const BitString& bits, std::uint64_t nLength, kelto::LzssItemCount* pCount = nullptr) {
  const std::vector<BYTE> bytes = bits.Bytes();
  return kelto::CheckLzssItems(bytes.data(), bits.Size(), 0, nLength, false, pCount);
}

// A stream file of the items: header, the items, the end code, zero bits to the byte's end.
Bytes StreamFileOf(BitString items, std::size_t nLength) {
  items.Put(0, 13);
  const Bytes payload = items.Bytes();
  return Concat(StreamHeader("**++LZSS", static_cast<std::uint32_t>(nLength),
                             static_cast<std::uint32_t>(payload.size())),
                payload);
}

// What CLzssFile reads from a stream file: one Read of the uncompressed length, then a Read
// that must find nothing more.
Bytes ReadBack(const std::string& path, const Bytes& file) {
  WriteWholeFile(path, file);
  auto stream = std::make_unique<CLzssFile>();
  EXPECT_TRUE(stream->Open(path.c_str(), kModeRead, nullptr));
  Bytes out(stream->GetLength());
  out.resize(stream->Read(out.data(), static_cast<UINT>(out.size())));
  BYTE more[32];
  EXPECT_EQ(stream->Read(more, sizeof more), 0u);
  EXPECT_FALSE(stream->IsDamaged());
  stream->Close();
  return out;
}

// The payload bits of the stream's own encoder, the end code not counted.
std::uint64_t ClassicItemBits(const std::string& path, const Bytes& data) {
  const Bytes payload = PayloadOf(WriteStreamFile<CLzssFile>(path, data));
  kelto::LzssItemCount count;
  EXPECT_EQ(kelto::CheckLzssItems(payload.data(), 8 * payload.size(), 0, data.size(), true, &count), "");
  return count.nBits;
}

// The fewest item bits for the whole of data as a stream of its own, from the definition: the
// longest valid match at each offset by trying every distance, then the shortest parse.
std::uint64_t OptimalItemBits(const Bytes& data) {
  const std::size_t n = data.size();
  std::vector<std::uint64_t> cost(n + 1, 0);
  std::vector<std::size_t> longest(n, 0);
  for (std::size_t k = 0; k < n; ++k) {
    const std::size_t nLimit = std::min<std::size_t>(17, n - k);
    for (std::size_t d = 1; d <= std::min<std::size_t>(4079, k) && longest[k] < nLimit; ++d) {
      if ((k - d + 1) % 4096 == 0 || data[k - d] != data[k]) continue;  // window position 0
      std::size_t m = 1;
      while (m < nLimit && data[k - d + m] == data[k + m]) ++m;
      longest[k] = std::max(longest[k], m);
    }
  }
  for (std::size_t k = n; k-- > 0;) {
    cost[k] = 9 + cost[k + 1];
    for (std::size_t m = 2; m <= longest[k]; ++m) cost[k] = std::min(cost[k], 17 + cost[k + m]);
  }
  return cost[0];
}

// Random bytes with one long repeat: the 17 bytes at nSource again at nCopy.
Bytes OneRepeat(std::size_t nSource, std::size_t nCopy) {
  Bytes data = RandomBytes(std::max(nSource, nCopy) + 400, 31);
  std::copy(data.begin() + static_cast<std::ptrdiff_t>(nSource),
            data.begin() + static_cast<std::ptrdiff_t>(nSource + 17),
            data.begin() + static_cast<std::ptrdiff_t>(nCopy));
  return data;
}

// Records of "XY" and 6 random bytes, so that one 2-byte prefix starts hundreds of strings, with
// the 17 bytes at 800 (a record's start) copied to the offsets at window position 0.
Bytes RecordsRepeatedAtWindowZero() {
  Bytes data = RandomBytes(8700, 41);
  for (std::size_t i = 0; i + 1 < data.size(); i += 8) {
    data[i] = 'X';
    data[i + 1] = 'Y';
  }
  for (std::ptrdiff_t nCopy : {4095, 8191})
    std::copy(data.begin() + 800, data.begin() + 817, data.begin() + nCopy);
  return data;
}

struct EdgeCase {
  std::string name;
  Bytes data;
  std::uint64_t nMaxLiterals;  // what both levels must not exceed
};

std::vector<EdgeCase> EdgeCases() {
  const std::uint64_t kAny = ~std::uint64_t{0};
  std::vector<EdgeCase> cases = {
      {"empty", {}, 0},
      {"one byte", ToBytes("A"), 1},
      {"17 equal bytes", Bytes(17, 'a'), 1},
      {"18 equal bytes", Bytes(18, 'a'), 1},
      // The zero-filled window before the data holds no source, zeros or not.
      {"zeros from the start", Bytes(100, 0), 1},
      {"abab", ToBytes("abab"), kAny},
      {"run over three window wraps", Bytes(3 * 4096 + 50, 'x'), 1},
      {"run from offset 4090", Concat(Concat(RandomBytes(4090, 3), Bytes(10000, 'y')), RandomBytes(300, 4)),
       kAny},
      // Offset 4095 + 4096 k sits at window position 0: never a source, yet a destination.
      {"only repeat from window position 0", OneRepeat(4095, 4295), kAny},
      {"only repeat from window position 0, second wrap", OneRepeat(8191, 8391), kAny},
      {"only repeat to window position 0", OneRepeat(100, 4095), kAny},
      {"only repeat to window position 0, second wrap", OneRepeat(4200, 8191), kAny},
      {"records repeated to window position 0", RecordsRepeatedAtWindowZero(), kAny},
      {"random over two blocks", RandomBytes(kelto::kLzssBestBlockSize + 5000, 5), kAny},
      {"text-like", SkewedBytes(30000, 6), kAny},
  };
  // Sources up to 4079 back: from the second period on, literals only where the source of a
  // copy would start at window position 0. Beyond that, a period is out of reach.
  for (std::size_t nPeriod : {4079, 4080, 4095, 4096, 4097})
    cases.push_back({"period " + std::to_string(nPeriod), Cycled(RandomBytes(nPeriod, 7), 2 * nPeriod + 100),
                     nPeriod == 4079 ? 4079 + 16 : kAny});
  return cases;
}

}  // namespace

// Put packs most significant bit first; Append joins at every bit offset exactly as the same
// Put calls on one string would.
TEST(LzssBitString, AppendAtEveryOffsetEqualsOnePutSequence) {
  EXPECT_EQ(ToHex([] {
              BitString s;
              s.Put(1, 1);
              s.Put(0xAB, 8);
              s.Put(0x5, 3);
              return s.Bytes();
            }()),
            "D5 D0");
  // A string joined byte-aligned holds whole bytes in no multiple of 4; joined on at an odd
  // offset, they go byte by byte.
  {
    BitString odd, aligned, whole;
    odd.Put(0x5, 3);
    whole.Put(0x5, 3);
    for (std::uint32_t b : {0xA1u, 0xB2u, 0xC3u, 0xD4u, 0xE5u, 0xF6u}) {
      BitString one;
      one.Put(b, 8);
      aligned.Append(one);
      whole.Put(b, 8);
    }
    odd.Append(aligned);
    EXPECT_EQ(ToHex(odd.Bytes()), ToHex(whole.Bytes()));
  }
  std::mt19937 rng(11);
  auto pieces = [&](int nBits) {
    std::vector<std::pair<std::uint32_t, int>> out;
    while (nBits > 0) {
      int n = std::min<int>(nBits, 1 + static_cast<int>(rng() % 32));
      out.push_back({static_cast<std::uint32_t>(rng()), n});
      nBits -= n;
    }
    return out;
  };
  for (int nFirst = 0; nFirst <= 40; ++nFirst) {
    for (int nSecond : {0, 1, 7, 8, 9, 31, 32, 33, 64, 100, 203}) {
      SCOPED_TRACE(std::to_string(nFirst) + " then " + std::to_string(nSecond));
      BitString joined, whole, tail;
      for (auto [code, n] : pieces(nFirst)) {
        joined.Put(code, n);
        whole.Put(code, n);
      }
      for (auto [code, n] : pieces(nSecond)) {
        tail.Put(code, n);
        whole.Put(code, n);
      }
      joined.Append(tail);
      EXPECT_EQ(joined.Size(), static_cast<std::uint64_t>(nFirst + nSecond));
      EXPECT_EQ(ToHex(joined.Bytes()), ToHex(whole.Bytes()));
      // The joined string goes on taking bits where the tail ended.
      joined.Put(0x2D, 6);
      whole.Put(0x2D, 6);
      EXPECT_EQ(ToHex(joined.Bytes()), ToHex(whole.Bytes()));
    }
  }
}

// Both levels on inputs at the window's edges: only valid items, restored by CLzssFile. Within
// one block the best parse is the shortest there is, so no longer than the fast one or the
// stream's own encoder's.
TEST(LzssLevels, EdgeInputsGiveValidItemsThatReadBack) {
  TempDir dir;
  for (const EdgeCase& c : EdgeCases()) {
    const bool bOneBlock = c.data.size() <= kelto::kLzssBestBlockSize;
    const std::uint64_t nClassic = bOneBlock ? ClassicItemBits(dir.File("classic"), c.data) : 0;
    std::uint64_t nFastBits = 0;
    for (const Level& level : kLevels) {
      SCOPED_TRACE(c.name + ", " + level.name);
      const BitString bits = Encode(level.level, c.data);
      kelto::LzssItemCount count;
      ASSERT_EQ(CheckItems(bits, c.data.size(), &count), "");
      EXPECT_LE(count.nLiterals, c.nMaxLiterals);
      EXPECT_EQ(ReadBack(dir.File("s"), StreamFileOf(bits, c.data.size())), c.data);
      if (level.level == LzssLevel::kFast) nFastBits = bits.Size();
      if (level.level == LzssLevel::kBest && bOneBlock) {
        EXPECT_EQ(bits.Size(), OptimalItemBits(c.data));
        EXPECT_LE(bits.Size(), nFastBits);
        EXPECT_LE(bits.Size(), nClassic);
      }
    }
  }
}

// An input coded in two calls, the second primed with history: the window positions follow
// the offset, however short the history and wherever the cut, and bytes offered as history
// from before the stream's first byte are never copied.
TEST(LzssLevels, SecondPartPrimedWithHistoryReadsBack) {
  const Bytes data = Concat(Concat(SkewedBytes(9000, 8), Bytes(5000, 0)), SkewedBytes(9000, 9));
  struct Cut {
    std::size_t nOffset;
    std::size_t nHistory;  // history handed to the second call, junk first where it is longer
  } cuts[] = {{1, 1},       {1, 301},    {17, 17},     {4095, 4095}, {4096, 4096}, {4097, 4096},
              {5000, 4096}, {5000, 100}, {8191, 4096}, {8192, 0},    {9001, 2000}, {100, 400}};
  TempDir dir;
  for (const Level& level : kLevels) {
    for (const Cut& cut : cuts) {
      SCOPED_TRACE(std::string(level.name) + ", cut at " + std::to_string(cut.nOffset) + " with " +
                   std::to_string(cut.nHistory));
      const auto encode = kelto::LzssEncoderOf(level.level);
      BitString bits;
      encode(data.data(), 0, cut.nOffset, 0, &bits);
      // Offered before offset 0: the very bytes that follow the cut, the most tempting source.
      const std::size_t nReal = std::min(cut.nHistory, cut.nOffset);
      Bytes second(data.begin() + static_cast<std::ptrdiff_t>(cut.nOffset),
                   data.begin() + static_cast<std::ptrdiff_t>(cut.nOffset + cut.nHistory - nReal));
      second.insert(second.end(), data.begin() + static_cast<std::ptrdiff_t>(cut.nOffset - nReal),
                    data.end());
      BitString tail;
      encode(second.data(), cut.nHistory, data.size() - cut.nOffset, cut.nOffset, &tail);
      const std::vector<BYTE> tailBytes = tail.Bytes();
      ASSERT_EQ(
          kelto::CheckLzssItems(tailBytes.data(), tail.Size(), cut.nOffset, data.size() - cut.nOffset, false),
          "");
      bits.Append(tail);
      ASSERT_EQ(CheckItems(bits, data.size()), "");
      EXPECT_EQ(ReadBack(dir.File("s"), StreamFileOf(bits, data.size())), data);
    }
  }
}

// History is a source from the first position on: 200 bytes that repeat bytes 4070 back in the
// history go as matches alone.
TEST(LzssLevels, HistoryIsCopiedFromTheFirstPosition) {
  Bytes data = RandomBytes(4096 + 200, 51);
  std::copy(data.begin() + 26, data.begin() + 226, data.begin() + 4096);
  for (const Level& level : kLevels) {
    for (std::uint64_t nOffset : {4096u, 5000u, 1u << 20}) {
      SCOPED_TRACE(std::string(level.name) + " at " + std::to_string(nOffset));
      BitString bits;
      kelto::LzssEncoderOf(level.level)(data.data(), 4096, 200, nOffset, &bits);
      const std::vector<BYTE> bytes = bits.Bytes();
      kelto::LzssItemCount count;
      ASSERT_EQ(kelto::CheckLzssItems(bytes.data(), bits.Size(), nOffset, 200, false, &count), "");
      EXPECT_EQ(count.nLiterals, 0u);
    }
  }
}

// The cut points of the segments depend on the input alone: the same bits for every thread
// count, joined at odd bit offsets, and a stream CLzssFile restores.
TEST(LzssLevels, SegmentsGiveTheSameBitsOnAnyThreadCount) {
  Bytes data = Concat(SkewedBytes(150000, 12), RandomBytes(40000, 13));
  data = Concat(Concat(data, Bytes(20000, 'z')), SkewedBytes(90000, 14));
  TempDir dir;
  for (const Level& level : kLevels) {
    for (std::size_t nSegment :
         {std::size_t{4096}, std::size_t{5000}, std::size_t{65536 + 3}, std::size_t{100000}}) {
      SCOPED_TRACE(std::string(level.name) + ", segments of " + std::to_string(nSegment));
      const BitString one = Encode(level.level, data, 1, nSegment);
      ASSERT_EQ(CheckItems(one, data.size()), "");
      EXPECT_EQ(ReadBack(dir.File("s"), StreamFileOf(one, data.size())), data);
      for (unsigned nThreads : {2u, 3u, 8u}) {
        const BitString many = Encode(level.level, data, nThreads, nSegment);
        EXPECT_EQ(many.Size(), one.Size()) << nThreads << " threads";
        EXPECT_TRUE(many.Bytes() == one.Bytes()) << nThreads << " threads";
      }
      // The joins this case makes: some segment ends inside a byte.
      int nOddJoins = 0;
      for (std::size_t nStart = 0; nStart + nSegment < data.size(); nStart += nSegment) {
        const std::size_t nHistory = std::min<std::size_t>(nStart, 4096);
        BitString part;
        kelto::LzssEncoderOf(level.level)(data.data() + nStart - nHistory, nHistory, nSegment, nStart, &part);
        nOddJoins += part.Size() % 8 != 0;
      }
      EXPECT_GT(nOddJoins, 0);
    }
  }
}

// The default segment size, on more than one segment. Primed with its history, a segment of
// the best level costs nothing: its blocks and the matches within reach are those of one call
// over the whole input. Right after the first cut, the only long matches reach 4070 back.
TEST(LzssLevels, DefaultSegmentsJoinIntoOneStream) {
  const std::size_t nCut = kelto::kLzssSegmentSize;
  Bytes data = Concat(SkewedBytes(nCut - 8000, 21), RandomBytes(308000, 22));
  std::copy(data.begin() + static_cast<std::ptrdiff_t>(nCut - 4070),
            data.begin() + static_cast<std::ptrdiff_t>(nCut - 4070 + 200),
            data.begin() + static_cast<std::ptrdiff_t>(nCut));
  TempDir dir;
  for (const Level& level : kLevels) {
    SCOPED_TRACE(level.name);
    const BitString one = Encode(level.level, data, 1);
    const BitString many = Encode(level.level, data, 4);
    EXPECT_TRUE(one.Bytes() == many.Bytes());
    ASSERT_EQ(CheckItems(many, data.size()), "");
    EXPECT_EQ(ReadBack(dir.File("s"), StreamFileOf(many, data.size())), data);
    if (level.level == LzssLevel::kBest) {
      BitString whole;
      kelto::EncodeLzssBest(data.data(), 0, data.size(), 0, &whole);
      EXPECT_EQ(many.Size(), whole.Size());
    }
  }
}

namespace {

class LzssLevelsCorpus : public testing::TestWithParam<const char*> {};

}  // namespace

// Each corpus file's first 2 MB: both levels restore through CLzssFile; the best stream is no
// larger than the fast one and smaller than the stream's own encoder's, and within its first
// block no valid parse (fast, classic) is shorter.
TEST_P(LzssLevelsCorpus, BothLevelsReadBackAndBestIsSmallest) {
  const std::string path = CorpusDir() + "/" + GetParam();
  if (!std::filesystem::exists(path)) GTEST_SKIP() << "no corpus file " << path << " (set KELTO_CORPUS)";
  Bytes data = ReadWholeFile(path);
  data.resize(std::min<std::size_t>(data.size(), 2000000));
  TempDir dir;
  const std::uint64_t nClassic = ClassicItemBits(dir.File("classic"), data);
  std::uint64_t nBits[2] = {};
  for (const Level& level : kLevels) {
    SCOPED_TRACE(level.name);
    const BitString bits = Encode(level.level, data, 3);
    ASSERT_EQ(CheckItems(bits, data.size()), "");
    EXPECT_EQ(ReadBack(dir.File("s"), StreamFileOf(bits, data.size())), data);
    nBits[level.level == LzssLevel::kBest] = bits.Size();
  }
  EXPECT_LE(nBits[1], nBits[0]);
  EXPECT_LT(nBits[1], nClassic);
  std::cout << GetParam() << ": " << data.size() << " bytes; payload bits classic " << nClassic << ", fast "
            << nBits[0] << ", best " << nBits[1] << "\n";

  const Bytes block(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(
                                                     std::min(data.size(), kelto::kLzssBestBlockSize)));
  const std::uint64_t nBlockBest = Encode(LzssLevel::kBest, block).Size();
  EXPECT_LE(nBlockBest, Encode(LzssLevel::kFast, block).Size());
  EXPECT_LE(nBlockBest, ClassicItemBits(dir.File("classic"), block));
}

INSTANTIATE_TEST_SUITE_P(Files, LzssLevelsCorpus, testing::Values("text", "source", "binary", "compressed"));

}  // namespace kelto_test
