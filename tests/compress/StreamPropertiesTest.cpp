// StreamPropertiesTest.cpp - what every stream kind promises, over one table of the kinds:
// the file does not depend on how the data is split over Write calls, Read calls of any size
// give the same bytes, a cut file never yields more than its data, records appended after a
// stream are found by number, empty input, the counts at the end of a record, and calls made
// outside the stream's mode.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "StreamTestSupport.h"
#include "TestSupport.h"
#include "kelto/KeltoCompress.h"

namespace kelto_test {

namespace {

struct Input {
  const char* name;
  Bytes data;
};

// Short inputs around the 17 bytes LZSS gathers before it codes; long ones past the window
// (4096), the buffer (32000), the first Huffman rebuild (32767 bytes) and LZW flushes (the
// random part), with runs that make long LZW strings and LZSS matches.
const std::vector<Input>& Inputs() {
  static const std::vector<Input> inputs = {
      {"one byte", ToBytes("a")},
      {"abcabcabc", ToBytes("abcabcabc")},
      {"17 equal bytes", Bytes(17, 'x')},
      {"18 equal bytes", Bytes(18, 'x')},
      {"skewed, zeros, random",
       Concat(Concat(SkewedBytes(150000, 5), Bytes(30000, 0)), RandomBytes(80000, 6))},
      {"0xFF run", Bytes(70000, 0xFF)},
      {"short period", Cycled(ToBytes("0123456789abcdefghijkl"), 50000)},
  };
  return inputs;
}

std::uint32_t Fixed32At(const Bytes& file, std::size_t offset) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | file.at(offset + i);
  return v;
}

class StreamProperties : public ::testing::TestWithParam<StreamKind> {
 protected:
  std::unique_ptr<CCompressedFile> New() const { return GetParam().make(); }
  bool HasHeader() const { return GetParam().magic != nullptr; }
  Bytes Write(const std::string& name, const Bytes& data, const Pieces& pieces = {}) const {
    return WriteStreamFile(*New(), m_dir.File(name), data, pieces);
  }
  Decoded Read(const std::string& name, std::size_t nPiece) const {
    return ReadStreamFile(*New(), m_dir.File(name), nPiece);
  }

  TempDir m_dir;
};

// The properties that hold for the codecs only: the pass-through stream has no length pair.
class CodecStreamProperties : public StreamProperties {};

}  // namespace

// The same file whatever the Write calls: empty calls, 3000 single bytes (over LZSS's
// gathering of 17), the 17th byte alone, pieces of 7, a call ending at the first Huffman
// rebuild, random sizes. The header carries the magic and both lengths.
TEST_P(StreamProperties, SplitWritesGiveTheSameFile) {
  std::mt19937 rng(11);
  for (const Input& input : Inputs()) {
    SCOPED_TRACE(input.name);
    const Bytes& data = input.data;
    Bytes whole = Write("whole", data);
    if (HasHeader()) {
      ASSERT_GE(whole.size(), 16u);
      EXPECT_EQ(std::string(whole.begin(), whole.begin() + 8), GetParam().magic);
      EXPECT_EQ(Fixed32At(whole, 8), data.size());
      EXPECT_EQ(Fixed32At(whole, 12), whole.size() - 16);
      EXPECT_EQ(CCompressedFile::FileType(m_dir.File("whole").c_str()), GetParam().nType);
    } else {
      EXPECT_TRUE(whole == data) << "the pass-through stream writes the bytes as they are";
    }
    std::vector<Pieces> splits = {
        {0, 0, 1, 0, 1, 2},        {16, 0, 1},      {5, 11, 2, 100}, {1, 1, 1, 0, 5000, 0, 0},
        {0, 0, 1, 0, 32767, 0, 2}, Pieces(3000, 1), Pieces(2000, 7),
    };
    splits.push_back(RandomPieces(rng, data.size(), 600, 4));
    splits.push_back(RandomPieces(rng, data.size(), 700, 3));
    splits.push_back(RandomPieces(rng, data.size(), 5000, 3));
    for (std::size_t i = 0; i < splits.size(); ++i)
      EXPECT_TRUE(Write("split", data, splits[i]) == whole) << "split " << i;
  }
}

