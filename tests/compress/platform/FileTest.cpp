// FileTest.cpp - CFile: files opened by path (modes, seeks, lengths, failures with their path
// and cause), views of a descriptor (bounds, positions, pipes, threads, refusals), shared
// descriptors, fsync, and an Open whose fstat fails.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "TestSupport.h"
#include "kelto/KeltoCompress.h"
#include "kelto/platform/Faults.h"
#include "kelto/platform/FileSystem.h"

namespace kelto_test {

namespace {

Bytes ReadView(CFile& file, UINT nCount) {
  Bytes out(nCount);
  out.resize(file.Read(out.data(), nCount));
  return out;
}

TEST(PlatformFile, OpenFailureFillsTheCallersException) {
  TempDir dir;
  CFile file;
  CFileException error;
  EXPECT_FALSE(file.Open(dir.File("missing").c_str(), CFile::modeRead, &error));
  EXPECT_EQ(error.m_cause, CFileException::fileNotFound);
  EXPECT_EQ(error.m_strFileName, dir.File("missing"));
  EXPECT_NE(std::string(error.what()).find("No such file"), std::string::npos) << error.what();
  EXPECT_FALSE(file.Open(dir.path().c_str(), CFile::modeRead, nullptr)) << "a folder is no file";
  EXPECT_FALSE(file.Open(dir.File("x").c_str(), CFile::modeWrite, nullptr))
      << "modeWrite needs an existing file";
}

TEST(PlatformFile, ModeWriteKeepsTheBytesAndSeekMayPassTheEnd) {
  TempDir dir;
  std::string path = dir.File("f");
  CFile file;
  ASSERT_TRUE(file.Open(path.c_str(), CFile::modeCreate | CFile::modeWrite));
  file.Write("hello", 5);
  EXPECT_EQ(file.Seek(10, CFile::begin), 10) << "a position past the end is allowed";
  EXPECT_EQ(file.GetPosition(), 10u);
  file.Write("!", 1);
  EXPECT_EQ(file.GetLength(), 11u);
  file.Close();
  file.Close();

  ASSERT_TRUE(file.Open(path.c_str(), CFile::modeWrite)) << "modeWrite keeps the bytes";
  EXPECT_EQ(file.GetLength(), 11u);
  file.Write("J", 1);
  file.Close();
  ASSERT_TRUE(file.Open(path.c_str(), CFile::modeRead));
  char buf[32];
  EXPECT_EQ(file.Read(buf, sizeof buf), 11u);
  EXPECT_EQ(std::memcmp(buf, "Jello", 5), 0);
  EXPECT_EQ(file.Read(buf, sizeof buf), 0u);
}

TEST(PlatformFile, FailingOperationsThrowWithPathAndCause) {
  CFile file;
  EXPECT_THROW(file.Read(nullptr, 1), CFileException);
  ASSERT_TRUE(file.Open("/dev/full", CFile::modeCreate | CFile::modeWrite));
  try {
    file.Write("x", 1);
    FAIL() << "writing to a full device must throw";
  } catch (const CFileException& e) {
    EXPECT_EQ(e.m_cause, CFileException::diskFull);
    EXPECT_EQ(e.m_strFileName, "/dev/full");
    EXPECT_STREQ(e.what(), "/dev/full: No space left on device");
  }
}

// Reads, lengths and seeks of views of one file: positions count from the start, reads
// stop at the view's end (or the file's), and the descriptor's own offset never moves.
TEST(FileView, ReadsStayInsideTheView) {
  TempDir dir;
  const Bytes bytes = RandomBytes(100, 1);
  WriteWholeFile(dir.File("f"), bytes);
  Descriptor file(dir.File("f"), O_RDONLY);
  const struct {
    ULONGLONG nStart, nLength;
    std::size_t nVisible;  // bytes the view shows
  } cases[] = {
      {0, CFile::kToEnd, 100}, {10, CFile::kToEnd, 90}, {10, 20, 20}, {0, 0, 0}, {90, 50, 10},
      {150, CFile::kToEnd, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.nStart) + "+" + std::to_string(c.nLength));
    const Bytes visible(bytes.begin() + std::min<ULONGLONG>(c.nStart, 100),
                        bytes.begin() + std::min<ULONGLONG>(c.nStart, 100) + c.nVisible);
    CFile view;
    ASSERT_TRUE(view.Attach(file.Fd(), "view", c.nStart, c.nLength));
    EXPECT_TRUE(view.IsAttached());
    EXPECT_TRUE(view.IsSeekable());
    EXPECT_EQ(view.GetLength64(), c.nLength == CFile::kToEnd ? c.nVisible : c.nLength);
    EXPECT_EQ(ReadView(view, 7),
              Bytes(visible.begin(), visible.begin() + std::min<std::size_t>(7, c.nVisible)));
    EXPECT_EQ(view.Seek64(0, CFile::begin), 0u);
    EXPECT_EQ(ReadView(view, 1000), visible);
    EXPECT_EQ(view.GetPosition(), c.nVisible);
    EXPECT_EQ(ReadView(view, 10), Bytes());
    if (c.nVisible >= 5) {
      EXPECT_EQ(view.Seek64(-5, CFile::current), c.nVisible - 5);
      EXPECT_EQ(ReadView(view, 10), Bytes(visible.end() - 5, visible.end()));
    }
    EXPECT_THROW(view.Seek64(-1, CFile::begin), CFileException);
    view.Close();
    EXPECT_FALSE(view.IsOpen());
    EXPECT_TRUE(IsOpenDescriptor(file.Fd())) << "Close detaches only";
  }
  EXPECT_EQ(lseek(file.Fd(), 0, SEEK_CUR), 0) << "the descriptor's offset never moved";
}

// Writes go to the view's position; a view of fixed length takes nothing past its end.
TEST(FileView, WritesStayInsideTheView) {
  TempDir dir;
  WriteWholeFile(dir.File("f"), std::string("0123456789"));
  Descriptor file(dir.File("f"), O_RDWR);
  CFile view;
  ASSERT_TRUE(view.Attach(file.Fd(), "view", 2, 5));
  view.Write("ab", 2);
  view.Seek64(4, CFile::begin);
  try {
    view.Write("xyz", 3);
    ADD_FAILURE() << "a write past the view's end";
  } catch (const CFileException& e) {
    EXPECT_EQ(e.m_cause, CFileException::diskFull);
    EXPECT_EQ(e.m_strFileName, "view");
  }
  view.Write("z", 1);
  view.Close();
  CFile open;
  ASSERT_TRUE(open.Attach(file.Fd(), "open", 8));
  open.Seek64(0, CFile::end);
  open.Write("END", 3);
  EXPECT_EQ(ReadWholeFile(dir.File("f")), ToBytes("01ab45z789END"));
  EXPECT_EQ(lseek(file.Fd(), 0, SEEK_CUR), 0);
}

// A pipe is read strictly forward, at most the view's length: a forward seek skips, a
// backward one fails, and what lies past the view stays in the pipe.
TEST(FileView, PipeReadsForwardOnly) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  Descriptor readEnd(fds[0]);
  {
    Descriptor writeEnd(fds[1]);
    ASSERT_EQ(write(writeEnd.Fd(), "0123456789abcdef", 16), 16);
  }
  CFile view;
  ASSERT_TRUE(view.Attach(readEnd.Fd(), "pipe", 1000, 10));
  EXPECT_FALSE(view.IsSeekable());
  EXPECT_EQ(view.GetLength64(), 10u);
  EXPECT_EQ(ReadView(view, 3), ToBytes("012"));
  EXPECT_EQ(view.Seek64(2, CFile::current), 5u);
  EXPECT_EQ(ReadView(view, 2), ToBytes("56"));
  try {
    view.Seek64(0, CFile::begin);
    ADD_FAILURE() << "a backward seek on a pipe";
  } catch (const CFileException& e) {
    EXPECT_EQ(e.m_cause, CFileException::badSeek);
  }
  EXPECT_EQ(ReadView(view, 100), ToBytes("789"));
  view.Close();
  ASSERT_TRUE(view.Attach(readEnd.Fd(), "pipe"));
  EXPECT_EQ(view.GetLength64(), CFile::kToEnd) << "known only at its end";
  EXPECT_EQ(ReadView(view, 100), ToBytes("abcdef"));
}

