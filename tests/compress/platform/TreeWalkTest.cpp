// TreeWalkTest.cpp - the tree walk: every kind reported in byte order, no link followed, empty
// folders found, unreadable folders passed over, nothing left open; folder levels that never
// pass through a link; files opened without following or waiting; restored times and modes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#ifndef _WIN32
#include <sys/socket.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#endif

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <vector>

#include "PosixOnly.h"
#include "TestSupport.h"
#include "kelto/platform/Faults.h"
#include "kelto/platform/TreeWalk.h"

namespace kelto_test {
using kelto::CTreeItem;
using kelto::TreeItemKind;
namespace fs = std::filesystem;

namespace {

// The items of a walk of path, in the order the walk gave them.
std::vector<CTreeItem> Walk(const std::string& path) {
  std::vector<CTreeItem> items;
  CFileException error;
  // A failed walk is recorded without ending the test, so the caller still gets the items reported
  // before the failure.
  EXPECT_TRUE(kelto::WalkTree(
      path.c_str(), [&](const CTreeItem& item) { items.push_back(item); }, &error))
      << error.what();
  return items;
}

const char* KindName(TreeItemKind kind) {
  // There is no default label, so a compiler that warns of unhandled enumerators can point out a
  // kind added later; the "?" below serves values outside the enumeration.
  switch (kind) {
    case TreeItemKind::kFile:
      return "file";
    case TreeItemKind::kFolder:
      return "folder";
    case TreeItemKind::kLink:
      return "link";
    case TreeItemKind::kDevice:
      return "device";
    case TreeItemKind::kSocket:
      return "socket";
    case TreeItemKind::kFifo:
      return "fifo";
    case TreeItemKind::kUnreadable:
      return "unreadable";
  }
  return "?";
}

// "kind path" of each item, for comparing whole walks.
std::vector<std::string> Summary(const std::vector<CTreeItem>& items) {
  std::vector<std::string> lines;
  for (const CTreeItem& item : items) lines.push_back(std::string(KindName(item.kind)) + " " + item.strPath);
  return lines;
}

// The mode is set by chmod after the write, so the umask has no say in it. A failing ASSERT
// returns from this helper only; the calling test goes on.
void MakeFile(const std::string& path, const std::string& data, mode_t mode) {
  WriteWholeFile(path, data);
  ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
}

#ifndef _WIN32
// Takes nanoseconds since 1970, for times that are not before it: / and % truncate toward zero, so
// a negative time with a fraction would give a negative nanosecond field, which utimensat refuses.
// 1700000000123456789 splits into 1700000000 seconds and 123456789 nanoseconds.
void SetTime(const std::string& path, long long ns) {
  // The first entry is the access time, left as it is; the second is the modification time.
  struct timespec times[2] = {{0, UTIME_OMIT},
                              {static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// Binds a Unix socket at path; the socket file stays after the descriptor closes.
void MakeSocket(const std::string& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  struct sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  // The comparison is strict because the terminating zero must fit too: the memcpy below copies
  // size() + 1 bytes into a fixed array.
  ASSERT_LT(path.size(), sizeof address.sun_path) << "temporary folder path too long for a socket";
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  EXPECT_EQ(::bind(fd, reinterpret_cast<const struct sockaddr*>(&address), sizeof address), 0) << path;
  ::close(fd);
}

#endif

// Only the difference between two calls means anything: off Windows the count includes the
// descriptor the iterator itself holds on /proc/self/fd, the same one extra each time.
int OpenDescriptorCount() {
#ifdef _WIN32
  return static_cast<int>(kelto_test_win32::OpenHandleCount());
#endif
  int count = 0;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    (void)entry;
    ++count;
  }
  return count;
}

#ifndef _WIN32
// Uses lstat, so a link gives its own mode and size, not its target's, just as the walk must
// report it.
struct stat StatOf(const std::string& path) {
  struct stat st;
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st;
}
#endif

}  // namespace

TEST(TreeWalk, ReportsEveryKindInByteOrderDepthFirstAndFollowsNoLink) {
  KELTO_POSIX_ONLY("symbolic links, FIFOs, sockets and execute bits");
#ifndef _WIN32
  // Kept out of a Windows build because MakeSocket and StatOf exist only in the others.
  TempDir dir;
  const std::string root = dir.File("root");
  fs::create_directories(root + "/a/empty");
  MakeFile(root + "/a/x", "run me", 0755);
  MakeFile(root + "/a.txt", "a", 0644);
  MakeFile(root + "/b.txt", "bb", 0600);
  MakeFile(root + "/z", "", 0644);
  // A name above 0x7F sorts after every ASCII name: bytes compare unsigned.
  MakeFile(root + "/\xc3\xa9", "e", 0644);
  fs::create_symlink("b.txt", root + "/link");
  fs::create_symlink("nowhere", root + "/dangling");
  // The folder stands beside root, so a walk that followed dirlink would betray itself with an
  // item dirlink/secret.
  fs::create_directories(dir.File("outside"));
  MakeFile(dir.File("outside/secret"), "s", 0644);
  fs::create_directory_symlink(dir.File("outside"), root + "/dirlink");
  ASSERT_EQ(::mkfifo((root + "/fifo").c_str(), 0644), 0);
  MakeSocket(root + "/sock");
  // A folder holding only a link stores nothing below it: it is a folder of its own.
  fs::create_directories(root + "/onlylinks");
  fs::create_symlink("../a", root + "/onlylinks/l");

  const std::vector<CTreeItem> items = Walk(root);
  // Names are sorted within each folder, not as whole paths: '.' (0x2E) is below '/' (0x2F), so
  // sorted paths would put a.txt ahead of a/x. Folder a gives no item of its own because it holds
  // a file, while onlylinks gives one, after its contents.
  const std::vector<std::string> expected = {
      "folder a/empty", "file a/x",  "file a.txt",    "file b.txt",       "link dangling",
      "link dirlink",   "fifo fifo", "link link",     "link onlylinks/l", "folder onlylinks",
      "socket sock",    "file z",    "file \xc3\xa9",
  };
  EXPECT_EQ(Summary(items), expected);
  for (const CTreeItem& item : items) {
    const struct stat st = StatOf(root + "/" + item.strPath);
    // The mask drops the file type bits and keeps the permissions with the set-id and sticky bits.
    EXPECT_EQ(item.nMode, st.st_mode & 07777) << item.strPath;
    if (item.kind == TreeItemKind::kFile) {
      EXPECT_EQ(item.nSize, static_cast<kelto::ULONGLONG>(st.st_size)) << item.strPath;
    }
  }
  // Indices are places in the expected list: 1 is a/x, whose "run me" is 6 bytes, and 3 is b.txt.
  EXPECT_EQ(items[1].nMode, 0755u);
  EXPECT_EQ(items[1].nSize, 6u);
  EXPECT_EQ(items[3].nMode, 0600u);
#endif
}

TEST(TreeWalk, TimesCarryTheirNanoseconds) {
  KELTO_POSIX_ONLY("times in nanoseconds (NTFS keeps 100 ns ticks)");
#ifndef _WIN32
  TempDir dir;
  const std::string root = dir.File("root");
  fs::create_directories(root + "/empty");
  MakeFile(root + "/f", "x", 0644);
  const long long fileTime = 1700000000123456789LL;
  const long long folderTime = 1600000000000000001LL;
  // The lone last nanosecond would be lost by a conversion to microseconds or through a double,
  // which near this value steps by 256.
  SetTime(root + "/f", fileTime);
  SetTime(root + "/empty", folderTime);
  const std::vector<CTreeItem> items = Walk(root);
  // Must stop the test on a mismatch, since the items are indexed below.
  ASSERT_EQ(Summary(items), (std::vector<std::string>{"folder empty", "file f"}));
  EXPECT_EQ(items[0].llModified, folderTime);
  EXPECT_EQ(items[1].llModified, fileTime);
#endif
}

TEST(TreeWalk, AnEmptyFolderGivesItselfWithAnEmptyPath) {
  TempDir dir;
  const std::vector<CTreeItem> items = Walk(dir.path());
  // Item paths are relative to the folder walked, so the folder itself has an empty one and its
  // line ends in the space after the kind.
  EXPECT_EQ(Summary(items), (std::vector<std::string>{"folder "}));
}

TEST(TreeWalk, ALinkNamedByTheCallerIsFollowedButNoneBelowIt) {
  KELTO_POSIX_ONLY("symbolic links");
  TempDir dir;
  fs::create_directories(dir.File("real/sub"));
  MakeFile(dir.File("real/sub/f"), "x", 0644);
  fs::create_directories(dir.File("elsewhere"));
  MakeFile(dir.File("elsewhere/g"), "y", 0644);
  fs::create_directory_symlink(dir.File("elsewhere"), dir.File("real/sub/away"));
  fs::create_directory_symlink(dir.File("real"), dir.File("named"));
  // Paths start below the folder that the named link leads to. Had away been followed as well,
  // elsewhere/g would show up as sub/away/g.
  EXPECT_EQ(Summary(Walk(dir.File("named"))), (std::vector<std::string>{"link sub/away", "file sub/f"}));
}

TEST(TreeWalk, ADeviceIsReportedNotRead) {
  KELTO_POSIX_ONLY("device nodes");
#ifndef _WIN32
  TempDir dir;
  // Making a device node usually takes privileges, so being refused one skips the test instead of
  // failing it.
  if (::mknod(dir.File("null").c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0)
    GTEST_SKIP() << "no device node can be made here: " << std::strerror(errno);
  // A device does not count as content, just as a link does not: the folder holding only this one
  // is still reported, after it.
  EXPECT_EQ(Summary(Walk(dir.path())), (std::vector<std::string>{"device null", "folder "}));
#endif
}

TEST(TreeWalk, AnUnopenableFolderIsReportedAndTheWalkGoesOn) {
  TempDir dir;
  fs::create_directories(dir.File("a"));
  MakeFile(dir.File("a/f"), "x", 0644);
  fs::create_directories(dir.File("b"));
  MakeFile(dir.File("b/g"), "y", 0644);
  // The walk's opens: the folder named, then a, then b. The second fails as no permission would.
  kelto::FaultPlan plan = {};
  // Operations are counted from 1 for each kind, so 2 picks the open of a.
  plan.nFailAt[kelto::FaultPlan::kOpen] = 2;
  plan.nErrno = EACCES;
  kelto::SetFaultPlan(&plan);
  const std::vector<CTreeItem> items = Walk(dir.path());
  // Taken away before the assertions: a failing ASSERT returns at once and would leave the plan
  // set for later tests.
  kelto::SetFaultPlan(nullptr);
  // Folder a gives one item in its own place and nothing of its file f. Walk also expects success,
  // so a folder that fails below the named one does not fail the whole walk.
  ASSERT_EQ(Summary(items), (std::vector<std::string>{"unreadable a", "file b/g"}));
  EXPECT_EQ(items[0].nErrno, EACCES);
}

TEST(TreeWalk, ANamedFolderThatCannotBeOpenedFillsTheCallersException) {
  TempDir dir;
  MakeFile(dir.File("file"), "x", 0644);
  // Here the starting folder itself fails, so the error comes through the return value and the
  // exception, and the callback is never called. An empty path counts as missing, not as the
  // current folder.
  const struct {
    std::string path;
    int nErrno;
  } cases[] = {{dir.File("missing"), ENOENT}, {dir.File("file"), ENOTDIR}, {"", ENOENT}};
  for (const auto& c : cases) {
    CFileException error;
    int calls = 0;
    EXPECT_FALSE(kelto::WalkTree(
        c.path.c_str(), [&](const CTreeItem&) { ++calls; }, &error))
        << c.path;
    EXPECT_EQ(error.m_lOsError, c.nErrno) << c.path;
    EXPECT_EQ(error.m_strFileName, c.path);
    EXPECT_EQ(calls, 0);
  }
}

TEST(TreeWalk, AnExceptionFromTheCallerLeavesNoDescriptorOpen) {
  TempDir dir;
  fs::create_directories(dir.File("a/b/c"));
  MakeFile(dir.File("a/b/c/f"), "x", 0644);
  MakeFile(dir.File("a/b/c/g"), "y", 0644);
  // Counted after the tree is made and just before the walk, so that only the walk can change the
  // number.
  const int before = OpenDescriptorCount();
  EXPECT_THROW(kelto::WalkTree(dir.path().c_str(),
                               [](const CTreeItem& item) {
                                 // Thrown three levels down with g still to come, so the walk is
                                 // cut off midway. The exception must reach the caller with its
                                 // type, and the folders opened on the way down must be closed.
                                 if (item.strPath == "a/b/c/f") throw std::runtime_error("stop");
                               }),
               std::runtime_error);
  EXPECT_EQ(OpenDescriptorCount(), before);
}

TEST(OpenFolderBelow, MakesEveryLevelAndTheFolderServesItsFiles) {
  TempDir dir;
  CFolder base;
  ASSERT_TRUE(base.Open(dir.path().c_str()));
  CFolder folder;
  ASSERT_TRUE(kelto::OpenFolderBelow(base, "a/b/c", folder, true));
  EXPECT_EQ(folder.m_strPath, dir.File("a/b/c"));
  CFile file;
  // Making a file through the folder proves which level was opened: the file must then be found
  // under a/b/c.
  const std::string name = folder.CreateUniqueFile(file);
  file.Write("abc", 3);
  file.Close();
  EXPECT_EQ(ReadWholeFile(dir.File("a/b/c/" + name)), ToBytes("abc"));
  // The levels now stand: they are opened, with or without bCreate.
  for (bool bCreate : {false, true}) {
    CFolder again;
    EXPECT_TRUE(kelto::OpenFolderBelow(base, "a/b", again, bCreate));
    // Seeing c as an entry shows that the folder now open is a/b.
    EXPECT_EQ(again.TypeOf("c"), CFolder::entryFolder);
  }
}

TEST(OpenFolderBelow, NeverPassesThroughALinkNorLeavesTheBase) {
  KELTO_POSIX_ONLY("symbolic links");
  TempDir dir;
  fs::create_directories(dir.File("base/real"));
  fs::create_directories(dir.File("outside"));
  fs::create_directory_symlink(dir.File("outside"), dir.File("base/tolink"));
  // The target does not exist, so following this link while creating levels would make it, and the
  // listing of outside below would show it.
  fs::create_symlink(dir.File("outside/made"), dir.File("base/dangling"));
  MakeFile(dir.File("base/file"), "x", 0644);
  CFolder base;
  ASSERT_TRUE(base.Open(dir.File("base").c_str()));
  // ENOTDIR is for a level that stands but is a link, even a dangling one, or a file. EINVAL is
  // for the form of the path: empty, absolute, or with an empty, "." or ".." level. A trailing
  // slash leaves an empty level too, so "real/" is refused here, though KeltoMakeFolders takes
  // "a/b/c/".
  const struct {
    const char* path;
    int nErrno;
  } cases[] = {
      {"tolink", ENOTDIR},       {"tolink/sub", ENOTDIR}, {"real/../tolink", EINVAL}, {"dangling", ENOTDIR},
      {"dangling/sub", ENOTDIR}, {"file", ENOTDIR},       {"file/sub", ENOTDIR},      {"", EINVAL},
      {"/abs", EINVAL},          {"real//x", EINVAL},     {"real/./x", EINVAL},       {"..", EINVAL},
      {"../outside", EINVAL},    {"real/", EINVAL},
  };
  for (const auto& c : cases) {
    CFolder folder;
    CFileException error;
    // Asked with bCreate true, so a refusal cannot be put down to a level that was merely missing.
    EXPECT_FALSE(kelto::OpenFolderBelow(base, c.path, folder, true, &error)) << c.path;
    EXPECT_EQ(error.m_lOsError, c.nErrno) << c.path;
    EXPECT_FALSE(folder.IsOpen()) << c.path;
  }
  // Nothing was made through the links, nor beside the base.
  EXPECT_EQ(ListFolder(dir.File("outside")), std::vector<std::string>{});
  EXPECT_EQ(ListFolder(dir.path()), (std::vector<std::string>{"base", "outside"}));
  // The refused "real//x" and "real/./x" must not have left an x behind.
  EXPECT_EQ(ListFolder(dir.File("base/real")), std::vector<std::string>{});
}

TEST(OpenFolderBelow, AMissingLevelWithoutCreateNamesIt) {
  TempDir dir;
  fs::create_directories(dir.File("a"));
  CFolder base;
  ASSERT_TRUE(base.Open(dir.path().c_str()));
  CFolder folder;
  CFileException error;
  EXPECT_FALSE(kelto::OpenFolderBelow(base, "a/b/c", folder, false, &error));
  EXPECT_EQ(error.m_lOsError, ENOENT);
  // The error names the first level that is missing, a/b, not the whole path asked for.
  EXPECT_EQ(error.m_strFileName, dir.File("a/b"));
  EXPECT_FALSE(FileExists(dir.File("a/b")));
}

TEST(OpenFileIn, OpensARegularFileAndRefusesAllElseWithoutWaiting) {
  KELTO_POSIX_ONLY("symbolic links and FIFOs");
  TempDir dir;
  MakeFile(dir.File("f"), "data", 0644);
  fs::create_symlink("f", dir.File("link"));
  ASSERT_EQ(::mkfifo(dir.File("fifo").c_str(), 0644), 0);
  fs::create_directories(dir.File("sub"));
  MakeFile(dir.File("sub/g"), "g", 0644);
  CFolder folder;
  ASSERT_TRUE(folder.Open(dir.path().c_str()));

  CFile file;
  ASSERT_TRUE(kelto::OpenFileIn(folder, "f", file));
  EXPECT_EQ(file.GetFilePath(), dir.File("f"));
  char buffer[8] = {};
  EXPECT_EQ(file.Read(buffer, sizeof buffer), 4u);
  EXPECT_EQ(std::string(buffer, 4), "data");
  // An open file is not opened over.
  CFileException busy;
  EXPECT_FALSE(kelto::OpenFileIn(folder, "f", file, &busy));
  EXPECT_EQ(busy.m_lOsError, EBUSY);
  file.Close();

  // The link is refused although it leads to a regular file in the same folder. The file sub/g
  // exists, yet a name must be a single entry of the folder. The FIFO has no writer, so an open
  // that waited would hang the test here.
  const struct {
    const char* name;
    int nErrno;
  } cases[] = {{"link", ELOOP},   {"fifo", EINVAL},    {"sub", EISDIR},
               {"sub/g", EINVAL}, {"missing", ENOENT}, {"", EINVAL}};
  for (const auto& c : cases) {
    CFile refused;
    CFileException error;
    EXPECT_FALSE(kelto::OpenFileIn(folder, c.name, refused, &error)) << c.name;
    EXPECT_EQ(error.m_lOsError, c.nErrno) << c.name;
    EXPECT_FALSE(refused.IsOpen()) << c.name;
  }
}

TEST(RestoredFile, TimeAndPermissionsAreSetOnTheDescriptorWithoutSetIdBits) {
  TempDir dir;
  const struct {
    // Nanoseconds since 1970. For -1500000000987654321 the second is -1500000001 and the
    // nanoseconds are 12345679.
    long long time;
    kelto::UINT mode;
    // What must stand outside Windows: the mode without its set-user-ID and set-group-ID bits
    // (06000). So 06755 becomes 0755, while 07777 becomes 01777 because the sticky bit stays.
    kelto::UINT expected;
  } cases[] = {
      {0, 0644, 0644},
      {1700000000123456789LL, 0755, 0755},
      {1, 0600, 0600},
      // Before 1970: the second is negative, its nanoseconds count forward from it.
      {-1, 0444, 0444},
      {-1500000000987654321LL, 0700, 0700},
      {1234567890000000000LL, 06755, 0755},
      {42, 07777, 01777},
  };
  CFolder folder;
  ASSERT_TRUE(folder.Open(dir.path().c_str()));
  for (const auto& c : cases) {
    CFile file;
    const std::string name = folder.CreateUniqueFile(file);
    file.Write("x", 1);
    kelto::SetPermissions(file, c.mode);
    // Comes after the write, which would otherwise move the time to now. A mode such as 0444 set
    // just before does not get in the way, as the file is already open.
    kelto::SetModifiedTime(file, c.time);
    file.Close();
    std::vector<CTreeItem> items;
    // The time is read back through the walk, so the setter and the walk must agree on it to the
    // nanosecond, or to the tick on Windows.
    ASSERT_TRUE(kelto::WalkTree(dir.path().c_str(), [&](const CTreeItem& item) {
      if (item.strPath == name) items.push_back(item);
    }));
    ASSERT_EQ(items.size(), 1u);
#ifdef _WIN32
    // The owner's write bit alone, as the read-only attribute; the time in 100 ns ticks.
    EXPECT_EQ(items[0].nMode, (c.mode & 0200) != 0 ? 0644u : 0444u) << c.mode;
    // Rounds down where / would round toward zero: for -1 the quotient is 0 and the remainder
    // negative, so the tick is -1, which reads back as -100 ns.
    const long long ticks = c.time / 100 - (c.time % 100 < 0 ? 1 : 0);
    EXPECT_EQ(items[0].llModified, ticks * 100) << c.time;
#else
    const struct stat st = StatOf(dir.File(name));
    EXPECT_EQ(st.st_mode & 07777, c.expected) << c.mode;
    EXPECT_EQ(items[0].llModified, c.time) << c.time;
#endif
    folder.Remove(name);
  }
}

TEST(RestoredFile, ASetterOnAClosedFileThrows) {
  CFile file;
  // The object was never opened, so there is no descriptor to set anything on. The setters report
  // this by throwing, where WalkTree and OpenFileIn return false.
  EXPECT_THROW(kelto::SetModifiedTime(file, 0), CFileException);
  EXPECT_THROW(kelto::SetPermissions(file, 0644), CFileException);
}

}  // namespace kelto_test
