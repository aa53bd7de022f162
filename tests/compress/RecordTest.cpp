// RecordTest.cpp - one record of a stream file, as every codec reads it: the record that
// FindFileInArchive selects after Reads of another decodes as it would right after Open, and
// a stream whose end code comes after other than its claimed length reports damage. (The
// pass-through stream has no codec state and no length pair to check.)
#include <gtest/gtest.h>

#include <string>

#include "StreamTestSupport.h"
#include "TestSupport.h"
#include "kelto/KeltoCompress.h"

namespace kelto_test {

namespace {

class Record : public ::testing::TestWithParam<StreamKind> {
 protected:
  std::unique_ptr<CCompressedFile> New() const { return GetParam().make(); }
  TempDir m_dir;
};

// Three records of 2000 bytes; each Read of the first leaves the codec in a state of its own
// (inside a match, inside a string, after the end code, after damage at the end of data).
TEST_P(Record, SelectedAfterReadsDecodesAsAfterOpen) {
  const std::string path = m_dir.File("multi");
  const Bytes records[] = {SkewedBytes(2000, 1), SkewedBytes(2000, 2), RandomBytes(2000, 3)};
  for (int i = 0; i < 3; ++i) WriteThrough(*New(), path, i == 0 ? kModeCreate : kModeAppend, records[i]);

  const struct {
    const char* name;
    UINT nFirstRead;  // bytes read from record 0 first
    int nThen;        // the record then selected
  } cases[] = {
      {"one byte of record 0, then record 1", 1, 1},
      {"part of record 0, then record 1", 777, 1},
      {"all of record 0 and its end code, then record 1", 5000, 1},
      {"part of record 0, then record 0 again", 1500, 0},
      {"part of record 0, then record 2", 10, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto stream = New();
    ASSERT_TRUE(stream->Open(path.c_str(), kModeRead));
    Bytes first(c.nFirstRead);
    first.resize(stream->Read(first.data(), c.nFirstRead));
    EXPECT_EQ(first, Bytes(records[0].begin(), records[0].begin() + first.size()));
    ASSERT_TRUE(stream->FindFileInArchive(c.nThen));
    EXPECT_EQ(stream->GetLength(), 2000u);
    Bytes back(3000);
    back.resize(stream->Read(back.data(), static_cast<UINT>(back.size())));
    EXPECT_EQ(back, records[c.nThen]);
    EXPECT_FALSE(stream->IsDamaged());
  }
}

// The claimed uncompressed length is what the writer counted before its end code; any other
// value, 0 above all, means the header or the payload is not what was written.
TEST_P(Record, EndCodeAfterAnotherLengthIsDamage) {
  const Bytes data = SkewedBytes(3000, 7);
  const Bytes file = WriteStreamFile(*New(), m_dir.File("s"), data);
  const struct {
    const char* name;
    std::uint32_t nClaimed;
    bool bDamaged;
  } cases[] = {
      {"the length written", 3000, false},
      {"0", 0, true},
      {"one short", 2999, true},
      {"one more", 3001, true},
      {"4 GiB less one", 0xFFFFFFFF, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes claimed = file;
    for (int i = 0; i < 4; ++i) claimed[8 + i] = static_cast<std::uint8_t>(c.nClaimed >> (8 * i));
    WriteWholeFile(m_dir.File("claimed"), claimed);
    for (std::size_t nPiece : {std::size_t{1} << 20, std::size_t{1000}, std::size_t{7}}) {
      SCOPED_TRACE(nPiece);
      Decoded back = ReadStreamFile(*New(), m_dir.File("claimed"), nPiece);
      EXPECT_EQ(back.damaged, c.bDamaged);
      EXPECT_TRUE(back.data == data) << "the bytes before the end code are delivered";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Codecs, Record, ::testing::ValuesIn(CodecKinds()), KindName);

}  // namespace

}  // namespace kelto_test
