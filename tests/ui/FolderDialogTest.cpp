// FolderDialogTest.cpp - the folder chooser's window tree after OnInitDone, its "Select"
// path, and the file dialog's window tree and listing it is built on.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <string>

#include "FileDialog.h"
#include "FolderDialog.h"
#include "FrontEnd.h"
#include "ScriptedFrontEndTest.h"
#include "TestSupport.h"

namespace kelto_test {
namespace fs = std::filesystem;

namespace {

// Runs dialogs with a scripted front end in a fresh folder; puts back the current directory.
using DialogTest = ScriptedFrontEndTest;

// GetWindowRect answers in screen coordinates, so both corners are converted to the dialog's
// client area. Rectangles from two separate dialog runs then compare even if the windows sat at
// different places: with the client area's origin at (100,50), a control at (110,70)-(160,90) on
// screen becomes (10,20)-(60,40).
CRect ClientRect(HWND hwndDialog, int nId) {
  CRect rect;
  GetWindowRect(GetDlgItem(hwndDialog, nId), rect);
  POINT topLeft{rect.left, rect.top}, bottomRight{rect.right, rect.bottom};
  ScreenToClient(hwndDialog, &topLeft);
  ScreenToClient(hwndDialog, &bottomRight);
  return CRect(topLeft.x, topLeft.y, bottomRight.x, bottomRight.y);
}

// Keeps the list box's own order, so a caller's comparison checks sorting as well as content. The
// "/" marks a folder, which tells it from a file of the same name.
std::vector<std::string> Listing(HWND hwndDialog) {
  std::vector<std::string> names;
  for (const CListItem& item : GetDlgItem(hwndDialog, lst1)->items)
    names.push_back(item.strName + (item.bFolder ? "/" : ""));
  return names;
}

// The plain file dialog's rectangles, which the chooser starts from.
struct Layout {
  CRect ok, cancel, list;
};

// Runs a plain dialog up to Cancel and measures it while its window exists; the lambda fills the
// local by reference during DoModal. Call it before scripting the dialog under test, because both
// use the same script.
Layout PlainLayout(CScriptedFrontEnd& script) {
  Layout layout;
  CFileDialog dialog(TRUE, nullptr, nullptr, OFN_HIDEREADONLY, nullptr, nullptr);
  script
      .Inspect([&](HWND hwnd) {
        layout = {ClientRect(hwnd, IDOK), ClientRect(hwnd, IDCANCEL), ClientRect(hwnd, lst1)};
      })
      .Press(IDCANCEL);
  dialog.DoModal();
  return layout;
}

}  // namespace

using FolderDialog = DialogTest;

// Callers may lean on the class's runtime type information and its defaults, so this pins them
// without showing a window.
TEST_F(FolderDialog, KeepsTheRuntimeClassMessageMapAndFlagsCallersRelyOn) {
  CString folder;
  CFolderDialog dialog(&folder);
  const CRuntimeClass* pClass = dialog.GetRuntimeClass();
  EXPECT_STREQ("CFolderDialog", pClass->m_lpszClassName);
  EXPECT_EQ(0xFFFFu, pClass->m_wSchema);
  EXPECT_EQ(RUNTIME_CLASS(CFileDialog), pClass->m_pBaseClass);
  // A null creation function means MFC's dynamic creation cannot make this class; it has to be
  // constructed with the caller's string.
  EXPECT_EQ(nullptr, pClass->m_pfnCreateObject);
  EXPECT_TRUE(dialog.IsKindOf(RUNTIME_CLASS(CDialog)));
  EXPECT_EQ(&CFileDialog::messageMap, dialog.GetMessageMap()->pBaseMap);
  // An MFC message map ends with an entry whose message is 0. Finding that entry first means the
  // class adds no handlers of its own, and lookups go on to the base map checked above.
  EXPECT_EQ(0u, dialog.GetMessageMap()->pEntries[0].nMessage);
  // The dialog keeps the caller's pointer, not a copy, so the string must outlive the dialog.
  EXPECT_EQ(&folder, dialog.m_pstrFolder);
  EXPECT_TRUE(dialog.m_bOpenFileDialog);
  EXPECT_EQ(6u, dialog.m_ofn.Flags);
  // The pattern asks for two dots in a row: "a.txt" does not match and "a..b" does. This is what
  // keeps ordinary files out of the chooser's listing.
  EXPECT_STREQ("*..*", dialog.m_ofn.lpstrFile);
  EXPECT_EQ(nullptr, dialog.m_ofn.lpstrFilter);
}

TEST_F(FolderDialog, InitDoneHidesTheFileControlsAndMovesOkBesideCancel) {
  // The baseline has to be taken first, since the chooser's expected positions are worked out from
  // the plain dialog's.
  Layout plain = PlainLayout(m_script);
  CString folder;
  CFolderDialog dialog(&folder);
  // The expectations inside the lambda count for nothing if the step never runs; this flag makes
  // such a run fail.
  bool bInspected = false;
  m_script
      .Inspect([&](HWND hwnd) {
        bInspected = true;
        // The dialog object is attached to the child window with id 0, not to the outer window
        // that holds the buttons and the list. Code that reaches for those controls must therefore
        // go through the parent.
        EXPECT_EQ(&dialog, CWnd::FromHandle(GetDlgItem(hwnd, 0)));
        EXPECT_EQ(hwnd, GetParent(dialog.m_hWnd));
        for (int nId : {edt1, stc3, cmb1, stc2}) EXPECT_FALSE(IsWindowVisible(GetDlgItem(hwnd, nId))) << nId;
        for (int nId : {lst1, IDOK, IDCANCEL}) EXPECT_TRUE(IsWindowVisible(GetDlgItem(hwnd, nId))) << nId;

        CRect ok = ClientRect(hwnd, IDOK), cancel = ClientRect(hwnd, IDCANCEL), list = ClientRect(hwnd, lst1);
        // OK keeps its size and ends 4 units left of Cancel. With Cancel's left at 300 and a width
        // of 75, OK runs from 221 to 296.
        EXPECT_EQ(cancel.left - plain.ok.Width() - 4, ok.left);
        EXPECT_EQ(cancel.top, ok.top);
        EXPECT_EQ(plain.ok.Width(), ok.Width());
        EXPECT_EQ(plain.ok.Height(), ok.Height());
        EXPECT_EQ(plain.cancel.left, cancel.left);
        EXPECT_EQ(plain.list.left, list.left);
        EXPECT_EQ(plain.list.top, list.top);
        EXPECT_EQ(plain.list.Width(), list.Width());
        // The list keeps its top and stretches down to 4 units above the button row. With the
        // list's top at 30 and Cancel's top at 250, the height is 216 and the bottom 246.
        EXPECT_EQ(std::abs(cancel.top - plain.list.top - 4), list.Height());
        EXPECT_EQ(cancel.top - 4, list.bottom);

        EXPECT_EQ("Select", GetWindowTextString(GetDlgItem(hwnd, IDOK)));
        EXPECT_EQ("Choose folder", GetWindowTextString(hwnd));
        // The chooser puts its own procedure on the outer window and keeps the one it replaced in
        // a global, where it can be reached for passing messages on.
        EXPECT_EQ(reinterpret_cast<LONG_PTR>(&FolderDialogWndProc), GetWindowLongA(hwnd, GWL_WNDPROC));
        EXPECT_EQ(&CommonDialogWndProc, g_pfnOldWndProc);
      })
      .Press(IDCANCEL);
  EXPECT_EQ(IDCANCEL, dialog.DoModal());
  EXPECT_TRUE(bInspected);
  EXPECT_TRUE(folder.IsEmpty());
}

// The folders are made as "sub", then "other", yet listed the other way round, so the order comes
// from sorting, with "../" ahead. Neither file matches the chooser's pattern.
TEST_F(FolderDialog, ListsFoldersOnly) {
  fs::create_directory("sub");
  fs::create_directory("other");
  WriteWholeFile("a.txt", "a");
  WriteWholeFile("b.qzr", "b");
  CString folder;
  CFolderDialog dialog(&folder);
  m_script
      .Inspect([](HWND hwnd) {
        EXPECT_EQ((std::vector<std::string>{"../", "other/", "sub/"}), Listing(hwnd));
      })
      .Press(IDCANCEL);
  dialog.DoModal();
}

TEST_F(FolderDialog, SelectHandsOverTheFolderShown) {
  fs::create_directories("sub/inner");
  // A starting value that is not empty shows that OK overwrites the string.
  CString folder = "untouched";
  CFolderDialog dialog(&folder);
  // Through the listing: into sub, into inner, back up to sub; no file is chosen.
  m_script.Open("sub").Open("inner").Open("..").Press(IDOK);
  EXPECT_EQ(IDOK, dialog.DoModal());
  EXPECT_EQ(m_strDir + "/sub", folder.str());
  // Moving through folders also moves the process's current directory, and OK leaves it there; the
  // fixture puts it back afterwards.
  EXPECT_EQ(m_strDir + "/sub", fs::current_path().string());
}

// A file the pattern lets through ("a..b"), opened in the list, is the chooser's OK too: it
// ends with the folder shown, never with an unset folder.
TEST_F(FolderDialog, OpeningAListedFileSelectsTheFolder) {
  WriteWholeFile("a..b", "x");
  CString folder;
  CFolderDialog dialog(&folder);
  // No button press follows: opening the file ends the modal loop by itself. The result is the
  // folder alone, without "/a..b".
  m_script.Open("a..b");
  EXPECT_EQ(IDOK, dialog.DoModal());
  EXPECT_EQ(m_strDir, folder.str());
}

TEST_F(FolderDialog, CancelLeavesTheStringAlone) {
  CString folder = "untouched";
  CFolderDialog dialog(&folder);
  m_script.GoTo(m_strDir).Press(IDCANCEL);
  EXPECT_EQ(IDCANCEL, dialog.DoModal());
  EXPECT_EQ("untouched", folder.str());
}

// A folder path longer than 260 bytes is handed over whole, not cut or left unset.
TEST_F(FolderDialog, SelectHandsOverAFolderDeeperThan260Bytes) {
  std::string deep = m_strDir;
  // Eight levels of a slash and 40 letters add 8 * 41 = 328 bytes, which passes 260 whatever the
  // length of the test folder, while each single name stays short.
  for (int i = 0; i < 8; ++i) deep += "/" + std::string(40, static_cast<char>('a' + i));
  fs::create_directories(deep);
  ASSERT_GT(deep.size(), 260u);
  CString folder;
  CFolderDialog dialog(&folder);
  m_script.GoTo(deep).Press(IDOK);
  EXPECT_EQ(IDOK, dialog.DoModal());
  EXPECT_EQ(deep, folder.str());
}

TEST_F(FolderDialog, AFolderThatCannotBeOpenedIsReported) {
  CString folder;
  CFolderDialog dialog(&folder);
  // The failed move leaves the dialog open in the folder it was showing, so the OK that follows
  // still succeeds and hands over that folder.
  m_script.GoTo("missing").Press(IDOK);
  EXPECT_EQ(IDOK, dialog.DoModal());
  ASSERT_EQ(1u, m_script.m_messages.size());
  EXPECT_NE(std::string::npos, m_script.m_messages[0].strText.find("missing"));
  EXPECT_EQ(m_strDir, folder.str());
}

using FileDialog = DialogTest;

TEST_F(FileDialog, PlainDialogShowsEveryControlWithItsTitleAndFilter) {
  CFileDialog dialog(FALSE, nullptr, nullptr, OFN_HIDEREADONLY, "(*.qzr)|*.qzr|", nullptr);
  dialog.m_ofn.lpstrTitle = "Title";
  m_script
      .Inspect([&](HWND hwnd) {
        EXPECT_EQ("Title", GetWindowTextString(hwnd));
        for (int nId : {edt1, stc3, cmb1, stc2, lst1, IDOK, IDCANCEL})
          EXPECT_TRUE(IsWindowVisible(GetDlgItem(hwnd, nId))) << nId;
        EXPECT_EQ(&dialog, CWnd::FromHandle(GetDlgItem(hwnd, 0)));
        // The filter string holds pairs of text and pattern separated by "|"; the combo box shows
        // the text part.
        EXPECT_EQ("(*.qzr)", GetWindowTextString(GetDlgItem(hwnd, cmb1)));
        EXPECT_EQ(reinterpret_cast<LONG_PTR>(&CommonDialogWndProc), GetWindowLongA(hwnd, GWL_WNDPROC));
      })
      .Press(IDCANCEL);
  EXPECT_EQ(IDCANCEL, dialog.DoModal());
  // The object must not keep a handle to a window that is gone once DoModal has returned.
  EXPECT_EQ(nullptr, dialog.m_hWnd);
}

// Every user action reaches the dialog through its current procedure, so a procedure put
// in its place sees each one and can pass it on.
std::vector<std::pair<UINT, WPARAM>> g_seen;
// Set by the test's Inspect step, before the first action that sends a message here. It is a
// global because a window procedure is a plain function pointer and cannot capture.
WNDPROC g_pfnPassOn = nullptr;
LRESULT RecordingWndProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  g_seen.emplace_back(message, wParam);
  return CallWindowProcA(g_pfnPassOn, hwnd, message, wParam, lParam);
}

