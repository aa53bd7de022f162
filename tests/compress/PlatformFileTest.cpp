// PlatformFileTest.cpp - the platform file and folder beyond paths: views of a descriptor
// (bounds, positions, pipes, threads, refusals), fsync, the rename that never replaces, the
// temporary-file registry and its signal-safe remover, the fault plan, and an Open whose
// fstat fails.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "PosixOnly.h"
#include "TestSupport.h"
#include "kelto/KeltoCompress.h"
#include "kelto/platform/Faults.h"
#include "kelto/platform/FileSystem.h"
#include "kelto/platform/TempFiles.h"

using namespace kelto_test;

namespace {

std::atomic<bool> g_bFailNextFstat{false};

}  // namespace

// The library's fstat comes here first: the next call fails with EIO once armed. (Windows
// binds a DLL's calls when it is built: nothing can come between.)
#ifndef _WIN32
extern "C" __attribute__((visibility("default"))) int fstat(int fd, struct stat* st) {
  using Fn = int (*)(int, struct stat*);
  static const Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "fstat"));
  if (g_bFailNextFstat.exchange(false)) {
    errno = EIO;
    return -1;
  }
  return real(fd, st);
}
#endif

namespace {

// A descriptor of its own, closed at the end.
struct Fd {
  explicit Fd(int fd) : fd(fd) {}
  ~Fd() {
    if (fd >= 0) close(fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int fd;
};

bool IsOpenDescriptor(int fd) { return fcntl(fd, F_GETFD) != -1; }

Bytes ReadView(CFile& file, UINT nCount) {
  Bytes out(nCount);
  out.resize(file.Read(out.data(), nCount));
  return out;
}

// Reads, lengths and seeks of views of one file: positions count from the start, reads
// stop at the view's end (or the file's), and the descriptor's own offset never moves.
TEST(FileView, ReadsStayInsideTheView) {
  TempDir dir;
  const Bytes bytes = RandomBytes(100, 1);
  WriteWholeFile(dir.File("f"), bytes);
  Fd file(open(dir.File("f").c_str(), O_RDONLY));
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
    ASSERT_TRUE(view.Attach(file.fd, "view", c.nStart, c.nLength));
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
    EXPECT_TRUE(IsOpenDescriptor(file.fd)) << "Close detaches only";
  }
  EXPECT_EQ(lseek(file.fd, 0, SEEK_CUR), 0) << "the descriptor's offset never moved";
}

// Writes go to the view's position; a view of fixed length takes nothing past its end.
TEST(FileView, WritesStayInsideTheView) {
  TempDir dir;
  WriteWholeFile(dir.File("f"), std::string("0123456789"));
  Fd file(open(dir.File("f").c_str(), O_RDWR));
  CFile view;
  ASSERT_TRUE(view.Attach(file.fd, "view", 2, 5));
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
  ASSERT_TRUE(open.Attach(file.fd, "open", 8));
  open.Seek64(0, CFile::end);
  open.Write("END", 3);
  EXPECT_EQ(ReadWholeFile(dir.File("f")), ToBytes("01ab45z789END"));
  EXPECT_EQ(lseek(file.fd, 0, SEEK_CUR), 0);
}

// A pipe is read strictly forward, at most the view's length: a forward seek skips, a
// backward one fails, and what lies past the view stays in the pipe.
TEST(FileView, PipeReadsForwardOnly) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  Fd readEnd(fds[0]);
  {
    Fd writeEnd(fds[1]);
    ASSERT_EQ(write(writeEnd.fd, "0123456789abcdef", 16), 16);
  }
  CFile view;
  ASSERT_TRUE(view.Attach(readEnd.fd, "pipe", 1000, 10));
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
  ASSERT_TRUE(view.Attach(readEnd.fd, "pipe"));
  EXPECT_EQ(view.GetLength64(), CFile::kToEnd) << "known only at its end";
  EXPECT_EQ(ReadView(view, 100), ToBytes("abcdef"));
}

// Views that cannot be made leave the object closed and the descriptor alone.
TEST(FileView, Refusals) {
  TempDir dir;
  WriteWholeFile(dir.File("f"), std::string("x"));
  Fd file(open(dir.File("f").c_str(), O_RDONLY));
  Fd folder(open(dir.path().c_str(), O_RDONLY | O_DIRECTORY));
  CFile busy;
  ASSERT_TRUE(busy.Attach(file.fd, "busy"));
  const struct {
    const char* name;
    CFile* pFile;
    int fd;
    ULONGLONG nStart, nLength;
    int nErrno;
  } cases[] = {
      {"an open object", &busy, file.fd, 0, CFile::kToEnd, EBUSY},
      {"no descriptor", nullptr, -1, 0, CFile::kToEnd, EBADF},
      {"a closed descriptor", nullptr, 1000, 0, CFile::kToEnd, EBADF},
      {"a folder", nullptr, folder.fd, 0, CFile::kToEnd, EISDIR},
      {"a start past any offset", nullptr, file.fd, ~0ull >> 1 | 1ull << 63, 1, EINVAL},
      {"a range past any offset", nullptr, file.fd, 1, ~0ull >> 1, EINVAL},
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
  EXPECT_TRUE(IsOpenDescriptor(file.fd));
  EXPECT_TRUE(busy.Open(dir.File("f").c_str(), CFile::modeRead)) << "a detached object opens paths again";
}

// Eight threads read their own views of one descriptor in small pieces at once.
TEST(FileView, ViewsOfOneDescriptorServeThreadsAtOnce) {
  TempDir dir;
  const Bytes bytes = RandomBytes(8 * 4096, 2);
  WriteWholeFile(dir.File("f"), bytes);
  Fd file(open(dir.File("f").c_str(), O_RDONLY));
  std::vector<Bytes> backs(8);
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&, i] {
      CFile view;
      if (!view.Attach(file.fd, "view", 4096u * i, 4096)) return;
      for (Bytes piece; !(piece = ReadView(view, 13)).empty();)
        backs[i].insert(backs[i].end(), piece.begin(), piece.end());
    });
  for (std::thread& thread : threads) thread.join();
  for (int i = 0; i < 8; ++i)
    EXPECT_TRUE(backs[i] == Bytes(bytes.begin() + 4096 * i, bytes.begin() + 4096 * (i + 1))) << i;
}