// Views that cannot be made leave the object closed and the descriptor alone.
TEST(FileView, RefusedViewsLeaveTheObjectAndTheDescriptorAlone) {
  TempDir dir;
  WriteWholeFile(dir.File("f"), std::string("x"));
  Descriptor file(dir.File("f"), O_RDONLY);
  Descriptor folder(dir.path(), O_RDONLY | O_DIRECTORY);
  CFile busy;
  ASSERT_TRUE(busy.Attach(file.Fd(), "busy"));
  const struct {
    const char* name;
    CFile* pFile;
    int fd;
    ULONGLONG nStart, nLength;
    int nErrno;
  } cases[] = {
      {"an open object", &busy, file.Fd(), 0, CFile::kToEnd, EBUSY},
      {"no descriptor", nullptr, -1, 0, CFile::kToEnd, EBADF},
      {"a closed descriptor", nullptr, 1000, 0, CFile::kToEnd, EBADF},
      {"a folder", nullptr, folder.Fd(), 0, CFile::kToEnd, EISDIR},
      {"a start past any offset", nullptr, file.Fd(), ~0ull >> 1 | 1ull << 63, 1, EINVAL},
      {"a range past any offset", nullptr, file.Fd(), 1, ~0ull >> 1, EINVAL},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CFile fresh;
    CFile& view = c.pFile ? *c.pFile : fresh;
    errno = 0;
    EXPECT_FALSE(view.Attach(c.fd, "view", c.nStart, c.nLength));
    EXPECT_EQ(errno, c.nErrno);
    if (!c.pFile) {
      EXPECT_FALSE(fresh.IsOpen());
    }
  }
  EXPECT_EQ(busy.GetFilePath(), "busy");
  busy.Close();
  EXPECT_TRUE(IsOpenDescriptor(file.Fd()));
  EXPECT_TRUE(busy.Open(dir.File("f").c_str(), CFile::modeRead)) << "a detached object opens paths again";
}

