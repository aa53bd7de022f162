// FileSystemTest.cpp - CFolder: unique files that replace and follow nothing, renames that
// replace a link itself or never replace, entry types without following links; the path
// helpers.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <set>

#include "PosixOnly.h"
#include "TestSupport.h"
#include "kelto/platform/FileSystem.h"
#include "kelto/platform/TempFiles.h"

namespace kelto_test {
namespace fs = std::filesystem;

// Each row checks both helpers on one path. A bare name belongs to ".", so the folder part is
// never empty, and a file in the root keeps "/" as its folder. A trailing slash gives an empty
// name: "dir/" splits into "dir" and "". Dots play no part in the split, as "/my.dir/README"
// shows.
TEST(PathParts, FolderAndNameSplitAtTheLastSlashOnly) {
  const struct {
    const char* path;
    const char* folder;
    const char* name;
  } cases[] = {
      {"a.txt", ".", "a.txt"},
      {"/a.txt", "/", "a.txt"},
      {"dir/a.b.txt", "dir", "a.b.txt"},
      {"/my.dir/README", "/my.dir", "README"},
      {"dir/", "dir", ""},
#ifdef _WIN32
      // "\\" separates too, and a drive's root keeps its separator.
      {"a\\b", "a", "b"},
      {"C:\\a.txt", "C:\\", "a.txt"},
      {"C:\\dir\\a.txt", "C:\\dir", "a.txt"},
      {"C:a.txt", "C:", "a.txt"},
#else
      {"a\\b", ".", "a\\b"},
#endif
  };
  for (const auto& c : cases) {
    EXPECT_EQ(KeltoFolderOf(c.path), c.folder) << c.path;
    EXPECT_EQ(KeltoNameOf(c.path), c.name) << c.path;
  }
}

// A name in a folder as the user named the folder.
TEST(PathParts, NameInFolder) {
  // A folder of "." or "" adds nothing, so "a" stays "a" and not "./a", while the "./" of "./dir"
  // is kept as typed. A folder that already ends in a slash gets no second one: "dir/" and "a"
  // give "dir/a".
  const struct {
    const char* folder;
    const char* name;
    const char* path;
  } cases[] = {
      {".", "a", "a"}, {"", "a", "a"}, {"dir", "a", "dir/a"}, {"dir/", "a", "dir/a"}, {"/", "a", "/a"},
      {"./dir", "a", "./dir/a"},
  };
  for (const auto& c : cases) EXPECT_EQ(KeltoPathIn(c.folder, c.name), c.path) << c.folder << " " << c.name;
}

// The type of what stands at a path, links followed (where CFolder::TypeOf follows none).
TEST(PathParts, TypeOfPathFollowsLinks) {
  TempDir dir;
  WriteWholeFile(dir.File("file"), std::string("x"));
  ASSERT_EQ(mkdir(dir.File("folder").c_str(), 0700), 0);
#ifndef _WIN32
  ASSERT_EQ(symlink("file", dir.File("to-file").c_str()), 0);
  ASSERT_EQ(symlink("folder", dir.File("to-folder").c_str()), 0);
  // The link itself exists, but following it finds nothing, so the table expects entryNone here,
  // the same as for a missing name.
  ASSERT_EQ(symlink("missing", dir.File("dangling").c_str()), 0);
  // Neither file nor folder, hence entryOther. Opening a fifo for reading blocks until a writer
  // comes, so a type found by a plain open would hang this test.
  ASSERT_EQ(mkfifo(dir.File("fifo").c_str(), 0600), 0);
#endif
  const struct {
    const char* name;
    CFolder::EntryType type;
  } cases[] = {
      {"file", CFolder::entryFile},
      {"folder", CFolder::entryFolder},
      {"missing", CFolder::entryNone},
#ifndef _WIN32
      {"to-file", CFolder::entryFile},
      {"to-folder", CFolder::entryFolder},
      {"dangling", CFolder::entryNone},
      {"fifo", CFolder::entryOther},
#endif
  };
  for (const auto& c : cases) EXPECT_EQ(KeltoTypeOfPath(dir.File(c.name)), c.type) << c.name;
}

// The copy takes the source from where it stands to its end, and the mode goes with it.
TEST(PathParts, CopyToEndAndCopyMode) {
  TempDir dir;
  const Bytes bytes = RandomBytes(10000, 3);
  WriteWholeFile(dir.File("from"), bytes);
#ifdef _WIN32
  // The one bit Windows keeps: read-only.
  constexpr unsigned kMode = 0440;
#else
  constexpr unsigned kMode = 0640;
#endif
  // chmod sets the exact bits, whereas the mode given when a file is created is reduced by the
  // umask.
  ASSERT_EQ(chmod(dir.File("from").c_str(), kMode), 0);
  CFile from, to;
  ASSERT_TRUE(from.Open(dir.File("from").c_str(), CFile::modeRead));
  ASSERT_TRUE(to.Open(dir.File("to").c_str(), CFile::modeCreate | CFile::modeWrite));
  // The copy must start at byte 100, so 9900 of the 10000 bytes are expected. That is no multiple
  // of the 777-byte buffer: twelve full buffers make 9324 bytes and leave a last piece of 576.
  from.Seek64(100, CFile::begin);
  BYTE buffer[777];
  EXPECT_EQ(KeltoCopyToEnd(from, to, buffer, sizeof buffer), bytes.size() - 100);
  KeltoCopyMode(from, to);
  to.Close();
  EXPECT_TRUE(ReadWholeFile(dir.File("to")) == Bytes(bytes.begin() + 100, bytes.end()));
  struct stat st;
  ASSERT_EQ(stat(dir.File("to").c_str(), &st), 0);
#ifdef _WIN32
  EXPECT_EQ(st.st_mode & 0200, 0u) << "read-only";
  // Windows refuses to delete a read-only file, so both files are made writable again before the
  // temporary folder goes.
  ASSERT_EQ(chmod(dir.File("from").c_str(), 0640), 0);
  ASSERT_EQ(chmod(dir.File("to").c_str(), 0640), 0);
#else
  // The mask drops the file type bits that st_mode also holds and keeps the permission and set-id
  // bits.
  EXPECT_EQ(st.st_mode & 07777, kMode);
#endif
}

// A path with nothing at it and a path that names a plain file must fail alike: false is returned,
// the caller's exception holds the path as given, and the object stays closed.
TEST(Folder, OpenFailureFillsTheCallersException) {
  TempDir dir;
  WriteWholeFile(dir.File("file"), std::string("x"));
  for (const std::string& path : {dir.File("missing"), dir.File("file")}) {
    CFolder folder;
    CFileException error;
    EXPECT_FALSE(folder.Open(path.c_str(), &error));
    EXPECT_EQ(error.m_strFileName, path);
    EXPECT_FALSE(folder.IsOpen());
  }
}

TEST(Folder, UniqueFilesAreNewAndDistinct) {
  TempDir dir;
  CFolder folder;
  ASSERT_TRUE(folder.Open(dir.path().c_str()));
  // A repeated name would collapse in the set, so a size of 20 proves that all the names differ.
  // The folder listing then shows that the files outlive their CFile objects.
  std::set<std::string> names;
  for (int i = 0; i < 20; ++i) {
    CFile file;
    std::string name = folder.CreateUniqueFile(file, ".t-");
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test.
    EXPECT_EQ(name.rfind(".t-", 0), 0u);
    // The returned name is relative to the folder, while the file object carries the full path.
    EXPECT_EQ(file.GetFilePath(), dir.File(name));
    file.Write("abc", 3);
    file.Close();
    names.insert(name);
  }
  EXPECT_EQ(names.size(), 20u);
  EXPECT_EQ(dir.List().size(), 20u);
}

TEST(Folder, RenameReplacesAFileOrALinkItself) {
  KELTO_POSIX_ONLY("symbolic links");
  TempDir dir;
  WriteWholeFile(dir.File("target"), std::string("target"));
  WriteWholeFile(dir.File("old"), std::string("old"));
  ASSERT_EQ(symlink("target", dir.File("link").c_str()), 0);
  CFolder folder;
  ASSERT_TRUE(folder.Open(dir.path().c_str()));
  EXPECT_EQ(folder.TypeOf("link"), CFolder::entryLink);
  EXPECT_EQ(folder.TypeOf("old"), CFolder::entryFile);
  EXPECT_EQ(folder.TypeOf("missing"), CFolder::entryNone);
  EXPECT_EQ(folder.TypeOf("."), CFolder::entryFolder);

  // Both rounds write a temporary file in the same folder, close it and rename it over an existing
  // name. For "link" the result must be a plain file, and "target" must still hold its old bytes:
  // a rename that followed the link would have changed it.
  for (const char* name : {"link", "old"}) {
    CFile file;
    std::string temp = folder.CreateUniqueFile(file, ".t-");
    file.Write("new", 3);
    file.Close();
    folder.Rename(temp, name);
    EXPECT_EQ(folder.TypeOf(name), CFolder::entryFile) << name;
    EXPECT_EQ(ReadWholeFile(dir.File(name)), ToBytes("new")) << name;
  }
  EXPECT_EQ(ReadWholeFile(dir.File("target")), ToBytes("target"));
  EXPECT_TRUE(folder.Remove("old"));
  // Removing a name that is already gone returns false, whereas renaming a missing source throws.
  EXPECT_FALSE(folder.Remove("old"));
  EXPECT_THROW(folder.Rename("missing", "other"), CFileException);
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
  // The dangling link counts as taken although following it finds nothing, so testing the target
  // with a call that follows links would not be enough.
  for (const char* to : {"file", "link", "dangling", "folder"}) {
    SCOPED_TRACE(to);
    WriteWholeFile(dir.File("new"), std::string("new"));
    // Cleared in each round, so an EEXIST left by the round before cannot satisfy the check.
    errno = 0;
    EXPECT_FALSE(folder.RenameNoReplace("new", to));
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(ReadWholeFile(dir.File("new")), ToBytes("new"));
  }
  EXPECT_EQ(ReadWholeFile(dir.File("file")), ToBytes("file"));
  EXPECT_EQ(folder.TypeOf("dangling"), CFolder::entryLink);
  // The source is the "new" that the last refused round left in place.
  EXPECT_TRUE(folder.RenameNoReplace("new", "free"));
  EXPECT_EQ(ReadWholeFile(dir.File("free")), ToBytes("new"));
  EXPECT_FALSE(FileExists(dir.File("new")));
  // Only a taken target is reported by returning false; a missing source throws.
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
  // The write left the position at 6, so without this seek the read would start at the end and
  // return nothing.
  file.Seek64(0, CFile::begin);
  // Room for more than the six bytes written: the resize cuts the buffer to the count Read
  // returns, so the comparison checks the length as well as the content.
  Bytes back(10);
  back.resize(file.Read(back.data(), 10));
  EXPECT_EQ(back, ToBytes("staged"));
  file.Close();
  EXPECT_TRUE(folder.Remove(name));
}

}  // namespace kelto_test