// An fstat that fails right after the open is reported with its own error, not read as a
// folder or taken for success.
TEST(PlatformFile, OpenReportsAFailingFstat) {
  KELTO_POSIX_ONLY("a system call of the library replaced by the test program");
  TempDir dir;
  WriteWholeFile(dir.File("f"), std::string("x"));
  CFile file;
  CFileException error;
  g_bFailNextFstat = true;
  EXPECT_FALSE(file.Open(dir.File("f").c_str(), CFile::modeRead, &error));
  g_bFailNextFstat = false;
  EXPECT_FALSE(file.IsOpen());
  EXPECT_EQ(error.m_cause, CFileException::hardIO);
  EXPECT_EQ(error.m_lOsError, EIO);
  EXPECT_EQ(error.m_strFileName, dir.File("f"));
}

// Flush and Sync reach the disk where there is one, and have nothing to do for a pipe.
TEST(PlatformFile, FlushAndSync) {
  TempDir dir;
  CFile file;
  ASSERT_TRUE(file.Open(dir.File("f").c_str(), CFile::modeCreate | CFile::modeWrite));
  file.Write("abc", 3);
  EXPECT_NO_THROW(file.Flush());
  file.Close();
  EXPECT_THROW(file.Flush(), CFileException) << "a closed file";
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  Fd readEnd(fds[0]), writeEnd(fds[1]);
  ASSERT_TRUE(file.Attach(writeEnd.fd, "pipe"));
  EXPECT_NO_THROW(file.Flush());
  CFolder folder;
  ASSERT_TRUE(folder.Open(dir.path().c_str()));
  EXPECT_NO_THROW(folder.Sync());
  folder.Close();
  EXPECT_THROW(folder.Sync(), CFileException);
}

