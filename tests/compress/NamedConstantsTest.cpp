// NamedConstantsTest.cpp - a named constant that drifts from the number stored files, the
// platform's open flags or existing callers of SetEncoder use.
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "kelto/KeltoCompress.h"

namespace kelto_test {
namespace {

TEST(NamedConstants, KeepTheNumbersFilesAndCallersUse) {
  struct CodecRow {
    kelto::Codec codec;
    int nType;
    const char* magic;
  } codecs[] = {
      {kelto::Codec::huffman, 0, "**++HUFF"},
      {kelto::Codec::lzss, 1, "**++LZSS"},
      {kelto::Codec::lzw, 2, "**++LZW "},
      {kelto::Codec::none, -1, nullptr},
  };
  for (const auto& row : codecs) {
    SCOPED_TRACE(row.nType);
    EXPECT_EQ(kelto::TypeIndexOf(row.codec), row.nType);
    EXPECT_EQ(kelto::CodecOfType(row.nType), row.codec);
    if (row.magic) {
      EXPECT_STREQ(kelto::kStreamMagic[row.nType], row.magic);
    }
  }
  // The factory reads every index without a codec as the pass-through stream.
  for (int nType : {-2, 3, 9, 1 << 30}) EXPECT_EQ(kelto::CodecOfType(nType), kelto::Codec::none) << nType;

  EXPECT_EQ(kelto::FlagsOf(kelto::OpenMode::read), 0x0000u);
  EXPECT_EQ(kelto::FlagsOf(kelto::OpenMode::append), 0x0001u);
  EXPECT_EQ(kelto::FlagsOf(kelto::OpenMode::create), 0x1001u);
  EXPECT_EQ(kelto::FlagsOf(kelto::OpenMode::create), UINT{CFile::modeCreate | CFile::modeWrite});

  struct LevelRow {
    kelto::Level level;
    int nLevel;
    int nClassLevel;
  } levels[] = {
      {kelto::Level::classic, 0, CLzssFile::levelClassic},
      {kelto::Level::fast, 1, CLzssFile::levelFast},
      {kelto::Level::best, 9, CLzssFile::levelBest},
  };
  for (const auto& row : levels) {
    EXPECT_EQ(kelto::LevelNumberOf(row.level), row.nLevel);
    EXPECT_EQ(row.nClassLevel, row.nLevel);
  }
}

// Callers written against the old name of the classic level still build and get it.
TEST(NamedConstants, OldNameOfTheClassicLevelStillNamesIt) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  constexpr int nOld = CLzssFile::levelDescribed;
#pragma GCC diagnostic pop
  EXPECT_EQ(nOld, CLzssFile::levelClassic);
}

}  // namespace
}  // namespace kelto_test
