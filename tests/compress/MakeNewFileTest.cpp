// MakeNewFileTest.cpp - the stream factory: the class chosen by path and type index, and
// streams made by it that write and read their files.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <typeinfo>

#include "StreamTestSupport.h"
#include "TestSupport.h"
#include "kelto/KeltoCompress.h"

namespace kelto_test {

namespace {

// The type index of the object's class, checked against its exact runtime type.
int TypeIndexOf(CCompressedFile* p) {
  if (p == nullptr) return -100;
  const std::type_info& type = typeid(*p);
  if (type == typeid(CHuffmanFile)) return kHuffmanType;
  if (type == typeid(CLzssFile)) return kLzssType;
  if (type == typeid(CLzwFile)) return kLzwType;
  if (type == typeid(CUncompressedFile)) return kNoCodec;
  return -99;
}

std::unique_ptr<CCompressedFile> Make(const char* pszPath, int nType) {
  return std::unique_ptr<CCompressedFile>(CCompressedFile::MakeNewFile(pszPath, nType));
}

Bytes WithHeader(const char* magic, const Bytes& payload = {}) {
  Bytes file(magic, magic + 8);
  file.resize(16, 0);
  file.insert(file.end(), payload.begin(), payload.end());
  return file;
}

std::size_t OpenDescriptors() {
#ifdef _WIN32
  // Every descriptor holds a handle of the process.
  return kelto_test_win32::OpenHandleCount();
#else
  std::size_t n = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    (void)entry;
    ++n;
  }
  return n;
#endif
}

// Writes data through a stream that the factory made for nType, opened in nMode.
void WriteThroughFactory(const std::string& path, int nType, UINT nMode, const Bytes& data) {
  auto stream = Make(nullptr, nType);
  ASSERT_TRUE(stream);
  ASSERT_TRUE(stream->Open(path.c_str(), nMode, nullptr));
  stream->Write(const_cast<std::uint8_t*>(data.data()), static_cast<UINT>(data.size()));
  stream->Close();
}

}  // namespace

// The class follows the file's magic when a path is given, the type index otherwise.
TEST(MakeNewFile, ClassFollowsTheMagicThenTheTypeIndex) {
  TempDir dir;
  WriteWholeFile(dir.File("text.txt"), "plain text, no magic here");
  WriteWholeFile(dir.File("huff"), WithHeader("**++HUFF"));
  WriteWholeFile(dir.File("lzss"), WithHeader("**++LZSS"));
  WriteWholeFile(dir.File("lzw"), WithHeader("**++LZW "));
  WriteWholeFile(dir.File("lzw-bang"), WithHeader("**++LZW!"));
  WriteWholeFile(dir.File("short"), "**++LZW");
  std::string text = dir.File("text.txt"), huff = dir.File("huff"), lzss = dir.File("lzss"),
              lzw = dir.File("lzw"), bang = dir.File("lzw-bang"), shortFile = dir.File("short"),
              missing = dir.File("missing");
  struct Row {
    const char* path;
    int nType;
    int expected;
  } rows[] = {
      {nullptr, 7, kNoCodec},
      {nullptr, kNoCodec, kNoCodec},
      {nullptr, kHuffmanType, kHuffmanType},
      {nullptr, kLzssType, kLzssType},
      {nullptr, kLzwType, kLzwType},
      {nullptr, 3, kNoCodec},
      {nullptr, -2147483647 - 1, kNoCodec},
      {"", kLzssType, kLzssType},
      {"", kHuffmanType, kHuffmanType},
      {"", 5, kNoCodec},
      {text.c_str(), kLzssType, kNoCodec},  // the path wins over the type index
      {huff.c_str(), kLzwType, kHuffmanType},
      {lzss.c_str(), kHuffmanType, kLzssType},
      {lzw.c_str(), kLzssType, kLzwType},
      {bang.c_str(), kLzwType, kNoCodec},
      {shortFile.c_str(), kLzwType, kNoCodec},
      {missing.c_str(), kLzssType, kNoCodec},
      {dir.path().c_str(), kLzssType, kNoCodec},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.path ? row.path : "(null)") + " " + std::to_string(row.nType));
    auto stream = Make(row.path, row.nType);
    ASSERT_TRUE(stream);
    EXPECT_EQ(TypeIndexOf(stream.get()), row.expected);
    EXPECT_FALSE(stream->m_bOpen) << "created only, not opened";
  }
  EXPECT_FALSE(FileExists(missing));
}