// Eight threads read their own views of one descriptor in small pieces at once.
TEST(FileView, ViewsOfOneDescriptorServeThreadsAtOnce) {
  TempDir dir;
  const Bytes bytes = RandomBytes(8 * 4096, 2);
  WriteWholeFile(dir.File("f"), bytes);
  Descriptor file(dir.File("f"), O_RDONLY);
  std::vector<Bytes> backs(8);
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&, i] {
      CFile view;
      if (!view.Attach(file.Fd(), "view", 4096u * i, 4096)) return;
      for (Bytes piece; !(piece = ReadView(view, 13)).empty();)
        backs[i].insert(backs[i].end(), piece.begin(), piece.end());
    });
  for (std::thread& thread : threads) thread.join();
  for (int i = 0; i < 8; ++i)
    EXPECT_TRUE(backs[i] == Bytes(bytes.begin() + 4096 * i, bytes.begin() + 4096 * (i + 1))) << i;
}

// A shared descriptor reads and writes through its own position, which moves on as a shell
// sharing standard output expects, and is never closed; it is refused as a view is.
TEST(SharedDescriptor, MovesTheDescriptorsOwnPosition) {
  TempDir dir;
  WriteWholeFile(dir.File("f"), std::string("0123456789"));
  Descriptor file(dir.File("f"), O_RDWR);
  ASSERT_EQ(lseek(file.Fd(), 3, SEEK_SET), 3);
  CFile shared;
  ASSERT_TRUE(shared.AttachShared(file.Fd(), "shared"));
  EXPECT_TRUE(shared.IsAttached());
  EXPECT_EQ(ReadView(shared, 2), ToBytes("34"));
  EXPECT_EQ(lseek(file.Fd(), 0, SEEK_CUR), 5);
  shared.Write("ab", 2);
  EXPECT_EQ(lseek(file.Fd(), 0, SEEK_CUR), 7);
  EXPECT_EQ(shared.GetLength64(), 10u);
  EXPECT_EQ(shared.Seek64(0, CFile::current), 7u);
  shared.Close();
  EXPECT_FALSE(shared.IsOpen());
  EXPECT_TRUE(IsOpenDescriptor(file.Fd())) << "Close detaches only";
  EXPECT_EQ(ReadWholeFile(dir.File("f")), ToBytes("01234ab789"));

  Descriptor folder(dir.path(), O_RDONLY | O_DIRECTORY);
  CFile busy;
  ASSERT_TRUE(busy.AttachShared(file.Fd(), "busy"));
  const struct {
    const char* name;
    CFile* pFile;
    int fd;
    int nErrno;
  } refusals[] = {
      {"an open object", &busy, file.Fd(), EBUSY},
      {"no descriptor", nullptr, -1, EBADF},
      {"a closed descriptor", nullptr, 1000, EBADF},
      {"a folder", nullptr, folder.Fd(), EISDIR},
  };
  for (const auto& c : refusals) {
    SCOPED_TRACE(c.name);
    CFile fresh;
    errno = 0;
    EXPECT_FALSE((c.pFile ? *c.pFile : fresh).AttachShared(c.fd, "shared"));
    EXPECT_EQ(errno, c.nErrno);
  }
}

