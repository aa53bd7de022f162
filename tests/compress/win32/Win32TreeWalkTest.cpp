// Win32TreeWalkTest.cpp - the tree walk and the restoring steps as Windows has them: names in
// byte order whatever order the folder lists them in, the read-only attribute as the one
// permission bit, times in 100 ns ticks, read-only files still replaced and removed, and
// names that Windows would take for another entry refused at every level.
#define KELTO_NO_GLOBAL_TYPES
#ifndef NOMINMAX
#define NOMINMAX
#endif
#define WIN32_LEAN_AND_MEAN
#include <gtest/gtest.h>
#include <windows.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "kelto/platform/FileSystem.h"
#include "kelto/platform/TempFile.h"
#include "kelto/platform/TreeWalk.h"

namespace kelto_test {
using kelto::CTreeItem;
using kelto::TreeItemKind;

namespace {

std::vector<CTreeItem> Walk(const std::string& path) {
  std::vector<CTreeItem> items;
  CFileException error;
  EXPECT_TRUE(kelto::WalkTree(
      path.c_str(), [&](const CTreeItem& item) { items.push_back(item); }, &error))
      << error.what();
  return items;
}

std::vector<std::string> Paths(const std::vector<CTreeItem>& items) {
  std::vector<std::string> paths;
  for (const CTreeItem& item : items) paths.push_back(item.strPath);
  return paths;
}

void MakeReadOnly(const std::string& path) {
  ASSERT_TRUE(SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_READONLY)) << GetLastError();
}

}  // namespace

// NTFS lists names without regard to case; the walk gives them in byte order ("B" before
// "a"), each file with 0644, or 0444 when read-only, and an empty folder as itself.
TEST(Win32TreeWalk, NamesComeInByteOrderWithTheReadOnlyBitAsTheMode) {
  TempDir dir;
  std::filesystem::create_directories(dir.File("a/empty"));
  WriteWholeFile(dir.File("a/x"), std::string("xx"));
  WriteWholeFile(dir.File("b.txt"), std::string("b"));
  WriteWholeFile(dir.File("B"), std::string("B"));
  WriteWholeFile(dir.File("_"), std::string("_"));
  MakeReadOnly(dir.File("b.txt"));
  const std::vector<CTreeItem> items = Walk(dir.path());
  EXPECT_EQ(Paths(items), (std::vector<std::string>{"B", "_", "a/empty", "a/x", "b.txt"}));
  ASSERT_EQ(items.size(), 5u);
  EXPECT_EQ(items[2].kind, TreeItemKind::kFolder);
  EXPECT_EQ(items[2].nMode, 0755u);
  EXPECT_EQ(items[3].nSize, 2u);
  EXPECT_EQ(items[3].nMode, 0644u);
  EXPECT_EQ(items[4].nMode, 0444u);
  SetFileAttributesA(dir.File("b.txt").c_str(), FILE_ATTRIBUTE_NORMAL);
}

// A restored file read-only from the start is still renamed over an older read-only file, and
// one never committed is still removed, by the object and by the remover.
TEST(Win32TreeWalk, ReadOnlyFilesAreStillReplacedAndRemoved) {
  TempDir dir;
  WriteWholeFile(dir.File("out"), std::string("old"));
  MakeReadOnly(dir.File("out"));
  {
    CTempFile temp;
    temp.Create(dir.path(), dir.File("out"));
    temp.File().Write("new", 3);
    kelto::SetPermissions(temp.File(), 0444);
    kelto::SetModifiedTime(temp.File(), 1234567890123456700LL);
    EXPECT_TRUE(temp.Commit("out", TRUE, TRUE));
  }
  EXPECT_EQ(ReadWholeFile(dir.File("out")), ToBytes("new"));
  std::vector<CTreeItem> items = Walk(dir.path());
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].nMode, 0444u);
  EXPECT_EQ(items[0].llModified, 1234567890123456700LL);
  {
    CTempFile dropped;
    dropped.Create(dir.path(), dir.File("other"));
    kelto::SetPermissions(dropped.File(), 0400);
  }
  CTempFile signalled;
  signalled.Create(dir.path(), dir.File("third"));
  kelto::SetPermissions(signalled.File(), 0400);
  signalled.File().Close();
  kelto::RemoveTemporaryFiles();
  EXPECT_EQ(dir.List(), std::vector<std::string>{"out"});
  SetFileAttributesA(dir.File("out").c_str(), FILE_ATTRIBUTE_NORMAL);
}

// Every level of a path below a folder, and a file opened in one, is one entry of its
// folder: a device's name, a trailing dot or space, a drive or stream and a backslash are
// refused (EINVAL), and nothing is made.
TEST(Win32TreeWalk, LevelsAndFilesThatAreNotOneEntryAreRefused) {
  TempDir dir;
  CFolder base;
  ASSERT_TRUE(base.Open(dir.path().c_str()));
  for (const char* path : {"CON", "a/nul.txt", "a.", "a /b", "c:x", "a/x:s", "a\\b", "a/COM1"}) {
    SCOPED_TRACE(path);
    CFolder folder;
    CFileException error;
    EXPECT_FALSE(kelto::OpenFolderBelow(base, path, folder, true, &error));
    EXPECT_EQ(error.m_lOsError, EINVAL);
    CFile file;
    CFileException fileError;
    EXPECT_FALSE(kelto::OpenFileIn(base, path, file, &fileError));
    EXPECT_EQ(fileError.m_lOsError, EINVAL);
  }
  // "a" alone was made on the way to the refused "a/nul.txt" and "a/x:s".
  EXPECT_EQ(dir.List(), std::vector<std::string>{"a"});
  CFolder made;
  ASSERT_TRUE(kelto::OpenFolderBelow(base, "a/b", made, true));
  WriteWholeFile(dir.File("a/b/f"), std::string("f"));
  CFile file;
  ASSERT_TRUE(kelto::OpenFileIn(made, "f", file));
  CFileException error;
  CFile folderFile;
  EXPECT_FALSE(kelto::OpenFileIn(base, "a", folderFile, &error));
  EXPECT_EQ(error.m_lOsError, EISDIR);
}

}  // namespace kelto_test
