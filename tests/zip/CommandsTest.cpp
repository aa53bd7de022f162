// CommandsTest.cpp - both commands end to end through the scripted front end: the dialogs'
// arguments, every cancel, the overwrite question, job errors and warnings; and both
// commands found by name in the shared library.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "KeltoZip.h"
#include "PosixOnly.h"
#include "TestSupport.h"
#include "ZipTestSupport.h"
#ifndef _WIN32
#include "FileDialog.h"
#include "FrontEnd.h"
#include "ScriptedFrontEndTest.h"
#endif

namespace kelto_test {
namespace fs = std::filesystem;

#ifdef _WIN32
// The scripted front end drives the windowing stand-in; on Windows the commands show the
// system's common dialogs, which tests/win32/dialogs drives under a virtual display.
TEST(Commands, ScriptedDialogs) { KELTO_POSIX_ONLY("the windowing stand-in's scripted dialogs"); }
#else
namespace {

// The tests compare these titles with what the scripted front end recorded, so they must match the
// commands' captions byte for byte, and this source must keep its encoding.
const char kSourceTitle[] = "选择被压缩文件";
const char kArchiveTitle[] = "选择压缩目的文件名和路径";
const char kExtractTitle[] = "选择解压缩文件";

// src/ holds the files to pack, out/ receives archives, dest/ restored files.
class CommandTest : public ScriptedFrontEndTest {
 protected:
  // The base fixture's SetUp has to come first: every path below is built on m_strDir, which
  // belongs to it.
  void SetUp() override {
    ScriptedFrontEndTest::SetUp();
    for (const char* sub : {"src", "out", "dest"}) fs::create_directory(m_strDir + "/" + sub);
    // The three sources differ in kind: skewed bytes that compress, random bytes that hardly do,
    // and a file of length zero.
    WriteWholeFile(Src("a.txt"), SkewedBytes(5000, 1));
    WriteWholeFile(Src("b.bin"), RandomBytes(700, 2));
    WriteWholeFile(Src("empty"), "");
  }
  std::string Src(const std::string& name) const { return m_strDir + "/src/" + name; }
  std::string Out(const std::string& name) const { return m_strDir + "/out/" + name; }
  std::string Dest(const std::string& name) const { return m_strDir + "/dest/" + name; }

