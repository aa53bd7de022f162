// FileSystemTest.cpp - CFolder: unique files that replace and follow nothing, renames that
// replace a link itself, entry types without following links; the path helpers.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <set>

#include "PosixOnly.h"
#include "TestSupport.h"
#include "kelto/platform/FileSystem.h"

using namespace kelto_test;
namespace fs = std::filesystem;

// The split falls at the last separator: "dir/a.b.txt" gives "dir" and "a.b.txt". A bare name lies
// in ".", a file in the root keeps "/" as its folder, and a trailing slash leaves the name empty.
TEST(PathParts, FolderAndName) {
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

TEST(Folder, OpenFailureFillsTheCallersException) {
  TempDir dir;
  WriteWholeFile(dir.File("file"), std::string("x"));
  // Two different failures: a path with nothing at it, and a path that exists but is a plain file.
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
  std::set<std::string> names;
  // The prefix is the same in each round, so the names can differ only in what follows it.
  for (int i = 0; i < 20; ++i) {
    CFile file;
    std::string name = folder.CreateUniqueFile(file, ".t-");
    EXPECT_EQ(name.rfind(".t-", 0), 0u);
    EXPECT_EQ(file.GetFilePath(), dir.File(name));
    file.Write("abc", 3);
    file.Close();
    names.insert(name);
  }
  // The set folds equal names together, so 20 entries mean no name came back twice; the listing
  // checks the disk itself.
  EXPECT_EQ(names.size(), 20u);
  EXPECT_EQ(dir.List().size(), 20u);
}

TEST(Folder, RenameReplacesAFileOrALinkItself) {
  KELTO_POSIX_ONLY("symbolic links");
  TempDir dir;
  WriteWholeFile(dir.File("target"), std::string("target"));
  WriteWholeFile(dir.File("old"), std::string("old"));
  // The link's text is relative, so it resolves beside the link, inside the temporary folder.
  ASSERT_EQ(symlink("target", dir.File("link").c_str()), 0);
  CFolder folder;
  ASSERT_TRUE(folder.Open(dir.path().c_str()));
  EXPECT_EQ(folder.TypeOf("link"), CFolder::entryLink);
  EXPECT_EQ(folder.TypeOf("old"), CFolder::entryFile);
  EXPECT_EQ(folder.TypeOf("missing"), CFolder::entryNone);
  EXPECT_EQ(folder.TypeOf("."), CFolder::entryFolder);

  for (const char* name : {"link", "old"}) {
    CFile file;
    std::string temp = folder.CreateUniqueFile(file, ".t-");
    file.Write("new", 3);
    file.Close();
    folder.Rename(temp, name);
    // The type is checked as well as the bytes, since reading through a surviving link to a
    // changed target would also give "new".
    EXPECT_EQ(folder.TypeOf(name), CFolder::entryFile) << name;
    EXPECT_EQ(ReadWholeFile(dir.File(name)), ToBytes("new")) << name;
  }
  // A rename that followed the link would have left "new" here.
  EXPECT_EQ(ReadWholeFile(dir.File("target")), ToBytes("target"));
  EXPECT_TRUE(folder.Remove("old"));
  // Removing a missing entry returns false, while renaming one throws.
  EXPECT_FALSE(folder.Remove("old"));
  EXPECT_THROW(folder.Rename("missing", "other"), CFileException);
}