TEST_F(FileDialog, AReplacedProcedureSeesEveryAction) {
  fs::create_directory("sub");
  WriteWholeFile("a", "a");
  // The record is a global and would otherwise carry over when the test is repeated in one
  // process.
  g_seen.clear();
  CFileDialog dialog(FALSE, nullptr, nullptr, OFN_ALLOWMULTISELECT | OFN_HIDEREADONLY, nullptr, nullptr);
  m_script
      .Inspect([](HWND hwnd) {
        // SetWindowLongA returns the procedure it replaces, which is exactly what the recorder
        // needs for passing messages on.
        g_pfnPassOn = reinterpret_cast<WNDPROC>(
            SetWindowLongA(hwnd, GWL_WNDPROC, reinterpret_cast<LONG_PTR>(&RecordingWndProc)));
      })
      .Open("sub")
      .Open("..")
      .GoTo(m_strDir)
      .Mark("a")
      .Type("a")
      .Press(IDOK);
  ASSERT_EQ(IDOK, dialog.DoModal());
  EXPECT_EQ(m_strDir + "/a", dialog.GetPathName().str());
  // Six actions give eight messages, because opening a folder takes two: the double click, then
  // the WM_GOTOFOLDER it leads to. A scripted GoTo sends just the second. In WM_COMMAND the low
  // word of wParam is the control's id and the high word its notification.
  std::vector<std::pair<UINT, WPARAM>> expected = {{WM_COMMAND, MAKEWPARAM(lst1, LBN_DBLCLK)},
                                                   {WM_GOTOFOLDER, 0},  // into sub
                                                   {WM_COMMAND, MAKEWPARAM(lst1, LBN_DBLCLK)},
                                                   {WM_GOTOFOLDER, 0},  // back up
                                                   {WM_GOTOFOLDER, 0},  // the script's GoTo
                                                   {WM_COMMAND, MAKEWPARAM(lst1, LBN_SELCHANGE)},
                                                   {WM_COMMAND, MAKEWPARAM(edt1, EN_CHANGE)},
                                                   {WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED)}};
  EXPECT_EQ(expected, g_seen);
}

