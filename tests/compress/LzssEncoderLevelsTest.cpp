// LzssEncoderLevelsTest.cpp - CLzssFile::SetEncoder: streams written at the fast and best
// levels hold the segments' items whatever the thread count and the Write calls, read back
// through CLzssFile, append, leave the classic encoder alone, and survive a failing disk.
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
#include "ZipTestSupport.h"
#include "kelto/KeltoCompress.h"

namespace kelto_test {

namespace {

constexpr std::size_t kSegment = kelto::kLzssSegmentSize;

const struct Level {
  const char* name;
  int nLevel;
  kelto::LzssLevel level;
} kLevels[] = {{"fast", CLzssFile::levelFast, kelto::LzssLevel::kFast},
               {"best", CLzssFile::levelBest, kelto::LzssLevel::kBest}};

// The payload a level's stream must hold: the segments' items of the whole input, the end
// code, zero bits to the byte's end.
Bytes ExpectedPayload(kelto::LzssLevel level, const Bytes& data) {
  kelto::BitString bits;
  kelto::EncodeLzssSegments(level, data.data(), data.size(), &bits);
  bits.Put(0, 13);
  return bits.Bytes();
}

// Writes data through a stream at nLevel on nThreads threads, in Write calls of the sizes
// given and then the rest; returns the stream file.
Bytes WriteAtLevel(const std::string& path, int nLevel, unsigned nThreads, const Bytes& data,
                   const Pieces& pieces = {}) {
  auto stream = std::make_unique<CLzssFile>();
  stream->SetEncoder(nLevel, nThreads);
  return WriteStreamFile(*stream, path, data, pieces);
}

// The items of a whole stream file checked against the window's rules; empty when kept.
std::string CheckStreamItems(const Bytes& file, std::size_t nLength) {
  const Bytes payload = PayloadOf(file);
  return kelto::CheckLzssItems(payload.data(), 8 * payload.size(), 0, nLength, true);
}

// Write sizes that put 0- and 1-byte calls and calls across the cut on both sides of every
// segment boundary, with random sizes between.
Pieces PiecesAroundCuts(std::size_t nSize, std::uint32_t nSeed) {
  std::mt19937 rng(nSeed);
  Pieces pieces;
  std::size_t nDone = 0;
  auto add = [&](std::size_t n) {
    pieces.push_back(n);
    nDone += n;
  };
  while (nDone < nSize) {
    const std::size_t nToCut = kSegment - nDone % kSegment;
    if (nToCut > 40) {
      add(std::min<std::size_t>(nToCut - 20, 1 + rng() % 300000));
    } else {
      for (int i = 0; i < 30; ++i) add(rng() % 3 == 0 ? 0 : 1);
      add(rng() % 100);
    }
  }
  return pieces;
}

// Three segments and a part: text-like bytes, random bytes across the first cut, a run across
// the second.
Bytes ThreeSegmentsAndAPart() {
  Bytes data = Concat(SkewedBytes(kSegment - 30000, 61), RandomBytes(60000, 62));
  data = Concat(Concat(data, SkewedBytes(kSegment - 40000, 63)), Bytes(70000, 'r'));
  return Concat(data, SkewedBytes(kSegment + 12345, 64));
}

}  // namespace

// The stream is the segments' items of the whole input, byte for byte, for every thread count
// and however the input is split over Write calls: one call, 1-byte and empty calls at the
// cuts, random sizes. Its length pair counts the input and the payload, its items keep the
// window's rules, and CLzssFile reads the input back.
TEST(LzssEncoderLevels, SameStreamForEveryThreadCountAndSplit) {
  const Bytes data = ThreeSegmentsAndAPart();
  std::mt19937 rng2(2), rng4(4);
  const struct Case {
    unsigned nThreads;
    const char* split;
    Pieces pieces;
  } cases[] = {
      {1, "one call", {}},
      {1, "around the cuts", PiecesAroundCuts(data.size(), 1)},
      {2, "random", RandomPieces(rng2, data.size(), 69999, 8)},
      {3, "one call", {}},
      {3, "around the cuts", PiecesAroundCuts(data.size(), 3)},
      {8, "random", RandomPieces(rng4, data.size(), 69999, 8)},
      {8, "one call", {}},
  };
  TempDir dir;
  for (const Level& level : kLevels) {
    const Bytes payload = ExpectedPayload(level.level, data);
    const Bytes expected = Concat(StreamHeader("**++LZSS", static_cast<std::uint32_t>(data.size()),
                                               static_cast<std::uint32_t>(payload.size())),
                                  payload);
    ASSERT_EQ(CheckStreamItems(expected, data.size()), "") << level.name;
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(level.name) + ", " + std::to_string(c.nThreads) + " threads, " + c.split);
      EXPECT_TRUE(WriteAtLevel(dir.File("s"), level.nLevel, c.nThreads, data, c.pieces) == expected);
    }
    const Decoded back = ReadStreamFile<CLzssFile>(dir.File("s"), 100000);
    EXPECT_FALSE(back.damaged) << level.name;
    EXPECT_TRUE(back.data == data) << level.name;
  }
}