  // The script of a whole compress command: files marked in src/, name typed in out/.
  void ScriptPack(const std::vector<std::string>& marks, const std::string& strTyped) {
    // Steps are queued here before the command runs and are used up by its dialogs in order: the
    // first IDOK confirms the marked sources, the second the typed archive name. A test that
    // expects an overwrite question appends its Answer after this call.
    m_script.GoTo(m_strDir + "/src");
    for (const std::string& mark : marks) m_script.Mark(mark);
    m_script.Press(IDOK).GoTo(m_strDir + "/out").Type(strTyped).Press(IDOK);
  }
  // Open both picks the archive and confirms the first dialog, so the second GoTo already acts in
  // the folder chooser.
  void ScriptExtract(const std::string& strArchive) {
    m_script.GoTo(m_strDir + "/out").Open(strArchive).GoTo(m_strDir + "/dest").Press(IDOK);
  }
};

}  // namespace

// The marks are deliberately out of alphabetical order; the folder listings compared below are
// sorted.
TEST_F(CommandTest, PackAndRestoreThroughTheDialogs) {
  ScriptPack({"b.bin", "a.txt", "empty"}, "backup");
  KeltoCompressFile();
  EXPECT_EQ((std::vector<std::string>{kSourceTitle, kArchiveTitle}), m_script.m_dialogs);
  ASSERT_TRUE(FileExists(Out("backup.qzr")));
  // A listing of the whole folder also shows that no temporary file stayed beside the archive.
  EXPECT_EQ((std::vector<std::string>{"backup.qzr"}), ListFolder(m_strDir + "/out"));
  EXPECT_EQ((std::vector<std::string>{"a.txt", "b.bin", "empty"}), ListFolder(m_strDir + "/src"));

  ScriptExtract("backup.qzr");
  KeltoUnCompressFile();
  // The list of dialogs grows across commands, so the two titles of the compress command still
  // stand in front.
  EXPECT_EQ((std::vector<std::string>{kSourceTitle, kArchiveTitle, kExtractTitle, "Choose folder"}),
            m_script.m_dialogs);
  EXPECT_EQ((std::vector<std::string>{"a.txt", "b.bin", "empty"}), ListFolder(m_strDir + "/dest"));
  for (const char* name : {"a.txt", "b.bin", "empty"})
    EXPECT_EQ(ReadWholeFile(Src(name)), ReadWholeFile(Dest(name)));
  // No question and no warning: each command's one box is its summary.
  ASSERT_EQ(2u, m_script.m_messages.size());
  for (const auto& message : m_script.m_messages) EXPECT_EQ(MB_OK | MB_ICONINFORMATION, message.nType);
}

// b.bin is marked first, yet a.txt must be the first entry: the order comes from the dialog's
// list, not from the order of marking.
TEST_F(CommandTest, EntriesFollowTheDialogsOrder) {
  ScriptPack({"b.bin", "a.txt"}, "x");
  KeltoCompressFile();
  // The first entry's name length and name follow the count.
  Bytes archive = ReadWholeFile(Out("x.qzr"));
  // Count (4 bytes), name length (4) and "a.txt" (5) take 13 bytes; stopping here on a shorter
  // archive keeps the reads below inside the buffer.
  ASSERT_GT(archive.size(), 13u);
  EXPECT_EQ(2u, kelto::LoadLE32(archive.data()));
  EXPECT_EQ(5u, kelto::LoadLE32(archive.data() + 4));
  EXPECT_EQ("a.txt", std::string(archive.begin() + 8, archive.begin() + 13));
}

// Each Inspect callback runs while its dialog is open, inside the command call, so the locals it
// captures by reference are still alive. The archives here hold just "x", which is enough because
// both commands are cancelled before a job starts.
TEST_F(CommandTest, DialogsShowTheirFiltersAndSelectionKinds) {
  WriteWholeFile(Out("old.qzr"), "x");
  WriteWholeFile(Out("note.txt"), "x");
  auto names = [](HWND hwnd) {
    std::vector<std::string> out;
    for (const CListItem& item : GetDlgItem(hwnd, lst1)->items) out.push_back(item.strName);
    return out;
  };
  m_script.GoTo(m_strDir + "/out")
      .Inspect([&](HWND hwnd) {
        EXPECT_EQ("(*.*)", GetWindowTextString(GetDlgItem(hwnd, cmb1)));
        EXPECT_TRUE(GetDlgItem(hwnd, lst1)->bMultiSelect);
        EXPECT_EQ((std::vector<std::string>{"..", "note.txt", "old.qzr"}), names(hwnd));
      })
      .Mark("note.txt")
      .Press(IDOK)
      .Inspect([&](HWND hwnd) {
        EXPECT_EQ("(*.qzr)", GetWindowTextString(GetDlgItem(hwnd, cmb1)));
        EXPECT_FALSE(GetDlgItem(hwnd, lst1)->bMultiSelect);
        // The filter drops note.txt but leaves "..", so folders can still be walked.
        EXPECT_EQ((std::vector<std::string>{"..", "old.qzr"}), names(hwnd));
      })
      .Press(IDCANCEL);
  KeltoCompressFile();
  m_script.GoTo(m_strDir + "/out")
      .Inspect([&](HWND hwnd) {
        EXPECT_EQ("(*.qzr)", GetWindowTextString(GetDlgItem(hwnd, cmb1)));
        EXPECT_FALSE(GetDlgItem(hwnd, lst1)->bMultiSelect);
      })
      .Press(IDCANCEL);
  KeltoUnCompressFile();
}

// A cancel at any dialog ends the command with nothing written.
struct CancelCase {
  const char* pszName;
  bool bExtract;
  int nDialogsBefore;  // dialogs confirmed before the cancel
};

class CancelAt : public CommandTest, public ::testing::WithParamInterface<CancelCase> {};

TEST_P(CancelAt, WritesNothing) {
  const CancelCase& c = GetParam();
  // An extract needs an archive, so one is packed first. Its dialogs are then cleared, so that the
  // count below covers the extract alone.
  if (c.bExtract) {
    ScriptPack({"a.txt"}, "backup");
    KeltoCompressFile();
    m_script.m_dialogs.clear();
  }
  // Taken after the preparation, so the packed archive belongs to the state that must not change.
  auto before = Snapshot(m_strDir);
  if (!c.bExtract) {
    m_script.GoTo(m_strDir + "/src").Mark("a.txt");
    // With one dialog confirmed, the name is typed but not accepted: the cancel must discard it.
    if (c.nDialogsBefore >= 1) m_script.Press(IDOK).GoTo(m_strDir + "/out").Type("backup");
    m_script.Press(IDCANCEL);
    KeltoCompressFile();
  } else {
    m_script.GoTo(m_strDir + "/out");
    if (c.nDialogsBefore >= 1) m_script.Open("backup.qzr").GoTo(m_strDir + "/dest");
    m_script.Press(IDCANCEL);
    KeltoUnCompressFile();
  }
  // The cancelled dialog is recorded too: 0 confirmed gives 1 title, 1 confirmed gives 2.
  EXPECT_EQ(static_cast<std::size_t>(c.nDialogsBefore + 1), m_script.m_dialogs.size());
  EXPECT_EQ(before, Snapshot(m_strDir));
  EXPECT_EQ(1, KeltoLastCommandResult());
}

INSTANTIATE_TEST_SUITE_P(Dialogs, CancelAt,
                         ::testing::Values(CancelCase{"SourceDialog", false, 0},
                                           CancelCase{"ArchiveDialog", false, 1},
                                           CancelCase{"ExtractArchiveDialog", true, 0},
                                           CancelCase{"FolderChooser", true, 1}),
                         [](const auto& info) { return std::string(info.param.pszName); });

TEST_F(CommandTest, OverwriteQuestionConcernsTheNameAsTyped) {
  WriteWholeFile(Out("backup"), "keep");
  WriteWholeFile(Out("backup.qzr"), "old archive");
  // "backup" exists: asked; No keeps the dialog open, and a cancel writes nothing.
  ScriptPack({"a.txt"}, "backup");
  // No returns to the archive dialog, so the script needs a further step to close it.
  m_script.Answer(IDNO).Press(IDCANCEL);
  KeltoCompressFile();
  // The question is the only box; a cancelled command shows no summary.
  ASSERT_EQ(1u, m_script.m_messages.size());
  EXPECT_EQ(kArchiveTitle, m_script.m_messages[0].strCaption);
  EXPECT_EQ(ToBytes("old archive"), ReadWholeFile(Out("backup.qzr")));

  // Yes to it and to backup.qzr: the archive goes to backup.qzr, replacing it; the typed
  // "backup" is left alone.
  ScriptPack({"a.txt"}, "backup");
  // The first Yes is for "backup" as typed, the second for the name with its extension added.
  m_script.Answer(IDYES).Answer(IDYES);
  KeltoCompressFile();
  // Messages add up over both commands: 1 question from the first, then 2 questions and 1 summary.
  EXPECT_EQ(4u, m_script.m_messages.size());  // the two questions and the summary
  EXPECT_EQ(ToBytes("keep"), ReadWholeFile(Out("backup")));
  EXPECT_NE(ToBytes("old archive"), ReadWholeFile(Out("backup.qzr")));
}

TEST_F(CommandTest, ExtractArchiveDialogAsksNoQuestion) {
  ScriptPack({"a.txt"}, "backup");
  KeltoCompressFile();
  // The name is typed rather than opened from the list, since a typed name that exists is what
  // raises the question in the archive dialog of the compress command.
  m_script.GoTo(m_strDir + "/out").Type("backup.qzr").Press(IDOK).GoTo(m_strDir + "/dest").Press(IDOK);
  KeltoUnCompressFile();
  // The low four bits hold the kind of buttons; the mask removes the icon bits, which would
  // otherwise make every comparison differ. The pack summary is checked along with the extract's
  // boxes.
  for (const auto& message : m_script.m_messages)
    EXPECT_NE(MB_YESNO, message.nType & 0x0F) << message.strText;
  EXPECT_EQ(ReadWholeFile(Src("a.txt")), ReadWholeFile(Dest("a.txt")));
}

TEST_F(CommandTest, PackJobErrorReachesTheCallerAndWritesNothing) {
  // A typed name of a file that does not exist.
  m_script.GoTo(m_strDir + "/src")
      .Type("missing.txt")
      .Press(IDOK)
      .GoTo(m_strDir + "/out")
      .Type("x")
      .Press(IDOK);
  // The dialog accepts the missing name, and the exception passes through the command instead of
  // becoming a message box.
  EXPECT_THROW(KeltoCompressFile(), CFileException);
  EXPECT_TRUE(ListFolder(m_strDir + "/out").empty());
}

TEST_F(CommandTest, ExtractJobErrorReachesTheCaller) {
  WriteWholeFile(Out("bad.qzr"), ReadTestData("bad/archive-cut-in-first-name.qzr"));
  ScriptExtract("bad.qzr");
  EXPECT_THROW(KeltoUnCompressFile(), CFileException);
  // The cut lies in the first entry's name, so there is no whole entry before it to restore.
  EXPECT_TRUE(ListFolder(m_strDir + "/dest").empty());
}

TEST_F(CommandTest, JobWarningsAreShown) {
  WriteWholeFile(Out("none.qzr"), ReadTestData("bad/archive-no-entries.qzr"));
  ScriptExtract("none.qzr");
  KeltoUnCompressFile();
  ASSERT_EQ(1u, m_script.m_messages.size());
  EXPECT_EQ(MB_OK | MB_ICONWARNING, m_script.m_messages[0].nType);
  EXPECT_NE(std::string::npos, m_script.m_messages[0].strText.find("no entries"));
}

#endif

TEST(SharedLibrary, ExportsBothCommandsByPlainName) {
#ifdef _WIN32
  // Beside the tests, where Windows looks first.
  void* pLibrary = dlopen("KeltoZip.dll", RTLD_NOW | RTLD_LOCAL);
#else
  // By name when installed; else from the build tree beside the tests.
  void* pLibrary = dlopen("libkeltozip.so", RTLD_NOW | RTLD_LOCAL);
  if (pLibrary == nullptr) {
    fs::path built =
        fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "zip" / "libkeltozip.so";
    pLibrary = dlopen(built.c_str(), RTLD_NOW | RTLD_LOCAL);
  }
#endif
  ASSERT_NE(nullptr, pLibrary) << dlerror();
  for (const char* name :
       {"KeltoCompressFile", "KeltoUnCompressFile", "KeltoInteractiveAvailable", "KeltoLastCommandResult"})
    EXPECT_NE(nullptr, dlsym(pLibrary, name)) << name;
  dlclose(pLibrary);
}

#ifndef _WIN32
// The name typed in the archive dialog, and the archive the command writes.
struct NamingCase {
  const char* pszTyped;
  const char* pszArchive;
};

class ArchiveNaming : public CommandTest, public ::testing::WithParamInterface<NamingCase> {};

// The whole folder is compared, so a second file under the typed name would fail the test as well.
TEST_P(ArchiveNaming, FollowsTheExtensionRule) {
  ScriptPack({"a.txt"}, GetParam().pszTyped);
  KeltoCompressFile();
  EXPECT_EQ((std::vector<std::string>{GetParam().pszArchive}), ListFolder(m_strDir + "/out"));
}

INSTANTIATE_TEST_SUITE_P(Names, ArchiveNaming,
                         ::testing::Values(NamingCase{"backup", "backup.qzr"},
                                           NamingCase{"backup.qzr", "backup.qzr"},
                                           NamingCase{"backup.QZR", "backup.qzr"},
                                           NamingCase{"my.backup.zip", "my.qzr"}));

#endif

}  // namespace kelto_test