// Read calls of any size, random ones with empty calls among them included, deliver the data
// and no damage.
TEST_P(StreamProperties, AnyReadSizesGiveTheSameBytes) {
  std::mt19937 rng(3);
  for (const Input& input : Inputs()) {
    SCOPED_TRACE(input.name);
    const Bytes& data = input.data;
    Write("s", data);
    for (std::size_t nPiece : {1u, 2u, 3u, 7u, 16u, 17u, 4096u, 32000u, 1u << 20}) {
      Decoded back = Read("s", nPiece);
      EXPECT_TRUE(back.data == data) << "pieces of " << nPiece;
      EXPECT_FALSE(back.damaged) << "pieces of " << nPiece;
    }
    auto stream = New();
    ASSERT_TRUE(stream->Open(m_dir.File("s").c_str(), kModeRead, nullptr));
    EXPECT_EQ(stream->m_nType, GetParam().nType);
    EXPECT_EQ(stream->GetLength(), data.size());
    Bytes back = ReadInPieces(*stream, [&rng]() -> std::size_t {
      if (rng() % 4 == 0) return 0;
      return rng() % 4 == 0 ? 1 + rng() % 4 : 1 + rng() % 5000;
    });
    EXPECT_TRUE(back == data) << "random pieces";
    EXPECT_FALSE(stream->IsDamaged());
  }
}

// A file cut at any point, inside the header included, reads as a prefix of the data: never
// filler made of the 1 bits past the end. A codec stream reports the damage; the pass-through
// stream delivers the bytes that are there.
TEST_P(StreamProperties, CutStreamNeverReadsPastItsData) {
  // The 0xFF bytes: what a reader fed 1 bits past the end might make. The 1-byte reads go
  // over the shorter input only, since each cut is read again from the start.
  const struct {
    Bytes data;
    std::vector<std::size_t> pieces;
  } inputs[] = {
      {Concat(SkewedBytes(600, 12), Bytes(200, 0xFF)), {1, 7, 4096}},
      {Concat(SkewedBytes(3000, 12), Bytes(600, 0xFF)), {7, 997}},
  };
  for (const auto& input : inputs) {
    const Bytes& data = input.data;
    const Bytes file = Write("whole", data);
    for (std::size_t nCut = 0; nCut <= file.size(); ++nCut) {
      SCOPED_TRACE(std::to_string(nCut) + " of " + std::to_string(file.size()) + " bytes");
      WriteWholeFile(m_dir.File("cut"), Bytes(file.begin(), file.begin() + nCut));
      for (std::size_t nPiece : input.pieces) {
        Decoded back = Read("cut", nPiece);
        ASSERT_LE(back.data.size(), data.size()) << "pieces of " << nPiece;
        ASSERT_TRUE(std::equal(back.data.begin(), back.data.end(), data.begin())) << "pieces of " << nPiece;
        if (nCut == file.size()) {
          EXPECT_EQ(back.data.size(), data.size()) << "pieces of " << nPiece;
          EXPECT_FALSE(back.damaged) << "pieces of " << nPiece;
        } else if (HasHeader()) {
          EXPECT_TRUE(back.damaged) << "pieces of " << nPiece;
        } else {
          EXPECT_EQ(back.data.size(), nCut) << "pieces of " << nPiece;
          EXPECT_FALSE(back.damaged) << "pieces of " << nPiece;
        }
      }
    }
  }
}

// Nothing written, or only empty Write calls: a header with zero lengths and the end code
// alone; it reads back as nothing, undamaged.
TEST_P(StreamProperties, EmptyInputIsAHeaderAndAnEndCodeUndamaged) {
  auto stream = New();
  ASSERT_TRUE(stream->Open(m_dir.File("none").c_str(), kModeCreate, nullptr));
  stream->Close();
  Bytes file = ReadWholeFile(m_dir.File("none"));
  if (HasHeader()) {
    ASSERT_GT(file.size(), 16u) << "the end code follows the header";
    EXPECT_EQ(std::string(file.begin(), file.begin() + 8), GetParam().magic);
    EXPECT_EQ(Fixed32At(file, 8), 0u);
    EXPECT_EQ(Fixed32At(file, 12), file.size() - 16);
  } else {
    EXPECT_TRUE(file.empty());
  }
  EXPECT_EQ(Write("empty calls", {}, {0, 0, 0}), file);

  ASSERT_TRUE(stream->Open(m_dir.File("none").c_str(), kModeRead, nullptr));
  EXPECT_EQ(stream->GetLength(), 0u);
  BYTE buf[16];
  EXPECT_EQ(stream->Read(buf, sizeof buf), 0u);
  EXPECT_EQ(stream->Read(buf, sizeof buf), 0u);
  EXPECT_FALSE(stream->IsDamaged());
  stream->Close();
}