// Short streams: nothing, one byte, a segment to the byte, a segment and one byte.
TEST(LzssEncoderLevels, StreamsAtTheSegmentsEdges) {
  const Bytes segment = SkewedBytes(kSegment + 1, 71);
  const struct {
    const char* name;
    Bytes data;
  } cases[] = {
      {"empty", {}},
      {"one byte", ToBytes("A")},
      {"one segment", Bytes(segment.begin(), segment.end() - 1)},
      {"one segment and a byte", segment},
  };
  TempDir dir;
  for (const Level& level : kLevels) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(level.name) + ", " + c.name);
      const Bytes file = WriteAtLevel(dir.File("s"), level.nLevel, 4, c.data);
      EXPECT_TRUE(PayloadOf(file) == ExpectedPayload(level.level, c.data));
      EXPECT_EQ(CheckStreamItems(file, c.data.size()), "");
      const Decoded back = ReadStreamFile<CLzssFile>(dir.File("s"), 70000);
      EXPECT_FALSE(back.damaged);
      EXPECT_TRUE(back.data == c.data);
    }
  }
}

// GetLength counts the bytes handed to Write while the stream is written, its bits still on
// their way; records appended to a file start their window afresh and are found again.
TEST(LzssEncoderLevels, AppendedRecordsAndTheirCounts) {
  TempDir dir;
  const std::string path = dir.File("multi");
  const Bytes first = SkewedBytes(30000, 81);
  const Bytes second = Concat(first, SkewedBytes(kSegment + 5000, 82));  // repeats the first record
  const Bytes third = SkewedBytes(50000, 83);
  WriteStreamFile<CLzssFile>(path, first);
  Bytes expected = ReadWholeFile(path);
  auto stream = std::make_unique<CLzssFile>();
  const struct {
    const Level& level;
    const Bytes& data;
  } appended[] = {{kLevels[0], second}, {kLevels[1], third}};
  for (const auto& record : appended) {
    stream->SetEncoder(record.level.nLevel, 3);
    ASSERT_TRUE(stream->Open(path.c_str(), kModeAppend, nullptr));
    Bytes copy = record.data;
    stream->Write(copy.data(), 1000);
    EXPECT_EQ(stream->GetLength(), 1000u);
    stream->Write(copy.data() + 1000, static_cast<UINT>(copy.size() - 1000));
    EXPECT_EQ(stream->GetLength(), copy.size());
    stream->Close();
    const Bytes payload = ExpectedPayload(record.level.level, record.data);
    expected = Concat(Concat(expected, Le32(static_cast<std::uint32_t>(copy.size()))),
                      Concat(Le32(static_cast<std::uint32_t>(payload.size())), payload));
  }
  EXPECT_TRUE(ReadWholeFile(path) == expected);
  const Bytes* const records[] = {&first, &second, &third};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE("record " + std::to_string(i));
    CLzssFile reader;
    ASSERT_TRUE(reader.Open(path.c_str(), kModeRead, nullptr));
    ASSERT_TRUE(reader.FindFileInArchive(i));
    Bytes out(reader.GetLength());
    out.resize(reader.Read(out.data(), static_cast<UINT>(out.size())));
    EXPECT_FALSE(reader.IsDamaged());
    EXPECT_TRUE(out == *records[i]);
    reader.Close();
  }
}

