// BufferTest.cpp - EncodeBuffer and DecodeBuffer: bytes other than those the stream classes
// write to a file, a bound a stream outgrows, damage that decodes as whole, a caller's buffer
// written past its room, a file or descriptor touched on the way.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "StreamTestSupport.h"
#include "TestSupport.h"
#include "kelto/Buffer.h"
#include "kelto/KeltoCompress.h"
#include "kelto/platform/Faults.h"

namespace kelto_test {
namespace {

using kelto::Codec;
using kelto::Level;

struct CodecLevel {
  const char* name;
  Codec codec;
  Level level;
};

void PrintTo(const CodecLevel& c, std::ostream* os) { *os << c.name; }

const CodecLevel kCodecLevels[] = {
    {"Huffman", Codec::huffman, Level::classic}, {"Lzss", Codec::lzss, Level::classic},
    {"LzssFast", Codec::lzss, Level::fast},      {"LzssBest", Codec::lzss, Level::best},
    {"Lzw", Codec::lzw, Level::classic},         {"None", Codec::none, Level::classic},
};

// Inputs at the edges: empty, one and two bytes, runs across the 4096-byte window and the
// 32000-byte buffer, skewed and random data, and more than one LZW dictionary.
std::vector<Bytes> Inputs() {
  return {Bytes(),
          ToBytes("a"),
          ToBytes("ab"),
          Bytes(4097, 'x'),
          SkewedBytes(32001, 7),
          RandomBytes(70000, 3),
          SkewedBytes(300000, 11)};
}

// The stream file the class writes to a file for data at the level.
Bytes WrittenByTheClass(const CodecLevel& c, const std::string& path, const Bytes& data) {
  std::unique_ptr<CCompressedFile> stream(CCompressedFile::MakeNewFile(nullptr, kelto::TypeIndexOf(c.codec)));
  if (auto* pLzss = dynamic_cast<CLzssFile*>(stream.get())) pLzss->SetEncoder(kelto::LevelNumberOf(c.level));
  return WriteStreamFile(*stream, path, data);
}

class Buffers : public ::testing::TestWithParam<CodecLevel> {
 protected:
  TempDir m_dir;
};

TEST_P(Buffers, EncodeWritesTheClassesBytesAndDecodeGivesTheDataBack) {
  const CodecLevel& c = GetParam();
  for (const Bytes& data : Inputs()) {
    SCOPED_TRACE(data.size());
    const Bytes encoded = kelto::EncodeBuffer(c.codec, data.data(), data.size(), c.level);
    EXPECT_EQ(encoded, WrittenByTheClass(c, m_dir.File("f"), data));
    EXPECT_LE(encoded.size(), kelto::EncodedSizeBound(c.codec, data.size()));
    EXPECT_EQ(kelto::DecodedSize(encoded.data(), encoded.size()), data.size());
    EXPECT_EQ(kelto::DecodeBuffer(encoded.data(), encoded.size()), data);

    // The caller's buffers: exactly the room needed is enough, one byte less is refused.
    Bytes room(encoded.size());
    EXPECT_EQ(kelto::EncodeBuffer(c.codec, data.data(), data.size(), room.data(), room.size(), c.level),
              encoded.size());
    EXPECT_EQ(room, encoded);
    if (!encoded.empty()) {
      EXPECT_THROW(
          kelto::EncodeBuffer(c.codec, data.data(), data.size(), room.data(), room.size() - 1, c.level),
          std::length_error);
    }
    Bytes back(data.size() + 1, 0xEE);
    EXPECT_EQ(kelto::DecodeBuffer(encoded.data(), encoded.size(), back.data(), data.size()), data.size());
    EXPECT_EQ(Bytes(back.begin(), back.end() - 1), data);
    EXPECT_EQ(back.back(), 0xEE) << "nothing past the room given";
    if (!data.empty()) {
      EXPECT_THROW(kelto::DecodeBuffer(encoded.data(), encoded.size(), back.data(), data.size() - 1),
                   std::length_error);
    }
  }
}

// A stream cut anywhere after its magic is damage: DamagedStream, at the cut, with no more
// bytes than the data up to it.
TEST_P(Buffers, CutStreamThrowsDamagedStreamAtTheCut) {
  const CodecLevel& c = GetParam();
  if (c.codec == Codec::none) GTEST_SKIP() << "raw bytes have no end to miss";
  const Bytes data = SkewedBytes(5000, 5);
  const Bytes encoded = kelto::EncodeBuffer(c.codec, data.data(), data.size(), c.level);
  for (std::size_t nCut = kelto::kStreamMagicSize; nCut < encoded.size(); ++nCut) {
    SCOPED_TRACE(nCut);
    try {
      (void)kelto::DecodeBuffer(encoded.data(), nCut);
      ADD_FAILURE() << "a cut stream decoded as whole";
    } catch (const kelto::DamagedStream& e) {
      EXPECT_EQ(e.GetOffset(), nCut);
      ASSERT_LE(e.GetDelivered(), data.size());
      EXPECT_NE(std::string(e.what()).find("damaged"), std::string::npos);
    }
  }
  // A stream that records one byte more than it holds, or one byte less.
  for (int nDelta : {+1, -1}) {
    Bytes wrong = encoded;
    kelto::StoreLE32(wrong.data() + kelto::kStreamMagicSize,
                     static_cast<std::uint32_t>(data.size() + nDelta));
    EXPECT_THROW((void)kelto::DecodeBuffer(wrong.data(), wrong.size()), kelto::DamagedStream) << nDelta;
  }
}

// The buffers run on memory: no open, read, write, stat or close of any descriptor.
TEST_P(Buffers, TouchNoDescriptor) {
  const CodecLevel& c = GetParam();
  const Bytes data = SkewedBytes(100000, 9);
  kelto::FaultPlan counting = {};
  kelto::SetFaultPlan(&counting);
  const Bytes encoded = kelto::EncodeBuffer(c.codec, data.data(), data.size(), c.level);
  const Bytes back = kelto::DecodeBuffer(encoded.data(), encoded.size());
  for (kelto::FaultPlan::Op op : {kelto::FaultPlan::kOpen, kelto::FaultPlan::kWrite, kelto::FaultPlan::kStat,
                                  kelto::FaultPlan::kClose, kelto::FaultPlan::kFsync})
    EXPECT_EQ(kelto::FaultCount(op), 0) << op;
  kelto::SetFaultPlan(nullptr);
  EXPECT_EQ(back, data);
}

INSTANTIATE_TEST_SUITE_P(CodecsAndLevels, Buffers, ::testing::ValuesIn(kCodecLevels),
                         [](const ::testing::TestParamInfo<CodecLevel>& info) { return info.param.name; });

// The bound holds for the inputs that cost each codec most: incompressible bytes, every byte
// value once, and skews that make the deepest Huffman codes.
TEST(EncodedSizeBound, HoldsForTheCostliestInputs) {
  std::vector<Bytes> inputs = {RandomBytes(200000, 1), RandomBytes(1, 2), Bytes()};
  Bytes everyValue;
  for (int i = 0; i < 256; ++i) everyValue.push_back(static_cast<BYTE>(i));
  inputs.push_back(everyValue);
  // Byte values in Fibonacci proportions, rarest first: the tree grows as deep as weights allow.
  Bytes fibonacci;
  std::uint64_t a = 1, b = 1;
  for (int nValue = 0; nValue < 22; ++nValue) {
    for (std::uint64_t i = 0; i < a; ++i) fibonacci.push_back(static_cast<BYTE>(nValue));
    const std::uint64_t next = a + b;
    a = b;
    b = next;
  }
  inputs.push_back(fibonacci);
  inputs.push_back(Cycled(fibonacci, 200000));
  for (const CodecLevel& c : kCodecLevels) {
    for (const Bytes& data : inputs) {
      const Bytes encoded = kelto::EncodeBuffer(c.codec, data.data(), data.size(), c.level);
      EXPECT_LE(encoded.size(), kelto::EncodedSizeBound(c.codec, data.size()))
          << c.name << " " << data.size();
    }
  }
}

// Bytes without a known magic are no stream: they come back as they are, as the factory reads
// a file without one; a header cut short after its magic is damage.
TEST(DecodeBuffer, BytesWithoutAMagicComeBackAsTheyAre) {
  const Bytes plain = ToBytes("plain text, no stream");
  EXPECT_EQ(kelto::DecodeBuffer(plain.data(), plain.size()), plain);
  EXPECT_EQ(kelto::DecodeBuffer(nullptr, 0), Bytes());
  const Bytes header = StreamHeader("**++LZSS", 10, 4);
  EXPECT_THROW((void)kelto::DecodedSize(header.data(), 12), kelto::DamagedStream);
  EXPECT_THROW((void)kelto::DecodeBuffer(header.data(), 12), kelto::DamagedStream);
}

TEST(EncodeBuffer, RefusesLevelsOfOtherCodecs) {
  const Bytes data = ToBytes("data");
  for (Codec codec : {Codec::huffman, Codec::lzw, Codec::none})
    EXPECT_THROW((void)kelto::EncodeBuffer(codec, data.data(), data.size(), Level::fast),
                 std::invalid_argument);
}

// Hostile bytes: every input the fuzz targets keep, given to DecodeBuffer as it stands and
// behind each magic, either decodes or throws DamagedStream; no other outcome, no crash.
TEST(DecodeBuffer, HostileBytesDecodeOrThrowDamagedStream) {
  const std::string corpus = std::string(KELTO_SOURCE_DIR) + "/fuzz/corpus";
  int nInputs = 0;
  for (const char* pszTarget : {"fuzz_lzss_read", "fuzz_huff_read", "fuzz_lzw_read", "fuzz_stream_open"}) {
    for (const auto& entry : std::filesystem::directory_iterator(corpus + "/" + pszTarget)) {
      const Bytes input = ReadWholeFile(entry.path().string());
      for (const char* pszMagic : {"", "**++LZSS", "**++HUFF", "**++LZW "}) {
        const Bytes bytes = Concat(ToBytes(pszMagic), input);
        try {
          const Bytes data = kelto::DecodeBuffer(bytes.data(), bytes.size());
          EXPECT_EQ(data.size(), kelto::DecodedSize(bytes.data(), bytes.size())) << entry.path();
        } catch (const kelto::DamagedStream& e) {
          EXPECT_LE(e.GetOffset(), bytes.size()) << entry.path();
        }
        ++nInputs;
      }
    }
  }
  EXPECT_GT(nInputs, 0);
}

}  // namespace
}  // namespace kelto_test