// Records appended with the codec are found again by number, in any order; the walk ends
// after the last record.
TEST_P(CodecStreamProperties, AppendedRecordsAreFoundByNumber) {
  const std::vector<Bytes> records = {ToBytes("first record"), SkewedBytes(70000, 9), {}, ToBytes("a")};
  const std::string path = m_dir.File("multi");
  for (std::size_t i = 0; i < records.size(); ++i)
    WriteThrough(*New(), path, i == 0 ? kModeCreate : kModeAppend, records[i]);
  Bytes file = ReadWholeFile(path);
  EXPECT_EQ(std::string(file.begin(), file.begin() + 8), GetParam().magic);

  auto reader = New();
  for (std::size_t i : {2u, 0u, 3u, 1u}) {
    SCOPED_TRACE("record " + std::to_string(i));
    ASSERT_TRUE(reader->Open(path.c_str(), kModeRead, nullptr));
    ASSERT_TRUE(reader->FindFileInArchive(static_cast<int>(i)));
    EXPECT_EQ(reader->GetLength(), records[i].size());
    Bytes back(records[i].size() + 1);
    EXPECT_EQ(reader->Read(back.data(), static_cast<UINT>(back.size())), records[i].size());
    back.pop_back();
    EXPECT_TRUE(back == records[i]);
    EXPECT_FALSE(reader->IsDamaged());
    reader->Close();
  }
  ASSERT_TRUE(reader->Open(path.c_str(), kModeRead, nullptr));
  EXPECT_FALSE(reader->FindFileInArchive(static_cast<int>(records.size())));
}

// A Read of 0 takes no bits; asking for exactly the bytes left leaves the end code unread;
// asking for more consumes it and returns the short count; after it nothing more is decoded,
// though the next record's length pair and payload follow.
TEST_P(CodecStreamProperties, ReadCountsAtTheEndOfARecord) {
  const std::string path = m_dir.File("s");
  const Bytes data = SkewedBytes(1000, 10);
  WriteThrough(*New(), path, kModeCreate, data);
  WriteThrough(*New(), path, kModeAppend, SkewedBytes(500, 11));

  auto stream = New();
  ASSERT_TRUE(stream->Open(path.c_str(), kModeRead, nullptr));
  EXPECT_EQ(stream->GetLength(), data.size());
  Bytes buf(4000, 0xEE);
  DWORD dwPosition = stream->GetPosition();
  EXPECT_EQ(stream->Read(buf.data(), 0), 0u);
  EXPECT_EQ(stream->GetPosition(), dwPosition);
  EXPECT_EQ(stream->m_nMask, 0x80) << "a Read of 0 bytes reads no bits";
  EXPECT_EQ(stream->m_nBufferCount, 0u) << "nor fetches a byte";
  EXPECT_EQ(stream->Read(buf.data(), 1), 1u);
  EXPECT_EQ(stream->Read(buf.data() + 1, 0), 0u);
  EXPECT_EQ(stream->Read(buf.data() + 1, 999), 999u) << "exactly the length, end code unread";
  EXPECT_TRUE(Bytes(buf.begin(), buf.begin() + 1000) == data);
  EXPECT_EQ(stream->Read(buf.data(), 4000), 0u) << "the end code comes next";
  EXPECT_EQ(stream->Read(buf.data(), 4000), 0u) << "nothing is decoded past the end code";
  EXPECT_FALSE(stream->IsDamaged());
  EXPECT_FALSE(stream->IsEndOfData());
  stream->Close();

  std::fill(buf.begin(), buf.end(), 0xEE);
  ASSERT_TRUE(stream->Open(path.c_str(), kModeRead, nullptr));
  EXPECT_EQ(stream->Read(buf.data(), 4000), 1000u) << "more than remain: the bytes before the end code";
  EXPECT_TRUE(Bytes(buf.begin(), buf.begin() + 1000) == data);
  EXPECT_TRUE(std::all_of(buf.begin() + 1000, buf.end(), [](BYTE b) { return b == 0xEE; }))
      << "nothing stored past the data";
  EXPECT_FALSE(stream->IsDamaged());
  stream->Close();

  // The last record of the file: its end code is found within the payload, and the padding
  // after it is no data.
  ASSERT_TRUE(stream->Open(path.c_str(), kModeRead, nullptr));
  ASSERT_TRUE(stream->FindFileInArchive(1));
  EXPECT_EQ(stream->Read(buf.data(), 4000), 500u);
  EXPECT_EQ(stream->Read(buf.data(), 4000), 0u);
  EXPECT_FALSE(stream->IsDamaged());
  EXPECT_FALSE(stream->IsEndOfData()) << "read past the payload";
}