// FileType's handle is closed again: the factory leaves no descriptor open.
TEST(MakeNewFile, LeavesNoHandleOpen) {
  TempDir dir;
  WriteWholeFile(dir.File("lzw"), WithHeader("**++LZW "));
  std::size_t before = OpenDescriptors();
  for (int i = 0; i < 20; ++i) Make(dir.File("lzw").c_str(), kHuffmanType);
  EXPECT_EQ(OpenDescriptors(), before);
}

// A stream made by type index writes its own magic; the factory, given the file, makes the
// class that reads it back.
TEST(MakeNewFile, StreamOfATypeIndexReadsBackThroughTheFactory) {
  struct Row {
    int nType;
    Bytes data;
  } rows[] = {
      {kNoCodec, SkewedBytes(40000, 1)},
      {kHuffmanType, SkewedBytes(40000, 2)},
      {kLzssType, SkewedBytes(40000, 3)},
      {kLzwType, SkewedBytes(40000, 4)},
      {kHuffmanType, {}},
      {kLzssType, {}},
      {kLzwType, {}},
  };
  TempDir dir;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.nType);
    std::string path = dir.File("s" + std::to_string(row.nType) + "-" + std::to_string(row.data.size()));
    WriteThroughFactory(path, row.nType, kModeCreate, row.data);
    Bytes file = ReadWholeFile(path);
    if (row.nType != kNoCodec) {
      ASSERT_GE(file.size(), 16u);
      EXPECT_EQ(std::string(file.begin(), file.begin() + 8), kelto::kStreamMagic[row.nType]);
    } else {
      EXPECT_EQ(file, row.data) << "the pass-through stream writes no header";
    }
    auto reader = Make(path.c_str(), kLzssType);
    EXPECT_EQ(TypeIndexOf(reader.get()), row.nType);
    ASSERT_TRUE(reader->Open(path.c_str(), kModeRead, nullptr));
    EXPECT_EQ(reader->GetLength(), row.data.size());
    Bytes back(row.data.size() + 1);
    EXPECT_EQ(reader->Read(back.data(), static_cast<UINT>(back.size())), row.data.size());
    back.pop_back();
    EXPECT_TRUE(back == row.data);
    EXPECT_FALSE(reader->IsDamaged());
    reader->Close();
  }
}

// A multi-stream file has one magic, that of its first stream: it names the class whatever
// codecs wrote the later records and whatever type index is given.
TEST(MakeNewFile, MultiStreamFileTakesTheFirstMagic) {
  struct Row {
    int first;
    int appended;
  } rows[] = {{kHuffmanType, kHuffmanType}, {kLzssType, kLzssType}, {kLzwType, kLzwType},
              {kHuffmanType, kLzwType},     {kLzssType, kLzwType},  {kLzwType, kLzssType},
              {kLzssType, kHuffmanType}};
  Bytes second = SkewedBytes(30000, 4), third = ToBytes("third record");
  TempDir dir;
  for (const auto& row : rows) {
    SCOPED_TRACE(std::to_string(row.first) + " then " + std::to_string(row.appended));
    std::string path = dir.File("multi" + std::to_string(row.first) + std::to_string(row.appended));
    WriteThroughFactory(path, row.first, kModeCreate, ToBytes("first record"));
    WriteThroughFactory(path, row.appended, kModeAppend, second);
    WriteThroughFactory(path, row.appended, kModeAppend, third);
    for (int nType : {kNoCodec, kHuffmanType, kLzssType, kLzwType, 9})
      EXPECT_EQ(TypeIndexOf(Make(path.c_str(), nType).get()), row.first);
    // The factory's object reads the first record.
    auto first = Make(path.c_str(), 9);
    ASSERT_TRUE(first->Open(path.c_str(), kModeRead, nullptr));
    Bytes head(64);
    head.resize(first->Read(head.data(), static_cast<UINT>(head.size())));
    EXPECT_EQ(head, ToBytes("first record"));
    first->Close();
    // The later records are read with the codec that wrote them.
    auto reader = Make(nullptr, row.appended);
    ASSERT_TRUE(reader->Open(path.c_str(), kModeRead, nullptr));
    ASSERT_TRUE(reader->FindFileInArchive(1));
    EXPECT_EQ(reader->GetLength(), second.size());
    Bytes back(second.size());
    EXPECT_EQ(reader->Read(back.data(), static_cast<UINT>(back.size())), second.size());
    EXPECT_TRUE(back == second);
    EXPECT_TRUE(reader->FindFileInArchive(2));
    EXPECT_FALSE(reader->FindFileInArchive(3));
    reader->Close();
  }
}

}  // namespace kelto_test
