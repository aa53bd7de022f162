// CompressedFileTest.cpp - the stream header, open modes, FileType, multi-stream records and
// the length patch-up.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>

#include "StreamTestSupport.h"
#include "TestSupport.h"
#include "kelto/KeltoCompress.h"

namespace kelto_test {

namespace {

// A stream that stores its bytes unchanged behind a header and patches its length pair as
// every codec does: it exercises the record machinery apart from any codec.
class CStoreFile : public CCompressedFile {
 public:
  explicit CStoreFile(int nType = kLzssType) : m_nOwnType(nType) {}
  BOOL Open(const char* pszPath, UINT nOpenFlags, CFileException* pError = nullptr) override {
    m_nType = m_nOwnType;
    return CCompressedFile::Open(pszPath, nOpenFlags, pError);
  }
  void Write(void* pBuf, UINT nCount) override {
    if (!IsOpenForWriting()) return;
    for (UINT i = 0; i < nCount; ++i) WriteByte(static_cast<BYTE*>(pBuf)[i]);
    m_dwLength += nCount;
  }
  UINT Read(void* pBuf, UINT nCount) override { return ReadBytes(pBuf, nCount); }
  void Close() override {
    if (IsOpenForWriting())
      CloseWithLengthPair();
    else
      CCompressedFile::Close();
  }