// A typed wildcard followed by OK filters the list anew and keeps the dialog open. Folders stay
// listed under either pattern, and ".hidden.qzr" is left out although it matches the filter.
TEST_F(FileDialog, ListingFollowsTheFilterAndTheTypedPattern) {
  fs::create_directory("sub");
  WriteWholeFile("a.qzr", "a");
  WriteWholeFile("b.txt", "b");
  WriteWholeFile(".hidden.qzr", "h");
  CFileDialog dialog(FALSE, nullptr, nullptr, OFN_HIDEREADONLY, "(*.qzr)|*.qzr|", nullptr);
  m_script
      .Inspect([](HWND hwnd) {
        EXPECT_EQ((std::vector<std::string>{"../", "sub/", "a.qzr"}), Listing(hwnd));
      })
      .Type("*.txt")
      .Press(IDOK)
      .Inspect([](HWND hwnd) {
        EXPECT_EQ((std::vector<std::string>{"../", "sub/", "b.txt"}), Listing(hwnd));
      })
      .Press(IDCANCEL);
  EXPECT_EQ(IDCANCEL, dialog.DoModal());
}

TEST_F(FileDialog, MarkedFilesComeBackInListingOrder) {
  for (const char* name : {"c", "a", "b"}) WriteWholeFile(name, name);
  CFileDialog dialog(FALSE, nullptr, nullptr, OFN_ALLOWMULTISELECT | OFN_HIDEREADONLY, "(*.*)|*.*|", nullptr);
  // Marking works as a toggle, so the second "b" takes the first one back. What remains, "c" then
  // "a", is returned as "a", "c".
  m_script.Mark("c").Mark("a").Mark("b").Mark("b").Press(IDOK);
  ASSERT_EQ(IDOK, dialog.DoModal());
  std::vector<std::string> paths;
  for (POSITION pos = dialog.GetStartPosition(); pos != nullptr;)
    paths.push_back(dialog.GetNextPathName(pos).str());
  EXPECT_EQ((std::vector<std::string>{m_strDir + "/a", m_strDir + "/c"}), paths);
}