// Calls outside the stream's mode change nothing: a stream never opened, one whose Open
// failed, Write while reading, Read while writing, Close twice. A stream destroyed while
// writing keeps a zero length pair and gets no end code. One object serves one stream after
// another, each as a fresh object would.
TEST_P(CodecStreamProperties, CallsOutsideTheModeChangeNothingAndReuseIsFresh) {
  BYTE buf[16] = {'x', 'y', 'z'};
  {
    auto never = New();
    EXPECT_REFUSED(never->Read(buf, 16));
    EXPECT_REFUSED(never->Write(buf, 3));
    EXPECT_EQ(never->GetLength(), 0u);
    never->Close();
    EXPECT_FALSE(never->Open(m_dir.File("missing").c_str(), kModeRead, nullptr));
    never->Close();
    EXPECT_FALSE(FileExists(m_dir.File("missing")));
  }
  {
    const Bytes abc = Write("abc", ToBytes("abc"));
    auto reader = New();
    ASSERT_TRUE(reader->Open(m_dir.File("abc").c_str(), kModeRead, nullptr));
    EXPECT_REFUSED(reader->Write(buf, 3));
    EXPECT_EQ(reader->GetLength(), 3u);
    reader->Close();
    reader->Close();
    EXPECT_EQ(ReadWholeFile(m_dir.File("abc")), abc);

    auto writer = New();
    ASSERT_TRUE(writer->Open(m_dir.File("x").c_str(), kModeCreate, nullptr));
    writer->Write(buf, 1);
    EXPECT_REFUSED(writer->Read(buf + 8, 4));
    EXPECT_EQ(writer->ReadByte(), -1);
    writer->Close();
    writer->Close();
    EXPECT_EQ(ReadWholeFile(m_dir.File("x")), Write("x fresh", ToBytes("x")));
  }
  {
    Bytes ten(10, 'a');
    {
      auto dropped = New();
      ASSERT_TRUE(dropped->Open(m_dir.File("dropped").c_str(), kModeCreate, nullptr));
      dropped->Write(ten.data(), 10);
    }
    Bytes file = ReadWholeFile(m_dir.File("dropped"));
    ASSERT_GE(file.size(), 16u);
    EXPECT_EQ(Bytes(file.begin() + 8, file.begin() + 16), Bytes(8, 0));
    // The bits sent so far, the unfinished byte padded; the closed stream goes on from them.
    Bytes sent = PayloadOf(file), closed = PayloadOf(Write("closed", ten));
    EXPECT_NE(sent, closed) << "no end code";
    ASSERT_LE(sent.size(), closed.size());
    EXPECT_TRUE(sent.empty() || std::equal(sent.begin(), sent.end() - 1, closed.begin()));
  }
  auto stream = New();
  for (const Bytes& data : {SkewedBytes(50000, 1), RandomBytes(40000, 2), ToBytes("a")}) {
    SCOPED_TRACE(data.size());
    EXPECT_TRUE(WriteStreamFile(*stream, m_dir.File("reused"), data) == Write("fresh", data));
    Decoded back = ReadStreamFile(*stream, m_dir.File("reused"), 1u << 20);
    EXPECT_TRUE(back.data == data);
    EXPECT_FALSE(back.damaged);
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, StreamProperties, ::testing::ValuesIn(kStreamKinds), KindName);
INSTANTIATE_TEST_SUITE_P(Codecs, CodecStreamProperties, ::testing::ValuesIn(CodecKinds()), KindName);

}  // namespace kelto_test