// RenameNoReplace moves a file to a free name, and refuses with EEXIST whatever stands at
// the name, leaving both entries as they were.
TEST(Folder, RenameNoReplaceNeverReplaces) {
  KELTO_POSIX_ONLY("symbolic links");
  TempDir dir;
  CFolder folder;
  ASSERT_TRUE(folder.Open(dir.path().c_str()));
  WriteWholeFile(dir.File("file"), std::string("file"));
  ASSERT_EQ(symlink("file", dir.File("link").c_str()), 0);
  ASSERT_EQ(symlink("missing", dir.File("dangling").c_str()), 0);
  ASSERT_EQ(mkdir(dir.File("folder").c_str(), 0700), 0);
  for (const char* to : {"file", "link", "dangling", "folder"}) {
    SCOPED_TRACE(to);
    WriteWholeFile(dir.File("new"), std::string("new"));
    errno = 0;
    EXPECT_FALSE(folder.RenameNoReplace("new", to));
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(ReadWholeFile(dir.File("new")), ToBytes("new"));
  }
  EXPECT_EQ(ReadWholeFile(dir.File("file")), ToBytes("file"));
  EXPECT_EQ(folder.TypeOf("dangling"), CFolder::entryLink);
  EXPECT_TRUE(folder.RenameNoReplace("new", "free"));
  EXPECT_EQ(ReadWholeFile(dir.File("free")), ToBytes("new"));
  EXPECT_FALSE(FileExists(dir.File("new")));
  EXPECT_THROW(folder.RenameNoReplace("missing", "other"), CFileException);
}

// A unique file carries the one prefix and can be read back through its object.
TEST(Folder, UniqueFileIsTemporaryAndReadWrite) {
  TempDir dir;
  CFolder folder;
  ASSERT_TRUE(folder.Open(dir.path().c_str()));
  CFile file;
  const std::string name = folder.CreateUniqueFile(file);
  EXPECT_EQ(name.rfind(kelto::kTempFilePrefix, 0), 0u);
  file.Write("staged", 6);
  file.Seek64(0, CFile::begin);
  EXPECT_EQ(ReadView(file, 10), ToBytes("staged"));
  file.Close();
  EXPECT_TRUE(folder.Remove(name));
}

// The remover unlinks exactly the files made and not yet renamed, removed or let go with
// their folder; everything else stays.
TEST(TempFiles, RemoverTakesOnlyFilesStillTemporary) {
  TempDir dir;
  WriteWholeFile(dir.File(std::string(kelto::kTempFilePrefix) + "not-ours"), std::string("theirs"));
  CFolder folder;
  ASSERT_TRUE(folder.Open(dir.path().c_str()));
  std::vector<std::string> names;
  for (int i = 0; i < 5; ++i) {
    CFile file;
    names.push_back(folder.CreateUniqueFile(file));
    file.Close();
  }
  folder.Rename(names[0], "renamed");
  WriteWholeFile(dir.File("taken"), std::string("x"));
  EXPECT_TRUE(folder.RenameNoReplace(names[1], "kept"));
  EXPECT_TRUE(folder.Remove(names[2]));
  // A new file at a removed temporary name is another's: never touched.
  WriteWholeFile(dir.File(names[2]), std::string("another's"));
  {
    CFolder other;
    ASSERT_TRUE(other.Open(dir.path().c_str()));
    CFile file;
    const std::string released = other.CreateUniqueFile(file);
    file.Close();
    other.Close();
    names.push_back(released);
  }
  kelto::RemoveTemporaryFiles();
  std::vector<std::string> expected = {
      std::string(kelto::kTempFilePrefix) + "not-ours", names[2], names[5], "kept", "renamed", "taken"};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(dir.List(), expected);
  kelto::RemoveTemporaryFiles();
  EXPECT_EQ(dir.List(), expected) << "a second call finds nothing more";
}

// The remover in a signal handler: a child makes temporary files, is sent SIGTERM and
// exits from its handler; only its temporary files go.
TEST(TempFiles, RemoverRunsInASignalHandler) {
  KELTO_POSIX_ONLY("fork and signals");
  TempDir dir;
  WriteWholeFile(dir.File("user-file"), std::string("keep"));
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    struct sigaction action = {};
    action.sa_handler = [](int nSignal) {
      kelto::RemoveTemporaryFiles();
      _exit(128 + nSignal);
    };
    sigaction(SIGTERM, &action, nullptr);
    CFolder folder;
    if (!folder.Open(dir.path().c_str())) _exit(1);
    CFile files[3];
    for (CFile& file : files) folder.CreateUniqueFile(file);
    if (write(ready[1], "r", 1) != 1) _exit(1);
    for (;;) pause();
  }
  close(ready[1]);
  char c;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  close(ready[0]);
  EXPECT_EQ(dir.List().size(), 4u);
  kill(child, SIGTERM);
  int nStatus = 0;
  ASSERT_EQ(waitpid(child, &nStatus, 0), child);
  EXPECT_TRUE(WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 128 + SIGTERM);
  EXPECT_EQ(dir.List(), std::vector<std::string>{"user-file"});
}

