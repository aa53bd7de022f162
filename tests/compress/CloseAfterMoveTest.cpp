// CloseAfterMoveTest.cpp - a codec stream's Close writes its length pair into the file it
// wrote, through the descriptor it holds: a change of the working folder after an Open by a
// relative path, or a rename of the open stream, leaves every other file untouched and the
// stream whole, wherever it now is.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "StreamTestSupport.h"
#include "TestSupport.h"
#include "kelto/KeltoCompress.h"

namespace kelto_test {

namespace {

// The working folder, given back at the end of the test.
class WorkingFolder {
 public:
  WorkingFolder() : m_saved(std::filesystem::current_path()) {}
  ~WorkingFolder() { std::filesystem::current_path(m_saved); }
  WorkingFolder(const WorkingFolder&) = delete;
  WorkingFolder& operator=(const WorkingFolder&) = delete;

 private:
  std::filesystem::path m_saved;
};

// What happens between Open and Close. In folder a the stream is opened as "s" (relative,
// from a); folder b holds a file "s" of its own.
struct Move {
  const char* name;
  void (*run)(const TempDir& dir);
  const char* pszStreamAt;  // where the stream's file is at Close, from dir
};

const Move kMoves[] = {
    {"Chdir", [](const TempDir& dir) { std::filesystem::current_path(dir.File("b")); }, "a/s"},
    {"Rename", [](const TempDir& dir) { std::rename(dir.File("a/s").c_str(), dir.File("a/t").c_str()); }, "a/t"},
    // Another file takes the name the stream was opened by.
    {"RenameAndNewFileAtTheName",
     [](const TempDir& dir) {
       std::rename(dir.File("a/s").c_str(), dir.File("a/t").c_str());
       WriteWholeFile(dir.File("a/s"), std::string("another file took the name"));
     },
     "a/t"},
    {"MoveToAnotherFolder",
     [](const TempDir& dir) { std::rename(dir.File("a/s").c_str(), dir.File("b/moved").c_str()); }, "b/moved"},
};

void PrintTo(const Move& move, std::ostream* os) { *os << move.name; }

class CloseAfterMove : public ::testing::TestWithParam<std::tuple<StreamKind, Move>> {};

}  // namespace

TEST_P(CloseAfterMove, PatchesTheStreamsOwnFileAndNoOther) {
  const StreamKind& kind = std::get<0>(GetParam());
  const Move& move = std::get<1>(GetParam());
  TempDir dir;
  std::filesystem::create_directory(dir.File("a"));
  std::filesystem::create_directory(dir.File("b"));
  // 16 bytes and more: the bytes a patch-up by path would overwrite.
  const Bytes other = ToBytes("the other file's own bytes, untouched");
  WriteWholeFile(dir.File("b/s"), other);
  const Bytes data = SkewedBytes(70000, 5);
  const Bytes expected = WriteStreamFile(*kind.make(), dir.File("expected"), data);

  {
    WorkingFolder saved;
    std::filesystem::current_path(dir.File("a"));
    std::unique_ptr<CCompressedFile> stream = kind.make();
    ASSERT_TRUE(stream->Open("s", kModeCreate));
    Bytes copy = data;
    stream->Write(copy.data(), 30000);
    move.run(dir);
    stream->Write(copy.data() + 30000, static_cast<UINT>(copy.size() - 30000));
    EXPECT_NO_THROW(stream->Close());
  }
  EXPECT_EQ(ReadWholeFile(dir.File("b/s")), other) << "another file was written";
  if (FileExists(dir.File("a/s")) && std::string(move.pszStreamAt) != "a/s") {
    EXPECT_EQ(ReadWholeFile(dir.File("a/s")), ToBytes("another file took the name"))
        << "a file appeared at the name the stream was opened by, or was written";
  }
  EXPECT_TRUE(ReadWholeFile(dir.File(move.pszStreamAt)) == expected) << "the stream is not whole";
}

INSTANTIATE_TEST_SUITE_P(KindsAndMoves, CloseAfterMove,
                         ::testing::Combine(::testing::ValuesIn(CodecKinds()), ::testing::ValuesIn(kMoves)),
                         [](const ::testing::TestParamInfo<CloseAfterMove::ParamType>& info) {
                           return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
                         });

}  // namespace kelto_test
