// InputFileTest.cpp - CInputFile: an operand or standard input, read forward as it stands or
// with seeks, a pipe staged into a temporary file first; refusals name the input.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "PipeSupport.h"
#include "TestSupport.h"
#include "kelto/platform/InputFile.h"

namespace kelto_test {

namespace {

// Standard input taken from fd while alive.
class StandardInputFrom {
 public:
  explicit StandardInputFrom(int fd) : m_saved(dup(STDIN_FILENO)) { EXPECT_EQ(dup2(fd, STDIN_FILENO), STDIN_FILENO); }
  ~StandardInputFrom() {
    dup2(m_saved, STDIN_FILENO);
    close(m_saved);
  }
  StandardInputFrom(const StandardInputFrom&) = delete;
  StandardInputFrom& operator=(const StandardInputFrom&) = delete;

 private:
  int m_saved;
};

// TMPDIR for the staged copies while alive.
class TemporaryFolderAt {
 public:
  explicit TemporaryFolderAt(const std::string& path) {
    const char* pszOld = std::getenv("TMPDIR");
    m_bHad = pszOld != nullptr;
    if (m_bHad) m_old = pszOld;
    setenv("TMPDIR", path.c_str(), 1);
  }
  ~TemporaryFolderAt() {
    if (m_bHad)
      setenv("TMPDIR", m_old.c_str(), 1);
    else
      unsetenv("TMPDIR");
  }

 private:
  bool m_bHad;
  std::string m_old;
};

Bytes ReadRest(CFile& file) {
  Bytes out(1 << 16);
  out.resize(file.Read(out.data(), static_cast<UINT>(out.size())));
  return out;
}

// A regular file, named or on standard input at some offset: read where it is, from where
// standard input stands; read with seeks, the view starts there too.
TEST(InputFile, ARegularFileIsReadWhereItIs) {
  TempDir dir;
  const Bytes bytes = RandomBytes(3000, 1);
  WriteWholeFile(dir.File("in"), bytes);
  for (const auto access : {CInputFile::accessForward, CInputFile::accessSeekable}) {
    SCOPED_TRACE(access == CInputFile::accessForward ? "forward" : "seekable");
    {
      CInputFile input;
      input.Open(dir.File("in"), access);
      EXPECT_EQ(input.Shown(), dir.File("in"));
      EXPECT_EQ(input.Start(), 0u);
      EXPECT_EQ(ReadRest(input.File()), bytes);
    }
    Descriptor file(dir.File("in"), O_RDONLY);
    ASSERT_EQ(lseek(file.Fd(), 1000, SEEK_SET), 1000);
    StandardInputFrom standardInput(file.Fd());
    CInputFile input;
    input.Open("-", access);
    EXPECT_EQ(input.Shown(), kelto::kStandardInput);
    EXPECT_EQ(input.Descriptor(), STDIN_FILENO) << "not staged";
    const Bytes rest(bytes.begin() + 1000, bytes.end());
    if (access == CInputFile::accessSeekable) {
      EXPECT_EQ(input.Start(), 1000u);
      EXPECT_EQ(input.File().GetLength64(), rest.size());
      EXPECT_EQ(ReadRest(input.File()), rest);
      input.File().Seek64(0, CFile::begin);
    }
    EXPECT_EQ(ReadRest(input.File()), rest);
    if (access == CInputFile::accessForward) {
      EXPECT_EQ(lseek(STDIN_FILENO, 0, SEEK_CUR), 3000) << "standard input moved on past what was read";
    }
  }
}

// A pipe read with seeks is copied whole into a temporary file first, removed with the
// object; read forward, it is read as it comes.
TEST(InputFile, APipeIsStagedOnlyWhenSeeksAreNeeded) {
  TempDir tmp;
  TemporaryFolderAt tmpdir(tmp.path());
  const Bytes bytes = SkewedBytes(200000, 2);
  {
    FedPipe pipe(bytes);
    StandardInputFrom standardInput(pipe.Fd());
    CInputFile input;
    input.Open("-", CInputFile::accessSeekable);
    EXPECT_NE(input.Descriptor(), STDIN_FILENO);
    EXPECT_EQ(input.Start(), 0u);
    EXPECT_EQ(tmp.List().size(), 1u) << "staged in the temporary folder";
    EXPECT_TRUE(input.File().IsSeekable());
    input.File().Seek64(100, CFile::begin);
    Bytes out(bytes.size());
    out.resize(input.File().Read(out.data(), static_cast<UINT>(out.size())));
    EXPECT_TRUE(out == Bytes(bytes.begin() + 100, bytes.end()));
  }
  EXPECT_TRUE(tmp.List().empty()) << "the staged copy goes with the object";
  FedPipe pipe(bytes);
  StandardInputFrom standardInput(pipe.Fd());
  CInputFile input;
  input.Open("-", CInputFile::accessForward);
  EXPECT_FALSE(input.File().IsSeekable());
  EXPECT_TRUE(tmp.List().empty());
  Bytes out(bytes.size() + 1);
  out.resize(input.File().Read(out.data(), static_cast<UINT>(out.size())));
  EXPECT_TRUE(out == bytes);
}

// What cannot be read is refused, naming the input as given.
TEST(InputFile, RefusalsNameTheInput) {
  TempDir dir;
  const struct {
    const char* name;
    std::string operand;
    int nErrno;
    const char* description;
  } cases[] = {
      {"a folder", dir.path(), EISDIR, "is a folder"},
      {"a missing file", dir.File("missing"), ENOENT, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto access : {CInputFile::accessForward, CInputFile::accessSeekable}) {
      CInputFile input;
      try {
        input.Open(c.operand, access);
        ADD_FAILURE() << "opened";
      } catch (const CFileException& e) {
        EXPECT_EQ(e.m_strFileName, c.operand);
        EXPECT_EQ(e.m_lOsError, c.nErrno);
        if (c.description) {
          EXPECT_EQ(e.m_strDescription, c.description);
        }
      }
    }
  }
}

}  // namespace

}  // namespace kelto_test