// Marks made in one folder must not come back as paths in another.
TEST_F(FileDialog, MarksStayInTheirFolder) {
  fs::create_directory("sub");
  WriteWholeFile("a", "a");
  WriteWholeFile("sub/b", "b");
  CFileDialog dialog(FALSE, nullptr, nullptr, OFN_ALLOWMULTISELECT | OFN_HIDEREADONLY, nullptr, nullptr);
  // Opening "sub" drops the mark on "a" and empties the name box; otherwise "a" could be looked
  // for in the wrong folder.
  m_script.Mark("a")
      .Open("sub")
      .Inspect([](HWND hwnd) { EXPECT_EQ("", GetWindowTextString(GetDlgItem(hwnd, edt1))); })
      .Mark("b")
      .Press(IDOK);
  ASSERT_EQ(IDOK, dialog.DoModal());
  POSITION pos = dialog.GetStartPosition();
  EXPECT_EQ(m_strDir + "/sub/b", dialog.GetNextPathName(pos).str());
  // GetNextPathName moves the position on, and null here proves that one path came back and no
  // more.
  EXPECT_EQ(nullptr, pos);
}

TEST_F(FileDialog, TypedNameGivesPathNameAndExtension) {
  CFileDialog dialog(FALSE, nullptr, nullptr, OFN_HIDEREADONLY, "(*.qzr)|*.qzr|", nullptr);
  // The typed name need not exist and gets no ".qzr" from the filter. The extension is what
  // follows the last dot, with its case kept.
  m_script.Type("my.backup.ZIP").Press(IDOK);
  ASSERT_EQ(IDOK, dialog.DoModal());
  EXPECT_EQ(m_strDir + "/my.backup.ZIP", dialog.GetPathName().str());
  EXPECT_EQ("my.backup.ZIP", dialog.GetFileName().str());
  EXPECT_EQ("ZIP", dialog.GetFileExt().str());
}

