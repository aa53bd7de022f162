// IostreamTest.cpp - the C++ streams: lines that do not come back, a stream file other than
// the classes', a failed write that leaves a file reading as whole, damage that reads as a
// clean end, a source read past its record, an unseekable sink taken.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <sstream>
#include <string>

#include "PosixOnly.h"
#include "StreamTestSupport.h"
#include "TestSupport.h"
#include "kelto/Buffer.h"
#include "kelto/Iostream.h"
#include "kelto/KeltoCompress.h"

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
    {"LzssFast", Codec::lzss, Level::fast},      {"Lzw", Codec::lzw, Level::classic},
    {"None", Codec::none, Level::classic},
};

// Lines of text, some long, enough to pass the buffers several times.
std::string Lines() {
  std::string strText;
  for (int i = 0; i < 20000; ++i)
    strText += "line " + std::to_string(i) + (i % 97 ? "" : std::string(3000, 'w')) + "\n";
  return strText;
}

class CppStreams : public ::testing::TestWithParam<CodecLevel> {
 protected:
  TempDir m_dir;
};

TEST_P(CppStreams, LinesComeBackAndTheFileIsTheClassesStreamFile) {
  const CodecLevel& c = GetParam();
  const std::string strText = Lines();
  const std::string path = m_dir.File("lines");
  {
    kelto::ofstream out(path.c_str(), c.codec, c.level);
    ASSERT_TRUE(out.is_open());
    std::istringstream lines(strText);
    for (std::string strLine; std::getline(lines, strLine);) out << strLine << '\n';
    out.close();
    EXPECT_TRUE(out.good());
  }
  EXPECT_EQ(ReadWholeFile(path), kelto::EncodeBuffer(c.codec, strText.data(), strText.size(), c.level));

  kelto::ifstream in(path.c_str());
  ASSERT_TRUE(in.is_open());
  std::string strBack;
  for (std::string strLine; std::getline(in, strLine);) strBack += strLine + "\n";
  EXPECT_TRUE(in.eof());
  EXPECT_FALSE(in.bad());
  EXPECT_TRUE(strBack == strText) << strBack.size() << " bytes back of " << strText.size();
}

// ostream into a seekable sink and istream from a source: the sink holds the stream file just
// where it started, and the source is left just after its record.
TEST_P(CppStreams, SinkAndSourceHoldTheStreamFileAndNothingMoreIsTaken) {
  const CodecLevel& c = GetParam();
  const std::string strText = Lines();
  std::stringstream sink;
  sink << "before";
  {
    kelto::ostream out(sink, c.codec, c.level);
    ASSERT_TRUE(out.is_open());
    out << strText;
  }
  sink << "after";
  const Bytes encoded = kelto::EncodeBuffer(c.codec, strText.data(), strText.size(), c.level);
  const std::string strFile(encoded.begin(), encoded.end());
  EXPECT_TRUE(sink.str() == "before" + strFile + "after") << sink.str().size();
  if (c.codec == Codec::none) return;  // raw bytes have no record to end at

  std::istringstream source("before" + strFile + "after");
  source.ignore(6);
  kelto::istream in(source);
  ASSERT_TRUE(in.is_open());
  std::ostringstream back;
  back << in.rdbuf();
  EXPECT_TRUE(back.str() == strText) << back.str().size() << " bytes back of " << strText.size();
  EXPECT_FALSE(in.bad());
  std::string strRest;
  source >> strRest;
  EXPECT_EQ(strRest, "after") << "the source stands just after the record";
}

// A cut stream read through the C++ streams sets badbit, and with exceptions(badbit) throws
// DamagedStream: never a clean end of file.
TEST_P(CppStreams, CutStreamSetsBadbitAndThrowsDamagedStream) {
  const CodecLevel& c = GetParam();
  if (c.codec == Codec::none) GTEST_SKIP() << "raw bytes have no end to miss";
  const std::string strText = Lines();
  const Bytes file = kelto::EncodeBuffer(c.codec, strText.data(), strText.size(), c.level);
  const std::string cut(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(file.size() / 2));
  WriteWholeFile(m_dir.File("cut"), cut);
  kelto::ifstream in(m_dir.File("cut").c_str());
  std::string strLine;
  while (std::getline(in, strLine)) {
  }
  EXPECT_TRUE(in.bad());

  std::istringstream source(cut);
  kelto::istream thrown(source);
  thrown.exceptions(std::ios::badbit);
  std::ostringstream back;
  EXPECT_THROW(
      {
        while (std::getline(thrown, strLine)) {
        }
      },
      kelto::DamagedStream);
}

INSTANTIATE_TEST_SUITE_P(CodecsAndLevels, CppStreams, ::testing::ValuesIn(kCodecLevels),
                         [](const ::testing::TestParamInfo<CodecLevel>& info) { return info.param.name; });

// A sink that cannot seek back cannot take the length pair: refused at once.
TEST(CppStreams, UnseekableSinkIsRefused) {
  struct Unseekable : std::streambuf {
    pos_type seekoff(off_type, std::ios::seekdir, std::ios::openmode) override { return pos_type(-1); }
  } unseekable;
  std::ostream sink(&unseekable);
  kelto::ostream out(sink);
  EXPECT_FALSE(out.is_open());
  EXPECT_TRUE(out.fail());
}

TEST(CppStreams, FileThatCannotBeOpenedSetsFailbit) {
  TempDir dir;
  kelto::ofstream out(dir.File("missing/x").c_str());
  EXPECT_FALSE(out.is_open());
  EXPECT_TRUE(out.fail());
  kelto::ifstream in(dir.File("missing").c_str());
  EXPECT_FALSE(in.is_open());
  EXPECT_TRUE(in.fail());
}

// Under a file-size limit a write fails part-way: the stream's state says so, and the file left
// behind reads as damaged, never as a whole stream of fewer bytes.
TEST(CppStreams, FailedWriteSetsBadbitAndTheFileNeverReadsAsWhole) {
  KELTO_POSIX_ONLY("a real file-size limit (RLIMIT_FSIZE) in a forked child");
  TempDir dir;
  const std::string path = dir.File("limited");
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = {100000, 100000};
    setrlimit(RLIMIT_FSIZE, &limit);
    int nStatus = 0;
    {
      kelto::ofstream out(path.c_str(), Codec::lzss);
      for (int i = 0; i < 200000 && out; ++i) out << "entropy " << (i * 2654435761u) << '\n';
      if (!out.bad()) nStatus |= 1;
      out.close();
      if (!out.fail()) nStatus |= 2;
    }
    _exit(nStatus);
  }
  int nStatus = 0;
  ASSERT_EQ(waitpid(pid, &nStatus, 0), pid);
  ASSERT_TRUE(WIFEXITED(nStatus));
  EXPECT_EQ(WEXITSTATUS(nStatus) & 1, 0) << "the failed write set no badbit";
  EXPECT_EQ(WEXITSTATUS(nStatus) & 2, 0) << "close said whole";
  const Bytes left = ReadWholeFile(path);
  EXPECT_THROW((void)kelto::DecodeBuffer(left.data(), left.size()), kelto::DamagedStream);
}

}  // namespace
}  // namespace kelto_test
