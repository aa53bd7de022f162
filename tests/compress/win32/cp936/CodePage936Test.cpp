// CodePage936Test.cpp - paths in a double-byte ANSI code page: a character whose second byte
// is 0x5C ("\") is no separator, in the path helpers and in the names of a folder. Run with
// the ANSI code page 936 (LC_ALL=zh_CN.UTF-8 under Wine).
#define KELTO_NO_GLOBAL_TYPES
#ifndef NOMINMAX
#define NOMINMAX
#endif
#define WIN32_LEAN_AND_MEAN
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "TestSupport.h"
#include "kelto/platform/File.h"
#include "kelto/platform/FileSystem.h"
#include "kelto/platform/TreeWalk.h"

namespace kelto_test {

namespace {

// U+4E57 in code page 936: its second byte is 0x5C, "\".
const std::string kTrailSlash = "\x81\x5C";
// "报告" in code page 936.
const std::string kReport = "\xB1\xA8\xB8\xE6";

class CodePage936 : public ::testing::Test {
 protected:
  void SetUp() override {
    if (GetACP() != 936) GTEST_SKIP() << "the ANSI code page is " << GetACP() << ", not 936";
  }
};

}  // namespace

TEST_F(CodePage936, SecondByteBackslashIsNoSeparator) {
  const struct {
    std::string path, folder, name;
  } cases[] = {
      {kTrailSlash, ".", kTrailSlash},
      {"dir\\" + kTrailSlash + ".txt", "dir", kTrailSlash + ".txt"},
      {kTrailSlash + "\\" + kTrailSlash, kTrailSlash, kTrailSlash},
      {"C:\\" + kTrailSlash, "C:\\", kTrailSlash},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(KeltoFolderOf(c.path), c.folder) << c.path;
    EXPECT_EQ(KeltoNameOf(c.path), c.name) << c.path;
  }
}

// The name is one entry of the folder, made, renamed to and read back whole; the folder's
// own name may end in such a character too.
TEST_F(CodePage936, NamesWithTheCharacterAreEntriesOfTheirFolder) {
  TempDir dir;
  const std::string folderPath = dir.path() + "\\" + kTrailSlash;
  // Wine's CreateDirectoryA cuts the name at the 0x5C: the wide call, as the library does.
  wchar_t wszPath[MAX_PATH] = {};
  ASSERT_GT(MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, folderPath.c_str(), -1, wszPath, MAX_PATH), 0);
  ASSERT_TRUE(CreateDirectoryW(wszPath, nullptr)) << GetLastError();
  CFolder folder;
  ASSERT_TRUE(folder.Open(folderPath.c_str()));
  EXPECT_EQ(folder.PathOf("a"), folderPath + "/a") << "the folder's path ends in no separator";
  CFile file;
  const std::string temp = folder.CreateUniqueFile(file);
  file.Write("data", 4);
  file.Close();
  const std::string name = kTrailSlash + ".txt";
  folder.Rename(temp, name);
  EXPECT_EQ(folder.TypeOf(name), CFolder::entryFile);
  CFile reader;
  ASSERT_TRUE(reader.Open(folder.PathOf(name).c_str(), CFile::modeRead));
  char buffer[8] = {};
  EXPECT_EQ(reader.Read(buffer, sizeof buffer), 4u);
  EXPECT_EQ(std::string(buffer), "data");
}

// A folder level and a file whose names end in the character are reached below a folder,
// and the walk gives their bytes as they are, in byte order; KeltoPathIn puts a "/" after a
// folder whose name ends in 0x5C.
TEST_F(CodePage936, TreesKeepTheNamesBytes) {
  TempDir dir;
  EXPECT_EQ(KeltoPathIn("d" + kTrailSlash, "a"), "d" + kTrailSlash + "/a");
  EXPECT_EQ(KeltoPathIn("d\\", "a"), "d\\a");
  CFolder base;
  ASSERT_TRUE(base.Open(dir.path().c_str()));
  CFolder folder;
  ASSERT_TRUE(kelto::OpenFolderBelow(base, kTrailSlash + "/" + kReport, folder, true));
  CFile file;
  const std::string temp = folder.CreateUniqueFile(file);
  file.Write("x", 1);
  file.Close();
  folder.Rename(temp, kTrailSlash + ".txt");
  CFile reader;
  ASSERT_TRUE(kelto::OpenFileIn(folder, kTrailSlash + ".txt", reader));
  std::vector<std::string> paths;
  ASSERT_TRUE(kelto::WalkTree(dir.path().c_str(),
                              [&](const kelto::CTreeItem& item) { paths.push_back(item.strPath); }));
  EXPECT_EQ(paths, std::vector<std::string>{kTrailSlash + "/" + kReport + "/" + kTrailSlash + ".txt"});
}

// KeltoMakeFolders walks characters: a level whose name ends in the character is made whole,
// with the levels below it, through "\\" and "/" alike.
TEST_F(CodePage936, MadeFoldersKeepTheCharacterWhole) {
  TempDir dir;
  const std::string top = dir.path() + "\\" + kTrailSlash;
  KeltoMakeFolders(top + "\\" + kReport + "/" + kTrailSlash);
  EXPECT_EQ(KeltoTypeOfPath(top), CFolder::entryFolder);
  EXPECT_EQ(KeltoTypeOfPath(top + "\\" + kReport), CFolder::entryFolder);
  EXPECT_EQ(KeltoTypeOfPath(top + "\\" + kReport + "\\" + kTrailSlash), CFolder::entryFolder);
  // Made again, every level is taken as it stands.
  KeltoMakeFolders(top + "\\" + kReport + "\\" + kTrailSlash);
}

}  // namespace kelto_test