TEST_F(FileDialog, TypedFolderNameOpensTheFolder) {
  fs::create_directory("sub");
  CFileDialog dialog(FALSE, nullptr, nullptr, OFN_OVERWRITEPROMPT | OFN_HIDEREADONLY, nullptr, nullptr);
  // The first OK opens "sub" rather than ending the dialog, and raises no overwrite question
  // although that name exists. The second OK returns "x" inside it.
  m_script.Type("sub").Press(IDOK).Type("x").Press(IDOK);
  ASSERT_EQ(IDOK, dialog.DoModal());
  EXPECT_EQ(m_strDir + "/sub/x", dialog.GetPathName().str());
  EXPECT_TRUE(m_script.m_messages.empty());
}

TEST_F(FileDialog, CaretOnAFileFillsTheNameBox) {
  WriteWholeFile("a.qzr", "a");
  CFileDialog dialog(FALSE, nullptr, nullptr, OFN_HIDEREADONLY, "(*.qzr)|*.qzr|", nullptr);
  // Moving the caret, without marking anything, is enough to fill the name box, and OK then takes
  // the name from there.
  m_script.Inspect([](HWND hwnd) { UserMoveCaret(hwnd, FindListItem(hwnd, "a.qzr")); })
      .Inspect([](HWND hwnd) { EXPECT_EQ("a.qzr", GetWindowTextString(GetDlgItem(hwnd, edt1))); })
      .Press(IDOK);
  ASSERT_EQ(IDOK, dialog.DoModal());
  EXPECT_EQ(m_strDir + "/a.qzr", dialog.GetPathName().str());
}

