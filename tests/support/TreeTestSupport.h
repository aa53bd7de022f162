// TreeTestSupport.h - folder trees for the archive extension's tests: a sample tree with
// what trees hold (nested folders, shared bare names, an empty folder, modes, times with
// nanoseconds), a tree's full state, and the reader that knows nothing of tails.
#ifndef KELTO_TESTS_TREETESTSUPPORT_H_
#define KELTO_TESTS_TREETESTSUPPORT_H_

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "ZipTestSupport.h"
#include "kelto/KeltoCompress.h"
#include "kelto/platform/Endian.h"

namespace kelto_test {

// What stands at a place of a tree: a file's bytes, mode and time, or a folder.
struct TreeNode {
  bool bFolder = false;
  Bytes bytes;
  unsigned nMode = 0;
  long long llModified = 0;  // nanoseconds
  bool operator==(const TreeNode& other) const {
    return bFolder == other.bFolder && bytes == other.bytes && nMode == other.nMode &&
           (bFolder || llModified == other.llModified);
  }
};

inline std::ostream& operator<<(std::ostream& out, const TreeNode& node) {
  if (node.bFolder) return out << "folder";
  char szMode[8];
  std::snprintf(szMode, sizeof szMode, "%04o", node.nMode);
  return out << "file of " << node.bytes.size() << " bytes, mode " << szMode << ", time " << node.llModified;
}

// Sets a file's modification time to nanoseconds since 1970.
inline void SetTime(const std::string& path, long long llModified) {
#ifdef _WIN32
  EXPECT_TRUE(kelto_test_win32::SetModifiedTime(path.c_str(), llModified)) << path;
#else
  struct timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = static_cast<time_t>(llModified / 1000000000);
  times[1].tv_nsec = static_cast<long>(llModified % 1000000000);
  EXPECT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
#endif
}

// Every file and folder below root (root itself left out), with what a restore must keep.
// Folders' times are left out: making the files inside a folder changes its time.
inline std::map<std::string, TreeNode> TreeState(const std::string& root) {
  namespace fs = std::filesystem;
  std::map<std::string, TreeNode> state;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const std::string rel = fs::relative(it->path(), root).generic_string();
    const std::string path = it->path().string();
    struct stat st;
    TreeNode node;
#ifdef _WIN32
    // No links; the read-only attribute is the one permission bit; times in 100 ns ticks.
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    node.nMode = (st.st_mode & S_IWRITE) != 0 ? 0644 : 0444;  // as the library's walk gives them
    if (S_ISDIR(st.st_mode)) {
      node.bFolder = true;
      node.nMode = 0;
    } else {
      node.bytes = ReadWholeFile(path);
      EXPECT_TRUE(kelto_test_win32::ModifiedTime(path.c_str(), &node.llModified)) << path;
    }
#else
    EXPECT_EQ(lstat(path.c_str(), &st), 0);
    node.nMode = st.st_mode & 07777;
    if (S_ISDIR(st.st_mode)) {
      node.bFolder = true;
      node.nMode = 0;
    } else {
      node.bytes = S_ISLNK(st.st_mode) ? ToBytes("-> " + fs::read_symlink(it->path()).string())
                                       : ReadWholeFile(path);
      node.llModified = static_cast<long long>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    }
#endif
    state[rel] = node;
  }
  return state;
}

// Makes below parent the folder "src": nested folders, two README.md in different folders
// (and a README~2.md that a derived name must not take), an empty folder, files of modes
// 0600 and 0755, times with nanoseconds, an empty file and one of a few hundred KiB.
inline void MakeSampleTree(const std::string& parent) {
  namespace fs = std::filesystem;
  const std::string src = parent + "/src";
  fs::create_directories(src + "/docs/api");
  fs::create_directories(src + "/bin");
  fs::create_directories(src + "/empty");
  fs::create_directories(src + "/deep/er/est");
  const struct {
    const char* path;
    Bytes bytes;
    unsigned nMode;
    long long llModified;
  } files[] = {
      {"README.md", ToBytes("# the top\n"), 0644, 1700000000123456789LL},
      {"README~2.md", ToBytes("a name a derived one must skip\n"), 0644, 1600000000000000001LL},
      {"docs/README.md", ToBytes("# the docs\n"), 0600, 1700000001987654321LL},
      {"docs/api/README.md", SkewedBytes(300000, 21), 0640, 1500000000000000000LL},
      {"bin/run.sh", ToBytes("#!/bin/sh\necho run\n"), 0755, 1700000002000000007LL},
      {"deep/er/est/empty.txt", Bytes{}, 0444, 946684800999999999LL},
      {"deep/random.bin", RandomBytes(5000, 22), 0600, 1234567890123456789LL},
  };
  for (const auto& f : files) {
    const std::string path = src + "/" + f.path;
    WriteWholeFile(path, f.bytes);
    EXPECT_EQ(chmod(path.c_str(), f.nMode), 0);
    SetTime(path, f.llModified);
  }
}

// The reader of the format that knows nothing of tails: it reads the counted entries and
// decodes each one's data as an LZSS stream (which ends where its header says, whatever
// follows), restoring every file flat under its stored name. Returns the files by name; a
// name that comes twice fails the test.
inline std::map<std::string, Bytes> ReadAsTheClassicReader(const Bytes& archive) {
  std::map<std::string, Bytes> files;
  std::size_t at = 0;
  auto take32 = [&]() {
    EXPECT_LE(at + 4, archive.size());
    const std::uint32_t v = kelto::LoadLE32(archive.data() + at);
    at += 4;
    return v;
  };
  const std::int32_t count = static_cast<std::int32_t>(take32());
  for (std::int32_t i = 0; i < count && at < archive.size(); ++i) {
    const std::uint32_t n = take32();
    const std::string name(archive.begin() + static_cast<long>(at), archive.begin() + static_cast<long>(at + n));
    at += n;
    const std::uint32_t m = take32();
    TempDir dir;
    WriteWholeFile(dir.File("data"), Bytes(archive.begin() + static_cast<long>(at),
                                           archive.begin() + static_cast<long>(at + m)));
    at += m;
    CLzssFile stream;
    EXPECT_TRUE(stream.Open(dir.File("data").c_str(), kelto::FlagsOf(kelto::OpenMode::read))) << name;
    Bytes data(stream.GetLength());
    const UINT nGot = stream.Read(data.data(), static_cast<UINT>(data.size()));
    EXPECT_EQ(nGot, data.size()) << name;
    stream.Close();
    EXPECT_EQ(files.count(name), 0u) << "two entries named " << name;
    files[name] = data;
  }
  return files;
}

}  // namespace kelto_test

#endif  // KELTO_TESTS_TREETESTSUPPORT_H_