// The names errors give descriptors.
TEST(SharedDescriptor, DescriptorNames) {
  EXPECT_EQ(kelto::DescriptorName(0), "standard input");
  EXPECT_EQ(kelto::DescriptorName(1), "standard output");
  EXPECT_EQ(kelto::DescriptorName(7), "descriptor 7");
}

// An fstat that fails right after the open is reported with its own error, not read as a
// folder or taken for success.
TEST(PlatformFile, OpenReportsAFailingFstat) {
  TempDir dir;
  WriteWholeFile(dir.File("f"), std::string("x"));
  CFile file;
  CFileException error;
  kelto::FaultPlan plan = {};
  plan.nFailAt[kelto::FaultPlan::kStat] = 1;
  kelto::SetFaultPlan(&plan);
  EXPECT_FALSE(file.Open(dir.File("f").c_str(), CFile::modeRead, &error));
  kelto::SetFaultPlan(nullptr);
  EXPECT_FALSE(file.IsOpen());
  EXPECT_EQ(error.m_cause, CFileException::hardIO);
  EXPECT_EQ(error.m_lOsError, EIO);
  EXPECT_EQ(error.m_strFileName, dir.File("f"));
}

// Flush and Sync reach the disk where there is one, and have nothing to do for a pipe.
TEST(PlatformFile, FlushReachesTheDiskAndSkipsPipes) {
  TempDir dir;
  CFile file;
  ASSERT_TRUE(file.Open(dir.File("f").c_str(), CFile::modeCreate | CFile::modeWrite));
  file.Write("abc", 3);
  EXPECT_NO_THROW(file.Flush());
  file.Close();
  EXPECT_THROW(file.Flush(), CFileException) << "a closed file";
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  Descriptor readEnd(fds[0]), writeEnd(fds[1]);
  ASSERT_TRUE(file.Attach(writeEnd.Fd(), "pipe"));
  EXPECT_NO_THROW(file.Flush());
  CFolder folder;
  ASSERT_TRUE(folder.Open(dir.path().c_str()));
  EXPECT_NO_THROW(folder.Sync());
  folder.Close();
  EXPECT_THROW(folder.Sync(), CFileException);
}

}  // namespace

}  // namespace kelto_test
