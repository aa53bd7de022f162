// FullDiskTest.cpp - pack and extract onto a 1 MiB file system: "No space left on device"
// naming the user's file, status 1, no temporary file left, every earlier file as it was.
#ifdef _WIN32
#include "PosixOnly.h"

TEST(FullDisk, NeedsPosix) { KELTO_POSIX_ONLY("a small file system mounted for the test"); }
#else
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "KeltoRun.h"
#include "ZipTestSupport.h"

namespace kelto_test {

namespace {

constexpr std::size_t kSpace = 1 << 20;

bool WriteProcFile(const char* path, const std::string& text) {
  int fd = open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool bWritten = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  close(fd);
  return bWritten;
}

// Puts this process (and so the kelto runs it starts) into a mount namespace of its own, whose
// mounts nothing outside sees: as root directly, otherwise inside a user namespace that maps
// the caller's ids. Empty when done, else why not.
std::string EnterOwnMountNamespace() {
  static std::string s_strWhy = [] {
    const uid_t uid = getuid();
    const gid_t gid = getgid();
    if (unshare(CLONE_NEWNS) != 0) {
      const std::string strAsRoot = std::strerror(errno);
      if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
        return "unshare(CLONE_NEWNS): " + strAsRoot + "; in a user namespace: " + std::strerror(errno);
      if (!WriteProcFile("/proc/self/setgroups", "deny") ||
          !WriteProcFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
          !WriteProcFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"))
        return std::string("cannot map the ids in the user namespace: ") + std::strerror(errno);
    }
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
      return std::string("cannot make the mounts private: ") + std::strerror(errno);
    return std::string();
  }();
  return s_strWhy;
}

// A tmpfs of kSpace bytes on a fresh folder, seen by this process and its children only.
class SmallFileSystem {
 public:
  SmallFileSystem() {
    m_strWhy = EnterOwnMountNamespace();
    if (m_strWhy.empty() && mount("tmpfs", m_dir.path().c_str(), "tmpfs", MS_NOSUID | MS_NODEV,
                                  ("size=" + std::to_string(kSpace) + ",mode=0700").c_str()) != 0)
      m_strWhy = std::string("mount -t tmpfs: ") + std::strerror(errno);
  }
  ~SmallFileSystem() {
    if (m_strWhy.empty()) umount2(m_dir.path().c_str(), MNT_DETACH);
  }
  SmallFileSystem(const SmallFileSystem&) = delete;
  SmallFileSystem& operator=(const SmallFileSystem&) = delete;

  // Why no file system could be mounted; empty when it is.
  const std::string& Why() const { return m_strWhy; }
  const std::string& Path() const { return m_dir.path(); }
  std::string File(const std::string& name) const { return m_dir.File(name); }

 private:
  TempDir m_dir;  // the mount point, removed once unmounted
  std::string m_strWhy;
};

#define SKIP_WITHOUT_SMALL_FILE_SYSTEM(fs)                                                       \
  if (!(fs).Why().empty())                                                                       \
  GTEST_SKIP() << "no small file system to fill: neither root nor a user namespace may mount a " \
                  "tmpfs here ("                                                                 \
               << (fs).Why() << ")"

// Sources that outgrow the space at different moments: incompressible data early in its
// encoding, zeros late in theirs (their archive is half as large again as the space) and, on
// extract, both as they are restored.
const struct {
  const char* what;
  Bytes (*make)();
} kBigData[] = {
    {"incompressible", [] { return RandomBytes(kSpace * 3 / 2, 71); }},
    // LZSS packs zeros about 8 to 1: the archive is half as large again as the space.
    {"zeros", [] { return Bytes(kSpace * 12, 0); }},
};

std::string NoSpaceLine(const std::string& path) { return "kelto: " + path + ": No space left on device\n"; }

}  // namespace

// The archive is written beside its name, each stream into it straight.
TEST(FullDisk, PackReportsNoSpaceForTheArchiveAndLeavesTheFolderAsItWas) {
  SmallFileSystem fs;
  SKIP_WITHOUT_SMALL_FILE_SYSTEM(fs);
  TempDir data;
  WriteWholeFile(fs.File("note"), std::string("an earlier file"));
  ASSERT_EQ(RunKeltoIn(fs.Path(), {"pack", "-q", "x.qzr", "note"}).status, 0);
  const auto before = Snapshot(fs.Path());
  for (const auto& big : kBigData) {
    WriteWholeFile(data.File("big"), big.make());
    for (const char* archive : {"x.qzr", "new.qzr"}) {
      SCOPED_TRACE(std::string(big.what) + " into " + archive);
      KeltoResult result = RunKeltoIn(data.path(), {"pack", "-f", "-T", "2", fs.File(archive), "big"});
      EXPECT_EQ(result.status, 1);
      EXPECT_EQ(result.err, NoSpaceLine(fs.File(archive)));
      EXPECT_EQ(Snapshot(fs.Path()), before);
    }
  }
}

// Each entry's stream is decoded from the archive into a temporary file in the destination.
TEST(FullDisk, ExtractReportsNoSpaceForTheFileAndKeepsTheEarlierOne) {
  SmallFileSystem fs;
  SKIP_WITHOUT_SMALL_FILE_SYSTEM(fs);
  TempDir data;
  const Bytes small = SkewedBytes(64 << 10, 72);
  WriteWholeFile(data.File("small"), small);
  WriteWholeFile(fs.File("other"), std::string("not in the archive"));
  for (const auto& big : kBigData) {
    WriteWholeFile(data.File("big"), big.make());
    ASSERT_EQ(RunKeltoIn(data.path(), {"pack", "-f", "-q", "x.qzr", "small", "big"}).status, 0);
    for (bool bEarlier : {true, false}) {
      SCOPED_TRACE(std::string(big.what) +
                   (bEarlier ? " over earlier files" : " into a folder without them"));
      if (bEarlier) {
        WriteWholeFile(fs.File("small"), std::string("the earlier small"));
        WriteWholeFile(fs.File("big"), std::string("the earlier big"));
      }
      const auto before = Snapshot(fs.Path());
      KeltoResult result = RunKeltoIn(data.path(), {"extract", "-f", "-T", "2", "-d", fs.Path(), "x.qzr"});
      EXPECT_EQ(result.status, 1);
      // Two threads decode the two entries at once: either may meet the full disk.
      EXPECT_TRUE(result.err == NoSpaceLine(fs.File("big")) || result.err == NoSpaceLine(fs.File("small")))
          << result.err;
      // The entry before the one that did not fit may be restored, whole; all else is as it was.
      auto after = Snapshot(fs.Path()), expected = before;
      if (after.count("small") && after["small"] == small) expected["small"] = small;
      EXPECT_EQ(after, expected);
      std::remove(fs.File("small").c_str());
      std::remove(fs.File("big").c_str());
    }
  }
}

}  // namespace kelto_test
#endif
