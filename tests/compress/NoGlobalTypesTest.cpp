// NoGlobalTypesTest.cpp - the libraries' headers beside a unit with its own BOOL and BYTE.
//
// X11's Xmd.h has `typedef unsigned char BOOL;`. A unit that defines KELTO_NO_GLOBAL_TYPES
// keeps such definitions: the headers name only kelto::BOOL and the like, and the streams
// work as anywhere else. A header that used a global type name fails to compile here.
#define KELTO_NO_GLOBAL_TYPES
typedef unsigned char BOOL;
typedef unsigned char BYTE;

#include <kelto/KeltoCompress.h>
#include <kelto/KeltoZip.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TestSupport.h"

static_assert(sizeof(BOOL) == 1, "the unit's own BOOL stands");
static_assert(sizeof(kelto::BOOL) == sizeof(int), "the library's BOOL is another type");

TEST(NoGlobalTypes, UnitWithItsOwnBoolStillWritesAndReadsAStream) {
  kelto_test::TempDir dir;
  const std::string path = dir.File("s.lzss");
  BYTE data[] = "abracadabra abracadabra abracadabra";
  const kelto::UINT nCount = sizeof data - 1;

  CLzssFile writer;
  ASSERT_TRUE(writer.Open(path.c_str(), kelto::FlagsOf(kelto::OpenMode::create)));
  writer.Write(data, nCount);
  writer.Close();

  const kelto_test::Bytes file = kelto_test::ReadWholeFile(path);
  ASSERT_GE(file.size(), kelto::kStreamHeaderSize);
  EXPECT_EQ(std::string(file.begin(), file.begin() + kelto::kStreamMagicSize), kelto::kStreamMagic[1]);
  EXPECT_EQ(kelto::LoadLE32(file.data() + 8), nCount);

  CLzssFile reader;
  ASSERT_TRUE(reader.Open(path.c_str(), kelto::FlagsOf(kelto::OpenMode::read)));
  std::vector<BYTE> out(nCount + 8);
  const kelto::UINT nGot = reader.Read(out.data(), static_cast<kelto::UINT>(out.size()));
  const BOOL bDamaged = reader.IsDamaged() ? 1 : 0;
  reader.Close();
  EXPECT_EQ(nGot, nCount);
  EXPECT_EQ(bDamaged, 0);
  EXPECT_EQ(std::string(out.begin(), out.begin() + nGot), std::string(data, data + nCount));
}
