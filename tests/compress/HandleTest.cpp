// HandleTest.cpp - the movable handles and the const overloads: an OpenStream that fails
// without a CFileException, a handle of the wrong class, a const Write that reaches the
// platform file's raw Write, const accessors that report the disk file.
#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "StreamTestSupport.h"
#include "TestSupport.h"
#include "kelto/KeltoCompress.h"

namespace kelto_test {
namespace {

using kelto::Codec;
using kelto::Level;
using kelto::OpenMode;

class Handles : public ::testing::TestWithParam<StreamKind> {
 protected:
  TempDir m_dir;
};

// A const pointer given to a stream is encoded: the file holds the stream file a non-const
// copy gives, never the bytes as they stand; the const accessors report the stream's counters.
TEST_P(Handles, ConstDataIsEncodedAndConstAccessorsReportTheStream) {
  const StreamKind& kind = GetParam();
  const std::string strText = "const text, written through a const pointer; " + std::string(5000, 'z');
  const std::string path = m_dir.File("const");
  std::unique_ptr<CCompressedFile> stream =
      kelto::OpenStream(path.c_str(), kelto::CodecOfType(kind.nType), OpenMode::create);
  stream->Write(strText.data(), static_cast<UINT>(strText.size()));
  const CCompressedFile& view = *stream;
  EXPECT_EQ(view.GetLength(), strText.size());
  EXPECT_EQ(view.GetPosition(), stream->GetPosition());
  stream->Close();
  EXPECT_EQ(ReadWholeFile(path), WriteStreamFile(*kind.make(), m_dir.File("plain"), ToBytes(strText)));
}

// OpenStreamForReading picks the class from the magic, and the handles move into a container.
TEST_P(Handles, ReadingHandleDecodesWithTheClassOfTheMagicAndMoves) {
  const StreamKind& kind = GetParam();
  const Bytes data = SkewedBytes(40000, 4);
  const std::string path = m_dir.File("s");
  WriteStreamFile(*kind.make(), path, data);
  std::vector<std::unique_ptr<CCompressedFile>> handles;
  handles.push_back(kelto::OpenStreamForReading(path.c_str()));
  handles.push_back(kelto::OpenStreamForReading(path.c_str()));
  for (auto& handle : handles) {
    EXPECT_EQ(handle->m_nType, kind.nType);
    EXPECT_EQ(ReadInPieces(*handle, [] { return std::size_t{7001}; }), data);
    EXPECT_FALSE(handle->IsDamaged());
    handle->Close();
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, Handles, ::testing::ValuesIn(kStreamKinds), KindName);

// Every way an OpenStream fails throws a CFileException naming the file, never a null handle.
TEST(OpenStream, EveryFailureThrowsCFileExceptionNamingTheFile) {
  TempDir dir;
  const std::string missing = dir.File("missing");
  const std::string plain = dir.File("plain");
  WriteWholeFile(plain, std::string("no stream here"));
  struct Case {
    const char* name;
    std::function<void()> open;
    int nCause;
  } cases[] = {
      {"read of a missing file", [&] { kelto::OpenStream(missing.c_str(), Codec::lzss, OpenMode::read); },
       CFileException::fileNotFound},
      {"append to a missing file", [&] { kelto::OpenStream(missing.c_str(), Codec::lzw, OpenMode::append); },
       -1},
      {"create in a missing folder",
       [&] { kelto::OpenStream((missing + "/x").c_str(), Codec::huffman, OpenMode::create); },
       CFileException::fileNotFound},
      {"a level of another codec",
       [&] { kelto::OpenStream(plain.c_str(), Codec::huffman, OpenMode::create, Level::best); },
       CFileException::invalidFile},
      {"reading a missing file by its magic", [&] { kelto::OpenStreamForReading(missing.c_str()); },
       CFileException::fileNotFound},
      {"append of a codec stream to a file of no stream",
       [&] { kelto::OpenStream(plain.c_str(), Codec::lzss, OpenMode::append); }, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      c.open();
      ADD_FAILURE() << "opened";
    } catch (const CFileException& e) {
      if (c.nCause >= 0) {
        EXPECT_EQ(e.m_cause, c.nCause);
      }
      EXPECT_FALSE(e.m_strFileName.empty());
    }
  }
  EXPECT_FALSE(FileExists(missing));
  EXPECT_EQ(ReadWholeFile(plain), ToBytes("no stream here")) << "a refused append changes nothing";
}

// The LZSS level reaches the handle's encoder: the file is the one the class writes at it.
TEST(OpenStream, LevelChoosesTheLzssEncoder) {
  TempDir dir;
  const Bytes data = SkewedBytes(300000, 8);
  for (Level level : {Level::classic, Level::fast, Level::best}) {
    std::unique_ptr<CCompressedFile> stream =
        kelto::OpenStream(dir.File("h").c_str(), Codec::lzss, OpenMode::create, level);
    stream->Write(data.data(), static_cast<UINT>(data.size()));
    stream->Close();
    CLzssFile lzss;
    lzss.SetEncoder(kelto::LevelNumberOf(level));
    EXPECT_EQ(ReadWholeFile(dir.File("h")), WriteStreamFile(lzss, dir.File("c"), data))
        << static_cast<int>(level);
  }
}

}  // namespace
}  // namespace kelto_test