 private:
  // Kept apart from m_nType, which Open may overwrite.
  int m_nOwnType;
};

}  // namespace

TEST(StreamFile, FileTypeReadsTheMagic) {
  TempDir dir;
  struct Case {
    const char* name;
    Bytes content;
    int type;
  } cases[] = {
      {"huff", ToBytes("**++HUFF...."), kHuffmanType},
      {"lzss", ToBytes("**++LZSS"), kLzssType},
      {"lzw", ToBytes("**++LZW \x01"), kLzwType},
      {"lzw-no-blank", ToBytes("**++LZWX...."), kNoCodec},
      {"seven", ToBytes("**++LZS"), kNoCodec},
      {"text", ToBytes("plain text file"), kNoCodec},
      {"empty", Bytes{}, kNoCodec},
  };
  for (const auto& c : cases) {
    WriteWholeFile(dir.File(c.name), c.content);
    EXPECT_EQ(CCompressedFile::FileType(dir.File(c.name).c_str()), c.type) << c.name;
  }
  EXPECT_EQ(CCompressedFile::FileType(dir.File("missing").c_str()), kNoCodec);
}

TEST(StreamFile, RefusesOtherOpenFlags) {
  TempDir dir;
  WriteWholeFile(dir.File("f"), "data");
  for (UINT flags : {0x0002u, 0x1000u, 0x1002u, 0x2001u, 0x3001u, 0xFFFFFFFFu}) {
    CCompressedFile stream(kLzssType);
    EXPECT_FALSE(stream.Open(dir.File("f").c_str(), flags, nullptr)) << std::hex << flags;
    EXPECT_FALSE(stream.m_bOpen);
    EXPECT_EQ(stream.m_pBuffer, nullptr);
  }
  EXPECT_EQ(ReadWholeFile(dir.File("f")), ToBytes("data"));
}

// A refused Open says why: the cause and a reason in the caller's exception, never "no
// error", and the path it concerns.
TEST(StreamFile, RefusedOpenFillsTheCauseAndTheReason) {
  TempDir dir;
  WriteWholeFile(dir.File("plain"), "no stream here");
  const struct {
    const char* name;
    const char* file;
    UINT flags;
    int cause;
    const char* reason;
  } rows[] = {
      {"read and write", "plain", 0x0002, CFileException::invalidFile, "no stream mode"},
      {"create without write", "plain", 0x1000, CFileException::invalidFile, "no stream mode"},
      {"unknown bits", "plain", 0x8001, CFileException::invalidFile, "no stream mode"},
      {"append to a missing file", "missing", 0x0001, CFileException::fileNotFound, "No such file"},
      {"append to a file without a magic", "plain", 0x0001, CFileException::invalidFile, "no stream file"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    CLzssFile stream;
    CFileException error;
    EXPECT_FALSE(stream.Open(dir.File(row.file).c_str(), row.flags, &error));
    EXPECT_EQ(error.m_cause, row.cause) << error.what();
    EXPECT_EQ(error.m_strFileName, dir.File(row.file));
    EXPECT_NE(std::string(error.what()).find(row.reason), std::string::npos) << error.what();
    EXPECT_FALSE(stream.m_bOpen);
  }
  EXPECT_EQ(ReadWholeFile(dir.File("plain")), ToBytes("no stream here"));
  EXPECT_FALSE(FileExists(dir.File("missing")));
}

// A record appended by a class other than the file's is accepted: it holds that class's
// payload under the first stream's magic, so the class the magic names reads it as damaged
// and only the appending class reads it back.
TEST(StreamFile, RecordAppendedByAnotherClassReadsOnlyThroughThatClass) {
  TempDir dir;
  const std::string path = dir.File("mixed");
  const Bytes first = ToBytes("the first stream, LZSS"), second = ToBytes("the second one, Huffman");
  WriteStreamFile<CLzssFile>(path, first);
  CHuffmanFile appender;
  WriteThrough(appender, path, 0x0001, second);
  EXPECT_EQ(CCompressedFile::FileType(path.c_str()), 1) << "the magic names the first stream's codec";

  std::unique_ptr<CCompressedFile> byMagic(CCompressedFile::MakeNewFile(path.c_str(), 0));
  ASSERT_TRUE(byMagic->Open(path.c_str(), 0x0000));
  ASSERT_TRUE(byMagic->FindFileInArchive(1));
  const Bytes misread = ReadInPieces(*byMagic, [] { return std::size_t{4096}; });
  EXPECT_TRUE(byMagic->IsDamaged() || misread != second);
  byMagic->Close();

  CHuffmanFile reader;
  ASSERT_TRUE(reader.Open(path.c_str(), 0x0000));
  ASSERT_TRUE(reader.FindFileInArchive(1));
  EXPECT_TRUE(ReadInPieces(reader, [] { return std::size_t{4096}; }) == second);
  EXPECT_FALSE(reader.IsDamaged());
  reader.Close();
}

TEST(StreamFile, HeaderCutShortIsDamageForCodecStreamsOnly) {
  const std::string cut = TestDataPath("bad/lzss-header-cut-after-11-bytes.lzs");
  CCompressedFile stream;
  ASSERT_TRUE(stream.Open(cut.c_str(), kModeRead, nullptr));
  EXPECT_EQ(stream.GetLength(), 0x105u) << "the bytes that arrive are kept";
  EXPECT_EQ(stream.m_dwCompressedLength, 0u);
  EXPECT_TRUE(stream.IsDamaged());

  CUncompressedFile raw;
  ASSERT_TRUE(raw.Open(cut.c_str(), kModeRead, nullptr));
  EXPECT_FALSE(raw.IsDamaged());
  EXPECT_EQ(raw.GetLength(), 11u);
}

// A file with no known magic has no header at all: damage for a codec stream (which would
// otherwise decode the raw bytes as a payload), plain data for the pass-through stream.
TEST(StreamFile, NoMagicIsDamageForCodecStreamsOnly) {
  TempDir dir;
  for (const char* text : {"", "ZV", "plain text, longer than a header"}) {
    WriteWholeFile(dir.File("plain"), std::string(text));
    CStoreFile stream;
    ASSERT_TRUE(stream.Open(dir.File("plain").c_str(), kModeRead, nullptr));
    EXPECT_TRUE(stream.IsDamaged()) << '"' << text << '"';
    stream.Close();
    CUncompressedFile raw;
    ASSERT_TRUE(raw.Open(dir.File("plain").c_str(), kModeRead, nullptr));
    EXPECT_FALSE(raw.IsDamaged()) << '"' << text << '"';
  }
}

// Records appended with the same codec: one magic, three length pairs.
TEST(StreamFile, MultiStreamRecordsAreFoundByNumber) {
  TempDir dir;
  std::string path = dir.File("multi");
  const std::string data[3] = {"first", "second stream", ""};
  for (int i = 0; i < 3; ++i) {
    CStoreFile writer;
    ASSERT_TRUE(writer.Open(path.c_str(), i == 0 ? kModeCreate : kModeAppend, nullptr));
    if (i > 0) {
      EXPECT_EQ(writer.GetPosition(), ReadWholeFile(path).size()) << "starts at the payload offset";
    }
    writer.Write(const_cast<char*>(data[i].data()), static_cast<UINT>(data[i].size()));
    writer.Close();
  }
  Bytes expected = Concat(StreamHeader("**++LZSS", 5, 5), ToBytes("first"));
  Bytes pair = StreamHeader("**++LZSS", 13, 13);
  expected = Concat(Concat(expected, Bytes(pair.begin() + 8, pair.end())), ToBytes("second stream"));
  expected = Concat(expected, Bytes(8, 0));
  EXPECT_EQ(ReadWholeFile(path), expected);

  CStoreFile reader;
  ASSERT_TRUE(reader.Open(path.c_str(), kModeRead, nullptr));
  for (int i : {1, 0, 2}) {
    ASSERT_TRUE(reader.FindFileInArchive(i)) << i;
    EXPECT_EQ(reader.GetLength(), data[i].size());
    EXPECT_EQ(reader.m_dwCompressedLength, data[i].size());
    char buf[64] = {};
    EXPECT_EQ(reader.Read(buf, static_cast<UINT>(data[i].size())), data[i].size());
    EXPECT_EQ(std::string(buf, data[i].size()), data[i]);
  }
  CFile& disk = reader;
  DWORD dwBefore = disk.GetPosition();
  EXPECT_FALSE(reader.FindFileInArchive(3));
  EXPECT_FALSE(reader.FindFileInArchive(-1));
  EXPECT_EQ(disk.GetPosition(), dwBefore) << "the file position is restored";
}

// Record lengths that run past the end or wrap 32 bits end the walk instead of looping.
TEST(StreamFile, HostileRecordLengthsEndTheWalkInsteadOfLooping) {
  TempDir dir;
  Bytes file = Concat(StreamHeader("**++LZSS", 1, 0xFFFFFFF8u), Bytes(8, 0));
  WriteWholeFile(dir.File("wrap"), file);
  CStoreFile reader;
  ASSERT_TRUE(reader.Open(dir.File("wrap").c_str(), kModeRead, nullptr));
  EXPECT_TRUE(reader.FindFileInArchive(0));
  EXPECT_FALSE(reader.FindFileInArchive(1));
  EXPECT_FALSE(reader.FindFileInArchive(0x7FFFFFFF));
  CStoreFile writer;
  ASSERT_TRUE(writer.Open(dir.File("w").c_str(), kModeCreate, nullptr));
  EXPECT_FALSE(writer.FindFileInArchive(0)) << "only while reading";
}

TEST(StreamFile, AppendRefusesACodecRecordBehindNoMagic) {
  TempDir dir;
  std::string plain = dir.File("plain");
  WriteWholeFile(plain, "abc");

  CStoreFile codec;
  EXPECT_FALSE(codec.Open(dir.File("missing").c_str(), kModeAppend, nullptr));
  // A codec record behind no magic would be walked by no reader: refused, file untouched.
  EXPECT_FALSE(codec.Open(plain.c_str(), kModeAppend, nullptr));
  EXPECT_EQ(ReadWholeFile(plain), ToBytes("abc"));

  // The pass-through stream appends a placeholder pair and its bytes, and counts them.
  CUncompressedFile raw;
  ASSERT_TRUE(raw.Open(plain.c_str(), kModeAppend, nullptr));
  EXPECT_EQ(raw.GetLength(), 3u);
  char more[] = "de";
  raw.Write(more, 2);
  EXPECT_EQ(raw.GetLength(), 5u);
  raw.Close();
  EXPECT_EQ(ReadWholeFile(plain), Concat(Concat(ToBytes("abc"), Bytes(8, 0)), ToBytes("de")));

  // Behind a magic the pass-through stream's Write counts nothing: the type is the file's.
  std::string coded = dir.File("coded");
  WriteWholeFile(coded, StreamHeader("**++HUFF", 0, 0));
  ASSERT_TRUE(raw.Open(coded.c_str(), kModeAppend, nullptr));
  EXPECT_EQ(raw.m_nType, kHuffmanType);
  raw.Write(more, 2);
  EXPECT_EQ(raw.GetLength(), 16u);
  raw.Close();
  EXPECT_EQ(ReadWholeFile(coded).size(), 26u);
}

// A stream opened for reading, closed and opened for writing takes no more Read calls.
TEST(StreamFile, ReopeningSwitchesDirectionCompletely) {
  TempDir dir;
  WriteWholeFile(dir.File("in"), "0123456789");
  CUncompressedFile stream;
  ASSERT_TRUE(stream.Open(dir.File("in").c_str(), kModeRead, nullptr));
  char buf[4];
  EXPECT_EQ(stream.Read(buf, 4), 4u);
  stream.Close();
  ASSERT_TRUE(stream.Open(dir.File("out").c_str(), kModeCreate, nullptr));
  EXPECT_TRUE(stream.m_bWriting);
  EXPECT_FALSE(stream.m_bReading);
  char data[] = "xyz";
  stream.Write(data, 3);
  EXPECT_REFUSED(stream.Read(buf, 4));
  EXPECT_EQ(stream.ReadByte(), -1);
  stream.Close();
  EXPECT_EQ(ReadWholeFile(dir.File("out")), ToBytes("xyz"));

  ASSERT_TRUE(stream.Open(dir.File("out").c_str(), kModeRead, nullptr));
  EXPECT_FALSE(stream.m_bWriting);
  EXPECT_REFUSED(stream.Write(data, 3));
  stream.Close();
  EXPECT_EQ(ReadWholeFile(dir.File("out")), ToBytes("xyz")) << "a reading stream writes nothing";
}

// The patch-up writes into the file that Open opened, whatever the path's length.
TEST(StreamFile, LongPathsAreHeldWhole) {
  TempDir dir;
  std::string folder = dir.path();
  for (int i = 0; i < 3; ++i) {
    folder += "/" + std::string(100, static_cast<char>('a' + i));
    std::filesystem::create_directory(folder);
  }
  std::string path = folder + "/stream";
  ASSERT_GT(path.size(), 300u);
  CStoreFile writer;
  ASSERT_TRUE(writer.Open(path.c_str(), kModeCreate, nullptr));
  char data[] = "long";
  writer.Write(data, 4);
  writer.Close();
  EXPECT_EQ(writer.m_szPath, path);
  EXPECT_EQ(ReadWholeFile(path), Concat(StreamHeader("**++LZSS", 4, 4), ToBytes("long")));
}

TEST(StreamFile, DestroyedOpenStreamFlushesButPatchesNothing) {
  TempDir dir;
  {
    CStoreFile writer;
    ASSERT_TRUE(writer.Open(dir.File("s").c_str(), kModeCreate, nullptr));
    char data[] = "abc";
    writer.Write(data, 3);
    writer.OutputBit(1);
  }
  EXPECT_EQ(ReadWholeFile(dir.File("s")), Concat(StreamHeader("**++LZSS", 0, 0), Hex("61 62 63 80")));
}

}  // namespace kelto_test