// The level is taken at Open for writing: a change while a stream is written or read does not
// touch that stream, and a level other than fast and best is the classic encoder.
TEST(LzssEncoderLevels, SetEncoderActsAtTheNextOpenForWriting) {
  TempDir dir;
  const Bytes data = SkewedBytes(20000, 91);
  const Bytes classic = WriteStreamFile<CLzssFile>(dir.File("classic"), data);
  const Bytes fast =
      Concat(StreamHeader("**++LZSS", static_cast<std::uint32_t>(data.size()),
                          static_cast<std::uint32_t>(ExpectedPayload(kelto::LzssLevel::kFast, data).size())),
             ExpectedPayload(kelto::LzssLevel::kFast, data));
  ASSERT_FALSE(classic == fast);

  auto stream = std::make_unique<CLzssFile>();
  Bytes copy = data;
  ASSERT_TRUE(stream->Open(dir.File("s").c_str(), kModeCreate, nullptr));
  stream->Write(copy.data(), 7000);
  stream->SetEncoder(CLzssFile::levelFast, 4);
  stream->Write(copy.data() + 7000, static_cast<UINT>(copy.size() - 7000));
  stream->Close();
  EXPECT_TRUE(ReadWholeFile(dir.File("s")) == classic) << "changed while written";

  // Reading a stream with a level set, in the middle of it too.
  stream->SetEncoder(CLzssFile::levelBest, 2);
  ASSERT_TRUE(stream->Open(dir.File("classic").c_str(), kModeRead, nullptr));
  Bytes out(data.size());
  UINT nGot = stream->Read(out.data(), 5000);
  stream->SetEncoder(CLzssFile::levelFast, 3);
  nGot += stream->Read(out.data() + nGot, static_cast<UINT>(out.size() - nGot));
  EXPECT_EQ(nGot, data.size());
  EXPECT_FALSE(stream->IsDamaged());
  stream->Close();
  EXPECT_TRUE(out == data);
  EXPECT_TRUE(ReadWholeFile(dir.File("classic")) == classic) << "a read stream wrote";

  // The level set last (fast) writes the next stream.
  EXPECT_TRUE(WriteStreamFile(*stream, dir.File("s"), data) == fast);
  for (int nLevel : {int{CLzssFile::levelClassic}, 5, -1, 2}) {
    stream->SetEncoder(nLevel, 4);
    EXPECT_TRUE(WriteStreamFile(*stream, dir.File("s"), data) == classic) << "level " << nLevel;
  }
}

// A disk that refuses the bits on the writer's thread: Write throws, later Writes and the Close
// throw again, the Close closes the file and ends every thread, and the object writes its next
// stream whole. An object destroyed while its segments are encoded waits for them.
TEST(LzssEncoderLevels, FailingDiskLeavesTheStreamClosable) {
  KELTO_POSIX_ONLY("a file size limit (RLIMIT_FSIZE)");
  TempDir dir;
  Bytes data = RandomBytes(5 * kSegment, 101);
  for (const Level& level : kLevels) {
    SCOPED_TRACE(level.name);
    auto stream = std::make_unique<CLzssFile>();
    stream->SetEncoder(level.nLevel, 3);
    {
      FileSizeLimit limit(200000);
      ASSERT_TRUE(stream->Open(dir.File("full").c_str(), kModeCreate, nullptr));
      bool bThrown = false;
      try {
        for (std::size_t nDone = 0; nDone < data.size(); nDone += kSegment / 2)
          stream->Write(data.data() + nDone, static_cast<UINT>(kSegment / 2));
      } catch (const CFileException&) {
        bThrown = true;
      }
      ASSERT_TRUE(bThrown);
      EXPECT_THROW(stream->Write(data.data(), 10), CFileException);
      EXPECT_THROW(stream->Close(), CFileException);
      EXPECT_FALSE(stream->m_bOpen);
      stream->Close();  // closed: nothing more to say
    }
    const Bytes small(data.begin(), data.begin() + 3000);
    EXPECT_TRUE(PayloadOf(WriteStreamFile(*stream, dir.File("s"), small)) ==
                ExpectedPayload(level.level, small));

    ASSERT_TRUE(stream->Open(dir.File("s").c_str(), kModeCreate, nullptr));
    stream->Write(data.data(), static_cast<UINT>(data.size()));
    stream.reset();
  }
}

namespace {

class LzssEncoderLevelsCorpus : public testing::TestWithParam<const char*> {};

}  // namespace

// Each corpus file whole, at both levels: the same stream on one thread and on one per core,
// items that keep the window's rules, and CLzssFile restores the file from it.
TEST_P(LzssEncoderLevelsCorpus, WholeFilesReadBack) {
  const std::string path = CorpusDir() + "/" + GetParam();
  if (!std::filesystem::exists(path)) GTEST_SKIP() << "no corpus file " << path << " (set KELTO_CORPUS)";
  const Bytes data = ReadWholeFile(path);
  TempDir dir;
  for (const Level& level : kLevels) {
    SCOPED_TRACE(level.name);
    const Bytes file = WriteAtLevel(dir.File("s"), level.nLevel, 0, data);
    EXPECT_TRUE(WriteAtLevel(dir.File("one"), level.nLevel, 1, data) == file);
    ASSERT_EQ(CheckStreamItems(file, data.size()), "");
    const Decoded back = ReadStreamFile<CLzssFile>(dir.File("s"), data.size());
    EXPECT_FALSE(back.damaged);
    EXPECT_TRUE(back.data == data);
    std::cout << GetParam() << ", " << level.name << ": " << data.size() << " -> " << file.size() << "\n";
  }
}

INSTANTIATE_TEST_SUITE_P(Files, LzssEncoderLevelsCorpus,
                         testing::Values("text", "source", "binary", "compressed"));

}  // namespace kelto_test