// The fault plan fails the k-th operation of a kind with the chosen errno, counts what it
// sees, and cuts writes at a quota with ENOSPC.
TEST(Faults, PlanFailsTheKthOperationOfItsKind) {
  using kelto::FaultPlan;
  TempDir dir;
  WriteWholeFile(dir.File("f"), std::string("x"));
  CFolder folder;
  ASSERT_TRUE(folder.Open(dir.path().c_str()));
  // One operation of each kind; true when it failed with the plan's error.
  const struct {
    const char* name;
    FaultPlan::Op op;
    std::function<bool()> run;
  } cases[] = {
      {"open", FaultPlan::kOpen,
       [&] {
         CFile file;
         CFileException error;
         return !file.Open(dir.File("f").c_str(), CFile::modeRead, &error) && error.m_lOsError == EROFS;
       }},
      {"write", FaultPlan::kWrite,
       [&] {
         CFile file;
         if (!file.Open(dir.File("w").c_str(), CFile::modeCreate | CFile::modeWrite)) return false;
         try {
           file.Write("abc", 3);
         } catch (const CFileException& e) {
           return e.m_lOsError == EROFS && ReadWholeFile(dir.File("w")).empty();
         }
         return false;
       }},
      {"fsync", FaultPlan::kFsync,
       [&] {
         try {
           folder.Sync();
         } catch (const CFileException& e) {
           return e.m_lOsError == EROFS;
         }
         return false;
       }},
      {"close", FaultPlan::kClose,
       [&] {
         CFile file;
         if (!file.Open(dir.File("f").c_str(), CFile::modeRead)) return false;
         const int fd = file.m_hFile;
         try {
           file.Close();
         } catch (const CFileException& e) {
           return e.m_lOsError == EROFS && !file.IsOpen() && !IsOpenDescriptor(fd);
         }
         return false;
       }},
      {"rename", FaultPlan::kRename,
       [&] {
         try {
           folder.Rename("f", "g");
         } catch (const CFileException& e) {
           return e.m_lOsError == EROFS && FileExists(dir.File("f"));
         }
         folder.Rename("g", "f");
         return false;
       }},
      {"allocation", FaultPlan::kAlloc,
       [&] {
         CLzssFile stream;
         CFileException error;
         return !stream.Open(dir.File("f").c_str(), CFile::modeRead, &error) && error.m_lOsError == ENOMEM;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Counted only: the operations of one run.
    FaultPlan plan = {};
    kelto::SetFaultPlan(&plan);
    EXPECT_FALSE(c.run());
    const int nPerRun = kelto::FaultCount(c.op);
    EXPECT_GE(nPerRun, 1);
    // The first operation of the second run fails, and only that one.
    plan.nFailAt[c.op] = nPerRun + 1;
    plan.nErrno = EROFS;
    kelto::SetFaultPlan(&plan);
    EXPECT_FALSE(c.run());
    EXPECT_TRUE(c.run());
    EXPECT_FALSE(c.run());
    kelto::SetFaultPlan(nullptr);
  }
  folder.Close();

  FaultPlan quota = {};
  quota.nWriteQuota = 10;
  kelto::SetFaultPlan(&quota);
  CFile file;
  ASSERT_TRUE(file.Open(dir.File("q").c_str(), CFile::modeCreate | CFile::modeWrite));
  file.Write("123456", 6);
  try {
    file.Write("789abc", 6);
    ADD_FAILURE() << "past the quota";
  } catch (const CFileException& e) {
    EXPECT_EQ(e.m_cause, CFileException::diskFull);
    EXPECT_EQ(e.m_lOsError, ENOSPC);
  }
  EXPECT_EQ(kelto::FaultCount(kelto::FaultPlan::kWrite), 3) << "two writes, then the one refused";
  kelto::SetFaultPlan(nullptr);
  file.Close();
  EXPECT_EQ(ReadWholeFile(dir.File("q")), ToBytes("123456789a"));
}

}  // namespace