// The overwrite question concerns the name as typed.
struct OverwriteCase {
  const char* pszCase;
  const char* pszExisting;
  const char* pszTyped;
  bool bAsked;
  // Used when bAsked is true; the case without a question holds 0 here.
  int nAnswer;
  int nResult;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of the
// struct's raw bytes.
inline void PrintTo(const OverwriteCase& c, std::ostream* os) { *os << c.pszCase; }

class OverwriteQuestion : public DialogTest, public ::testing::WithParamInterface<OverwriteCase> {};

TEST_P(OverwriteQuestion, AskedOnlyForAnExistingTypedName) {
  const OverwriteCase& c = GetParam();
  WriteWholeFile(c.pszExisting, "old");
  CFileDialog dialog(FALSE, nullptr, nullptr, OFN_OVERWRITEPROMPT | OFN_HIDEREADONLY, "(*.qzr)|*.qzr|",
                     nullptr);
  m_script.Type(c.pszTyped).Press(IDOK);
  if (c.bAsked) m_script.Answer(c.nAnswer);
  // After No the dialog stays open, so the script needs a Cancel of its own to end DoModal.
  if (c.nResult == IDCANCEL) m_script.Press(IDCANCEL);
  EXPECT_EQ(c.nResult, dialog.DoModal());
  ASSERT_EQ(c.bAsked ? 1u : 0u, m_script.m_messages.size());
  if (c.bAsked) {
    EXPECT_EQ(MB_YESNO | MB_ICONWARNING, m_script.m_messages[0].nType);
    EXPECT_NE(std::string::npos, m_script.m_messages[0].strText.find(c.pszTyped));
  }
}

// In the last case "backup.qzr" exists and "backup" is typed. No question comes, since the dialog
// does not add the filter's extension before it looks for the file.
INSTANTIATE_TEST_SUITE_P(
    Cases, OverwriteQuestion,
    ::testing::Values(OverwriteCase{"YesReplaces", "backup", "backup", true, IDYES, IDOK},
                      OverwriteCase{"NoCancels", "backup", "backup", true, IDNO, IDCANCEL},
                      OverwriteCase{"YesReplacesWithExtension", "backup.qzr", "backup.qzr", true, IDYES,
                                    IDOK},
                      OverwriteCase{"OtherNameThanTyped", "backup.qzr", "backup", false, 0, IDOK}),
    [](const ::testing::TestParamInfo<OverwriteCase>& info) { return std::string(info.param.pszCase); });

// Right(100) on 13 bytes gives the whole string and Left(-1) an empty one. The last "/" is at
// index 6, counted from 0, and two Chinese characters of three UTF-8 bytes each have length 6.
TEST(CString, LeftRightAndFindCountBytesAndClampTheirCounts) {
  CString s = "C:/out/backup";
  EXPECT_EQ("backup", s.Right(6).str());
  EXPECT_EQ("C:", s.Left(2).str());
  EXPECT_EQ(s.str(), s.Right(100).str());
  EXPECT_EQ("", s.Left(-1).str());
  EXPECT_EQ(6, s.ReverseFind('/'));
  EXPECT_EQ(-1, s.Find('x'));
  EXPECT_EQ(6, CString("选择").GetLength());
  EXPECT_TRUE(s + ".qzr" == "C:/out/backup.qzr");
}

}  // namespace kelto_test
