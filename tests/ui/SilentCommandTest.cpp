// SilentCommandTest.cpp - the commands through the scripted front end where a person could
// lose data or work: an existing archive replaced under the derived name without a
// question, existing files replaced by the extract command without one, a finished job
// that says nothing, a cancel that looks like success.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "FileDialog.h"
#include "FrontEnd.h"
#include "KeltoZip.h"
#include "ScriptedFrontEndTest.h"
#include "TestSupport.h"

namespace kelto_test {
namespace fs = std::filesystem;

namespace {

const char kArchiveTitle[] = "选择压缩目的文件名和路径";

// src/ holds a.txt (5000 bytes) and empty, out/ receives archives, dest/ restored files.
class SilentCommand : public ScriptedFrontEndTest {
 protected:
  void SetUp() override {
    ScriptedFrontEndTest::SetUp();
    for (const char* sub : {"src", "out", "dest"}) fs::create_directory(m_strDir + "/" + sub);
    WriteWholeFile(Path("src/a.txt"), SkewedBytes(5000, 3));
    WriteWholeFile(Path("src/empty"), "");
  }
  std::string Path(const std::string& rel) const { return m_strDir + "/" + rel; }

  // Marks files in src/, confirms, and goes to out/ in the archive dialog.
  CScriptedFrontEnd& ToArchiveDialog(const std::vector<std::string>& marks) {
    m_script.GoTo(Path("src"));
    for (const std::string& mark : marks) m_script.Mark(mark);
    return m_script.Press(IDOK).GoTo(Path("out"));
  }
  std::vector<std::string> Questions() const {
    std::vector<std::string> texts;
    for (const auto& message : m_script.m_messages)
      if ((message.nType & 0x0F) == MB_YESNO) texts.push_back(message.strText);
    return texts;
  }
};

std::string Question(const std::string& strName) {
  return strName + " already exists.\nDo you want to replace it?";
}

// A name typed in the archive dialog, the files already in out/, the names asked about in
// turn (the dialog's own question about the typed name first), and the archive written.
struct ReplaceCase {
  const char* pszLabel;
  const char* pszTyped;
  std::vector<std::string> existing;
  std::vector<std::string> asked;
  const char* pszArchive;
};

void PrintTo(const ReplaceCase& c, std::ostream* os) { *os << c.pszLabel; }

class ArchiveReplace : public SilentCommand, public ::testing::WithParamInterface<ReplaceCase> {
 protected:
  void SetUp() override {
    SilentCommand::SetUp();
    for (const std::string& name : GetParam().existing)
      WriteWholeFile(Path("out/" + name), "earlier " + name);
  }
  std::map<std::string, Bytes> Existing() const {
    std::map<std::string, Bytes> files;
    for (const std::string& name : GetParam().existing) files[name] = ReadWholeFile(Path("out/" + name));
    return files;
  }
};

}  // namespace

TEST_P(ArchiveReplace, YesReplacesOnlyTheArchive) {
  const ReplaceCase& c = GetParam();
  ToArchiveDialog({"a.txt"}).Type(c.pszTyped).Press(IDOK);
  for (std::size_t i = 0; i < c.asked.size(); ++i) m_script.Answer(IDYES);
  KeltoCompressFile();
  std::vector<std::string> expected;
  for (const std::string& name : c.asked) expected.push_back(Question(name));
  EXPECT_EQ(expected, Questions());
  for (const auto& message : m_script.m_messages) {
    if ((message.nType & 0x0F) == MB_YESNO) {
      EXPECT_EQ(kArchiveTitle, message.strCaption);
    }
  }
  KeltoExtractArchive(Path(std::string("out/") + c.pszArchive), Path("dest"));
  EXPECT_EQ(ReadWholeFile(Path("src/a.txt")), ReadWholeFile(Path("dest/a.txt")));
  for (const std::string& name : c.existing) {
    if (name != c.pszArchive) {
      EXPECT_EQ(ToBytes("earlier " + name), ReadWholeFile(Path("out/" + name)));
    }
  }
}

TEST_P(ArchiveReplace, NoKeepsTheDialogOpenAndEveryFile) {
  const ReplaceCase& c = GetParam();
  if (c.asked.empty()) GTEST_SKIP() << "nothing is asked";
  auto before = Existing();
  ToArchiveDialog({"a.txt"}).Type(c.pszTyped).Press(IDOK);
  for (std::size_t i = 0; i + 1 < c.asked.size(); ++i) m_script.Answer(IDYES);
  m_script.Answer(IDNO)
      .Inspect([&](HWND hwnd) {
        EXPECT_EQ(kArchiveTitle, GetWindowTextString(hwnd));
        EXPECT_EQ(c.pszTyped, GetWindowTextString(GetDlgItem(hwnd, edt1)));
      })
      .Press(IDCANCEL);
  KeltoCompressFile();
  EXPECT_EQ(c.asked.size(), Questions().size());
  EXPECT_EQ(2u, m_script.m_dialogs.size());
  EXPECT_EQ(before, Existing());
  EXPECT_EQ(before.size(), ListFolder(Path("out")).size()) << "nothing new in out/";
}

INSTANTIATE_TEST_SUITE_P(
    Names, ArchiveReplace,
    ::testing::Values(ReplaceCase{"ExtensionAdded", "backup", {"backup.qzr"}, {"backup.qzr"}, "backup.qzr"},
                      ReplaceCase{
                          "CaseOfTheExtension", "backup.QZR", {"backup.qzr"}, {"backup.qzr"}, "backup.qzr"},
                      ReplaceCase{"FromTheFirstDot", "my.backup.zip", {"my.qzr"}, {"my.qzr"}, "my.qzr"},
                      ReplaceCase{"TypedAsItIs", "backup.qzr", {"backup.qzr"}, {"backup.qzr"}, "backup.qzr"},
                      ReplaceCase{"TypedAndDerivedBoth",
                                  "backup",
                                  {"backup", "backup.qzr"},
                                  {"backup", "backup.qzr"},
                                  "backup.qzr"},
                      ReplaceCase{"TypedOnly", "backup", {"backup"}, {"backup"}, "backup.qzr"},
                      ReplaceCase{"Neither", "backup", {}, {}, "backup.qzr"}),
    [](const auto& info) { return std::string(info.param.pszLabel); });

// The summary names the files, the bytes and the archive or the folder, in one box.
TEST_F(SilentCommand, FinishedJobsShowWhatTheyDid) {
  ToArchiveDialog({"a.txt", "empty"}).Type("backup").Press(IDOK);
  KeltoCompressFile();
  const std::string strArchive = Path("out/backup.qzr");
  const auto nArchiveBytes = fs::file_size(strArchive);
  ASSERT_EQ(1u, m_script.m_messages.size());
  EXPECT_EQ("Kelto", m_script.m_messages[0].strCaption);
  EXPECT_EQ(MB_OK | MB_ICONINFORMATION, m_script.m_messages[0].nType);
  EXPECT_EQ(
      "2 files (5000 bytes) packed into " + strArchive + ", " + std::to_string(nArchiveBytes) + " bytes.",
      m_script.m_messages[0].strText);

  m_script.GoTo(Path("out")).Open("backup.qzr").GoTo(Path("dest")).Press(IDOK);
  KeltoUnCompressFile();
  ASSERT_EQ(2u, m_script.m_messages.size());
  EXPECT_EQ("Kelto", m_script.m_messages[1].strCaption);
  EXPECT_EQ(MB_OK | MB_ICONINFORMATION, m_script.m_messages[1].nType);
  EXPECT_EQ("2 files (5000 bytes) restored from " + strArchive + " into " + Path("dest") + ".",
            m_script.m_messages[1].strText);
}

TEST_F(SilentCommand, OneFileOneByteAreSingular) {
  WriteWholeFile(Path("src/one"), "x");
  ToArchiveDialog({"one"}).Type("one").Press(IDOK);
  KeltoCompressFile();
  ASSERT_EQ(1u, m_script.m_messages.size());
  EXPECT_EQ(0u, m_script.m_messages[0].strText.rfind("1 file (1 byte) packed into ", 0))
      << m_script.m_messages[0].strText;
}

// Warnings and the summary share the one box, the warnings first.
TEST_F(SilentCommand, WarningsComeInTheSummaryBox) {
  const std::string strLong(60, 'n');
  WriteWholeFile(Path("src/" + strLong), "x");
  ToArchiveDialog({strLong}).Type("long").Press(IDOK);
  KeltoCompressFile();
  ASSERT_EQ(1u, m_script.m_messages.size());
  const auto& message = m_script.m_messages[0];
  EXPECT_EQ("Kelto", message.strCaption);
  EXPECT_EQ(MB_OK | MB_ICONWARNING, message.nType);
  std::size_t nWarning = message.strText.find("52 bytes");
  std::size_t nSummary = message.strText.find("\n\n1 file (1 byte) packed into " + Path("out/long.qzr"));
  EXPECT_NE(std::string::npos, nWarning) << message.strText;
  EXPECT_NE(std::string::npos, nSummary) << message.strText;
  EXPECT_LT(nWarning, nSummary);
}

TEST_F(SilentCommand, FailedJobShowsNoSummary) {
  m_script.GoTo(Path("src")).Type("missing.txt").Press(IDOK).GoTo(Path("out")).Type("x").Press(IDOK);
  EXPECT_THROW(KeltoCompressFile(), CFileException);
  EXPECT_TRUE(m_script.m_messages.empty());
}

// The record of a cancel starts anew with every command, whichever dialog was cancelled.
TEST_F(SilentCommand, LastCommandResultTellsACancelFromAFinishedJob) {
  ToArchiveDialog({"a.txt"}).Press(IDCANCEL);
  KeltoCompressFile();
  EXPECT_EQ(1, KeltoLastCommandResult());
  EXPECT_TRUE(m_script.m_messages.empty()) << "a cancel shows no summary";

  ToArchiveDialog({"a.txt"}).Type("backup").Press(IDOK);
  KeltoCompressFile();
  EXPECT_EQ(0, KeltoLastCommandResult());

  m_script.GoTo(Path("out")).Open("backup.qzr").Press(IDCANCEL);
  KeltoUnCompressFile();
  EXPECT_EQ(1, KeltoLastCommandResult());

  m_script.GoTo(Path("out")).Open("backup.qzr").GoTo(Path("dest")).Press(IDOK);
  KeltoUnCompressFile();
  EXPECT_EQ(0, KeltoLastCommandResult());
}

namespace {

// Files already in dest/ when the extract command restores out/backup.qzr (a.txt, empty),
// the answer to its one question (0: none may be asked), what dest/ then holds, and the end
// of its summary.
struct ExtractOverCase {
  const char* pszLabel;
  std::map<std::string, std::string> before;
  int nAnswer;
  std::map<std::string, std::string> after;  // "src" for the restored file's bytes
  const char* pszSummaryEnd;                   // null: the command ends without a summary
};

void PrintTo(const ExtractOverCase& c, std::ostream* os) { *os << c.pszLabel; }

class ExtractOver : public SilentCommand, public ::testing::WithParamInterface<ExtractOverCase> {};

}  // namespace

// The extract command replaced existing files without a question. It asks once, before
// anything is restored, for all of them (No, keeping them, is the default), and the summary
// tells how many were replaced or kept; Cancel restores nothing.
TEST_P(ExtractOver, AsksOnceBeforeReplacingAndCountsWhatItReplacedOrKept) {
  const ExtractOverCase& c = GetParam();
  KeltoPackFiles({Path("src/a.txt"), Path("src/empty")}, Path("out/backup.qzr"));
  for (const auto& [name, text] : c.before) WriteWholeFile(Path("dest/" + name), text);
  m_script.GoTo(Path("out")).Open("backup.qzr").GoTo(Path("dest")).Press(IDOK);
  if (c.nAnswer != 0) m_script.Answer(c.nAnswer);
  KeltoUnCompressFile();

  std::vector<const CScriptedFrontEnd::MessageRecord*> questions;
  for (const auto& message : m_script.m_messages)
    if ((message.nType & 0x0F) != MB_OK) questions.push_back(&message);
  ASSERT_EQ(questions.size(), c.nAnswer != 0 ? 1u : 0u);
  if (!questions.empty()) {
    EXPECT_EQ(questions[0]->nType, MB_YESNOCANCEL | MB_ICONWARNING | MB_DEFBUTTON2);
    EXPECT_EQ(questions[0]->strCaption, "Kelto");
    for (const auto& [name, text] : c.before) {
      if (name == "a.txt" || name == "empty") {
        EXPECT_NE(questions[0]->strText.find(name), std::string::npos) << questions[0]->strText;
      }
    }
  }
  std::map<std::string, Bytes> expected;
  for (const auto& [name, text] : c.after)
    expected[name] = text == "src" ? ReadWholeFile(Path("src/" + name)) : ToBytes(text);
  std::map<std::string, Bytes> actual;
  for (const std::string& name : ListFolder(Path("dest"))) actual[name] = ReadWholeFile(Path("dest/" + name));
  EXPECT_EQ(actual, expected);
  if (c.pszSummaryEnd == nullptr) {
    EXPECT_EQ(m_script.m_messages.size(), questions.size()) << "a summary after Cancel";
    EXPECT_EQ(1, KeltoLastCommandResult());
  } else {
    ASSERT_FALSE(m_script.m_messages.empty());
    const std::string& strSummary = m_script.m_messages.back().strText;
    const std::string strEnd = std::string(" restored from ") + Path("out/backup.qzr") + " into " + Path("dest") +
                               "." + c.pszSummaryEnd;
    EXPECT_TRUE(strSummary.size() >= strEnd.size() &&
                strSummary.compare(strSummary.size() - strEnd.size(), strEnd.size(), strEnd) == 0)
        << strSummary;
    EXPECT_EQ(0, KeltoLastCommandResult());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Answers, ExtractOver,
    ::testing::Values(ExtractOverCase{"NothingThere", {}, 0, {{"a.txt", "src"}, {"empty", "src"}}, ""},
                      ExtractOverCase{"YesReplacesThemAll",
                                      {{"a.txt", "old a"}, {"empty", "old empty"}},
                                      IDYES,
                                      {{"a.txt", "src"}, {"empty", "src"}},
                                      " 2 existing files replaced."},
                      ExtractOverCase{"NoKeepsThemAndRestoresTheRest",
                                      {{"a.txt", "old a"}, {"other", "not in the archive"}},
                                      IDNO,
                                      {{"a.txt", "old a"}, {"empty", "src"}, {"other", "not in the archive"}},
                                      " 1 existing file kept."},
                      ExtractOverCase{"CancelRestoresNothing",
                                      {{"empty", "old empty"}},
                                      IDCANCEL,
                                      {{"empty", "old empty"}},
                                      nullptr}),
    [](const auto& info) { return std::string(info.param.pszLabel); });

}  // namespace kelto_test
