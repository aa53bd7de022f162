// FileDialog.cpp - CFileDialog: the window tree, the folder listing and the dialog's own
// handling of the user's actions.
#include "FileDialog.h"

#include <dirent.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "FrontEnd.h"

// Runs a modal file chooser over the process's current directory. DoModal builds the window tree,
// lists the folder and enters the front end's loop, whose messages arrive in CommonDialogWndProc.
// That procedure finds the dialog object through the child with id 0, moves between folders with
// chdir, keeps name box and marks in step, and hands OK to OnOk and Choose. Choose fills m_paths,
// which the path getters read afterwards. Listing, folder tests and path building all depend on
// the current directory, so a folder change has to come before the relisting.
IMPLEMENT_DYNAMIC(CDialog, CWnd)
BEGIN_MESSAGE_MAP(CDialog, CWnd)
END_MESSAGE_MAP()

IMPLEMENT_DYNAMIC(CFileDialog, CDialog)
BEGIN_MESSAGE_MAP(CFileDialog, CDialog)
END_MESSAGE_MAP()

void CDialog::EndDialog(int nResult) { ::EndDialog(m_hWnd, nResult); }

namespace {

// The Explorer-style layout, in dialog units of the common-dialog window's client area.
// The buttons stand right of the name box and of the type list, one per row.
struct ControlTemplate {
  WindowKind kind;
  int nId;
  RECT rect;
};
constexpr RECT kDialogRect = {40, 24, 40 + 280, 24 + 160};  // on the screen
constexpr ControlTemplate kControls[] = {
    {WindowKind::ListBox, lst1, {6, 20, 274, 100}},       {WindowKind::Static, stc3, {6, 110, 60, 122}},
    {WindowKind::Edit, edt1, {64, 108, 200, 122}},        {WindowKind::Button, IDOK, {210, 108, 274, 122}},
    {WindowKind::Static, stc2, {6, 130, 60, 142}},        {WindowKind::ComboBox, cmb1, {64, 128, 200, 142}},
    {WindowKind::Button, IDCANCEL, {210, 128, 274, 142}},
};

bool HasWildcard(const std::string& s) { return s.find_first_of("*?") != std::string::npos; }

std::string CurrentDirectory() {
  // The call without a buffer returns the size including the terminating zero, the second one the
  // length without it, so "/tmp" gives 5 and then 4, and the resize drops the terminator.
  DWORD nNeeded = GetCurrentDirectoryA(0, nullptr);
  if (nNeeded == 0) return std::string();
  std::string dir(nNeeded, '\0');
  DWORD nLength = GetCurrentDirectoryA(nNeeded, dir.data());
  dir.resize(nLength);
  return dir;
}

// An absolute name ignores the folder, and a folder that ends in a slash gets no second one: "/"
// and "a" give "/a", "/tmp" and "a" give "/tmp/a".
std::string JoinPath(const std::string& strDir, const std::string& strName) {
  if (!strName.empty() && strName[0] == '/') return strName;
  if (!strDir.empty() && strDir.back() == '/') return strDir + strName;
  return strDir + "/" + strName;
}

bool IsFolder(const std::string& path) {
  struct stat st;
  // stat follows symbolic links, so a link to a folder counts as a folder and can be entered. A
  // failing stat means no folder.
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool Exists(const std::string& path) {
  struct stat st;
  // lstat does not follow links, so a link whose target is gone still counts as an existing name.
  return lstat(path.c_str(), &st) == 0;
}

// Names of a "\"a\" \"b\"" selection; a text that does not open with a quote is one name.
std::vector<std::string> SplitNames(const std::string& text) {
  // Unquoted text is kept whole, spaces included, so my file.txt is one name.
  if (text.empty() || text[0] != '"')
    return text.empty() ? std::vector<std::string>() : std::vector<std::string>{text};
  std::vector<std::string> names;
  std::size_t pos = 0;
  // For "a" "b" the quotes at 0 and 2 give a, the search goes on at 3, and the quotes at 4 and 6
  // give b. A last name without its closing quote runs to the end of the text, and an empty pair
  // of quotes adds nothing.
  while ((pos = text.find('"', pos)) != std::string::npos) {
    std::size_t end = text.find('"', pos + 1);
    if (end == std::string::npos) end = text.size();
    if (end > pos + 1) names.push_back(text.substr(pos + 1, end - pos - 1));
    pos = end + 1;
    if (pos >= text.size()) break;
  }
  return names;
}

std::string DialogTitle(HWND hwnd) {
  while (hwnd != nullptr && hwnd->kind != WindowKind::Dialog) hwnd = hwnd->pParent;
  return GetWindowTextString(hwnd);
}

}  // namespace

bool MatchesPattern(const std::string& strName, const std::string& strPatterns) {
  std::size_t start = 0;
  for (;;) {
    // With "*.c;*.h" the first piece ends at 3 and the next starts at 4, where no further
    // semicolon marks it as the last.
    std::size_t end = strPatterns.find(';', start);
    std::string pattern =
        strPatterns.substr(start, end == std::string::npos ? std::string::npos : end - start);
    // "*.*" stands for every file, names without a dot included.
    if (pattern == "*.*") pattern = "*";
    // Empty pieces, as after a trailing semicolon, match nothing. FNM_PERIOD keeps a leading dot
    // from matching a wildcard, and upper and lower case differ.
    if (!pattern.empty() && fnmatch(pattern.c_str(), strName.c_str(), FNM_PERIOD) == 0) return true;
    if (end == std::string::npos) return false;
    start = end + 1;
  }
}

CFileDialog* FileDialogFromHandle(HWND hwndDialog) {
  // The kind check has to precede the cast, because the child with id 0 may be absent or belong to
  // another class.
  CWnd* pWnd = CWnd::FromHandle(::GetDlgItem(hwndDialog, 0));
  return pWnd != nullptr && pWnd->IsKindOf(RUNTIME_CLASS(CFileDialog)) ? static_cast<CFileDialog*>(pWnd)
                                                                       : nullptr;
}

CFileDialog::CFileDialog(BOOL bOpenFileDialog, const char* lpszDefExt, const char* lpszFileName,
                         DWORD dwFlags, const char* lpszFilter, CWnd*)
    : m_bOpenFileDialog(bOpenFileDialog),
      m_strDefExt(lpszDefExt != nullptr ? lpszDefExt : ""),
      m_strFileName(lpszFileName != nullptr ? lpszFileName : ""),
      m_strFilter(lpszFilter != nullptr ? lpszFilter : "") {
  m_ofn.Flags = dwFlags;
  // The m_ofn pointers refer to this object's own strings, so the caller's buffers need not
  // outlive the constructor. A null filter or extension stays null.
  m_ofn.lpstrFilter = lpszFilter != nullptr ? m_strFilter.c_str() : nullptr;
  m_ofn.lpstrDefExt = lpszDefExt != nullptr ? m_strDefExt.c_str() : nullptr;
  m_ofn.lpstrFile = m_strFileName.c_str();
}

CFileDialog::~CFileDialog() = default;

void CFileDialog::OnInitDone() {}

INT_PTR CFileDialog::DoModal() {
  // The values are taken from m_ofn and not from the constructor's strings, so that changes the
  // caller made in between count.
  std::string strFilter = m_ofn.lpstrFilter != nullptr ? m_ofn.lpstrFilter : "";
  std::string strFile = m_ofn.lpstrFile != nullptr ? m_ofn.lpstrFile : "";
  // The first pair of the filter: its display text and its pattern.
  std::string strFilterText, strFilterPattern = "*";
  if (!strFilter.empty()) {
    // In "(*.qzr)|*.qzr|" the bars are at 7 and 13, which gives the text "(*.qzr)" and the five
    // characters "*.qzr". Without a bar the whole filter is display text and the pattern stays
    // "*".
    std::size_t bar = strFilter.find('|');
    strFilterText = strFilter.substr(0, bar);
    if (bar != std::string::npos) {
      std::size_t next = strFilter.find('|', bar + 1);
      strFilterPattern =
          strFilter.substr(bar + 1, next == std::string::npos ? std::string::npos : next - bar - 1);
    }
  }
  m_strPattern = HasWildcard(strFile) ? strFile : strFilterPattern;
  // Paths of an earlier run must not survive into this one.
  m_paths.clear();

  const char* pszTitle =
      m_ofn.lpstrTitle != nullptr ? m_ofn.lpstrTitle : (m_bOpenFileDialog ? "Open" : "Save As");
  auto dialog = CreateTopWindow(WindowKind::Dialog, kDialogRect, pszTitle, CommonDialogWndProc);
  // The local owner keeps the window alive for the whole of DoModal; the raw handle is valid just
  // as long.
  HWND hwndDialog = dialog.get();
  dialog->pOwnedObject = std::make_unique<CWnd>();
  dialog->pOwnedObject->Attach(hwndDialog);
  for (const ControlTemplate& control : kControls) {
    const char* pszText = "";
    switch (control.nId) {
      case stc3:
        pszText = "File name:";
        break;
      case stc2:
        pszText = m_bOpenFileDialog ? "Files of type:" : "Save as type:";
        break;
      case edt1:
        pszText = strFile.c_str();
        break;
      case cmb1:
        pszText = strFilterText.c_str();
        break;
      case IDOK:
        pszText = m_bOpenFileDialog ? "Open" : "Save";
        break;
      case IDCANCEL:
        pszText = "Cancel";
        break;
    }
    HWND hwnd = CreateChildWindow(hwndDialog, control.kind, control.nId, control.rect, pszText);
    hwnd->pOwnedObject = std::make_unique<CWnd>();
    hwnd->pOwnedObject->Attach(hwnd);
    hwnd->bDefault = control.nId == IDOK;
    // This flag decides whether a selection change builds a quoted list of marked files or takes
    // the file at the caret.
    hwnd->bMultiSelect = control.nId == lst1 && (m_ofn.Flags & OFN_ALLOWMULTISELECT) != 0;
  }
  // The dialog object's own window: the child with id 0, mapped back to this object.
  Attach(CreateChildWindow(hwndDialog, WindowKind::Container, 0, RECT{0, 0, 0, 0}, ""));

  // Detaches this object on any way out of DoModal, exceptions included. Being declared after the
  // dialog's owner, it is destroyed first, so the object lets go of its handle before the window
  // goes away.
  struct Unmap {
    CFileDialog* pDialog;
    ~Unmap() { pDialog->Detach(); }
  } unmap{this};
  // Has to be read before the loop, since entering folders moves the current directory.
  std::string strStartDir = CurrentDirectory();
  // The listing is filled before OnInitDone, so an override finds the dialog complete.
  ShowFolder(hwndDialog);
  OnInitDone();
  GetFrontEnd().RunModal(hwndDialog);
  // Chosen paths were already joined to the folder of their choice, so going back does not change
  // what they name.
  if ((m_ofn.Flags & OFN_NOCHANGEDIR) != 0 && !strStartDir.empty() && chdir(strStartDir.c_str()) != 0) {
    // The folder was removed meanwhile; the directory stays where the dialog left it.
  }
  // A loop that returns without EndDialog counts as a cancel, and a result other than IDOK leaves
  // no paths behind.
  int nResult = hwndDialog->bEnded ? hwndDialog->nResult : IDCANCEL;
  if (nResult != IDOK) m_paths.clear();
  return nResult;
}

void CFileDialog::ShowFolder(HWND hwndDialog) {
  HWND hwndList = ::GetDlgItem(hwndDialog, lst1);
  if (hwndList == nullptr) return;
  std::vector<CListItem> folders, files;
  // If the folder cannot be read, the listing is still rebuilt and holds at most the ".." entry.
  if (DIR* dir = opendir(".")) {
    while (dirent* entry = readdir(dir)) {
      std::string name = entry->d_name;
      if (name.empty() || name[0] == '.') continue;  // ".", ".." and hidden names
      // The bare name is enough for the test because the folder being read is the current one.
      // Folders are listed whatever the pattern says.
      if (IsFolder(name))
        folders.push_back(CListItem{name, true, false});
      else if (MatchesPattern(name, m_strPattern))
        files.push_back(CListItem{name, false, false});
    }
    closedir(dir);
  }
  auto byName = [](const CListItem& a, const CListItem& b) { return a.strName < b.strName; };
  std::sort(folders.begin(), folders.end(), byName);
  std::sort(files.begin(), files.end(), byName);
  hwndList->items.clear();
  // The loop skipped names with a leading dot, so the way up is added by hand, except at the root.
  if (CurrentDirectory() != "/") hwndList->items.push_back(CListItem{"..", true, false});
  hwndList->items.insert(hwndList->items.end(), folders.begin(), folders.end());
  hwndList->items.insert(hwndList->items.end(), files.begin(), files.end());
  // The old caret index belonged to the previous listing and could lie beyond the end of this one.
  hwndList->nCaret = 0;
}

void CFileDialog::OnOk(HWND hwndDialog) {
  std::vector<std::string> names = SplitNames(GetWindowTextString(::GetDlgItem(hwndDialog, edt1)));
  if (names.empty()) {
    // No name: an OK on a folder of the listing opens it, on a file chooses it.
    HWND hwndList = ::GetDlgItem(hwndDialog, lst1);
    if (hwndList == nullptr || hwndList->items.empty()) return;
    // A copy is needed: the message carries a pointer to the name, and handling it rebuilds the
    // items.
    CListItem item = hwndList->items[hwndList->nCaret];
    if (item.bFolder)
      SendMessageA(hwndDialog, WM_GOTOFOLDER, 0, reinterpret_cast<LPARAM>(item.strName.c_str()));
    else
      Choose(hwndDialog, {item.strName});
    return;
  }
  Choose(hwndDialog, names);
}

void CFileDialog::Choose(HWND hwndDialog, const std::vector<std::string>& names) {
  std::string dir = CurrentDirectory();
  // The wildcard, folder and overwrite steps concern a single name; several names go straight to
  // the path list.
  if (names.size() == 1) {
    const std::string& name = names[0];
    if (HasWildcard(name)) {
      // A pattern typed as the name filters the listing.
      m_strPattern = name;
      ShowFolder(hwndDialog);
      return;
    }
    if (IsFolder(JoinPath(dir, name))) {
      SetWindowTextA(::GetDlgItem(hwndDialog, edt1), "");
      SendMessageA(hwndDialog, WM_GOTOFOLDER, 0, reinterpret_cast<LPARAM>(name.c_str()));
      return;
    }
    // The question concerns the name as typed.
    if ((m_ofn.Flags & OFN_OVERWRITEPROMPT) != 0 && Exists(JoinPath(dir, name)) && !AskToReplace(name))
      return;
  }
  // The paths are stored before OnFileNameOK because an override reads them through the getters.
  // When it returns TRUE they are dropped and the loop goes on.
  m_paths.clear();
  for (const std::string& name : names) m_paths.push_back(JoinPath(dir, name));
  if (OnFileNameOK()) {
    m_paths.clear();
    return;
  }
  ::EndDialog(hwndDialog, IDOK);
}

BOOL CFileDialog::OnFileNameOK() { return FALSE; }

BOOL CFileDialog::AskToReplace(const std::string& strName) {
  // m_hWnd is the child with id 0, so its parent is the dialog window. This holds only between
  // Attach and Detach in DoModal.
  HWND hwndDialog = ::GetParent(m_hWnd);
  std::string question = strName + " already exists.\nDo you want to replace it?";
  return MessageBoxA(hwndDialog, question.c_str(), DialogTitle(hwndDialog).c_str(),
                     MB_YESNO | MB_ICONWARNING) == IDYES;
}

LRESULT CommonDialogWndProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  CFileDialog* pDialog = FileDialogFromHandle(hwnd);
  // While DoModal is still creating the controls there is no child with id 0, so messages of that
  // time get the default handling.
  if (pDialog == nullptr) return DefWindowProcA(hwnd, message, wParam, lParam);
  HWND hwndList = GetDlgItem(hwnd, lst1);
  switch (message) {
    case WM_CLOSE:
      EndDialog(hwnd, IDCANCEL);
      return 0;
    case WM_GOTOFOLDER: {
      const char* pszFolder = reinterpret_cast<const char*>(lParam);
      if (pszFolder == nullptr || chdir(pszFolder) != 0) {
        // errno is saved first, since building the text could overwrite it. After a failure the
        // folder and its listing stay as they were.
        int nError = pszFolder == nullptr ? EINVAL : errno;
        std::string text = std::string(pszFolder != nullptr ? pszFolder : "") + ": " + std::strerror(nError);
        MessageBoxA(hwnd, text.c_str(), DialogTitle(hwnd).c_str(), MB_OK | MB_ICONERROR);
        return 0;
      }
      pDialog->ShowFolder(hwnd);
      // Marks belong to the folder they were made in: their names leave the name box too.
      HWND hwndEdit = GetDlgItem(hwnd, edt1);
      // Searching backwards from position 0 tests whether the text starts with a quote. A plain
      // typed name stays, so it can be used in the folder just entered.
      if (GetWindowTextString(hwndEdit).rfind('"', 0) == 0) SetWindowTextA(hwndEdit, "");
      return 0;
    }
    case WM_COMMAND:
      break;
    default:
      return DefWindowProcA(hwnd, message, wParam, lParam);
  }
  // The low word holds the control's id, the high word its notification code.
  UINT nId = LOWORD(wParam), nCode = HIWORD(wParam);
  if (nId == IDOK && nCode == BN_CLICKED) {
    pDialog->OnOk(hwnd);
  } else if (nId == IDCANCEL && nCode == BN_CLICKED) {
    EndDialog(hwnd, IDCANCEL);
  } else if (nId == lst1 && hwndList != nullptr && !hwndList->items.empty()) {
    // The caret is brought into range before it is used as an index; the branch condition has
    // ruled out an empty list.
    hwndList->nCaret = std::clamp(hwndList->nCaret, 0, static_cast<int>(hwndList->items.size()) - 1);
    CListItem item = hwndList->items[hwndList->nCaret];
    if (nCode == LBN_DBLCLK) {
      if (item.bFolder) {
        SendMessageA(hwnd, WM_GOTOFOLDER, 0, reinterpret_cast<LPARAM>(item.strName.c_str()));
      } else {
        // Opening a file picks it and presses OK, through the current procedure like a
        // click would, so that a replaced procedure handles it as its own OK.
        for (CListItem& entry : hwndList->items) entry.bMarked = false;
        // The name has to be in the box before the OK message, because OnOk reads it from there.
        SetWindowTextA(GetDlgItem(hwnd, edt1), item.strName.c_str());
        SendMessageA(hwnd, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED),
                     reinterpret_cast<LPARAM>(GetDlgItem(hwnd, IDOK)));
      }
    } else if (nCode == LBN_SELCHANGE) {
      // The name box follows the list: the marked files, or the file at the caret.
      if (hwndList->bMultiSelect) {
        // Marked files a and b become "a" "b", the form SplitNames takes apart again.
        std::string text;
        for (CListItem& entry : hwndList->items) {
          if (entry.bFolder) entry.bMarked = false;
          if (entry.bMarked) text += (text.empty() ? "\"" : " \"") + entry.strName + "\"";
        }
        // With nothing marked, a single name in the box survives a caret move, while a list of
        // several is cleared.
        if (!text.empty() || SplitNames(GetWindowTextString(GetDlgItem(hwnd, edt1))).size() > 1)
          SetWindowTextA(GetDlgItem(hwnd, edt1), text.c_str());
      } else {
        for (CListItem& entry : hwndList->items) entry.bMarked = false;
        // A folder at the caret leaves the name box as it is.
        if (!item.bFolder) SetWindowTextA(GetDlgItem(hwnd, edt1), item.strName.c_str());
      }
    }
  } else if (nId == static_cast<UINT>(edt1) && nCode == EN_CHANGE && hwndList != nullptr) {
    // A typed name replaces the marks.
    for (CListItem& entry : hwndList->items) entry.bMarked = false;
  }
  return 0;
}

CString CFileDialog::GetPathName() const { return m_paths.empty() ? CString() : CString(m_paths[0]); }

CString CFileDialog::GetFileName() const {
  CString path = GetPathName();
  // For "/tmp/a.txt" the last slash is at 4 and the name starts at 5. Without a slash the result
  // is -1, so the name starts at 0.
  return path.Mid(path.ReverseFind('/') + 1, path.GetLength());
}

CString CFileDialog::GetFileExt() const {
  CString name = GetFileName();
  // "a.tar.gz" gives "gz".
  int nDot = name.ReverseFind('.');
  return nDot < 0 ? CString() : name.Mid(nDot + 1, name.GetLength());
}

POSITION CFileDialog::GetStartPosition() const {
  // A position is the path's index plus one, so that the first path does not look like the null
  // end mark.
  return m_paths.empty() ? nullptr : reinterpret_cast<POSITION>(static_cast<std::uintptr_t>(1));
}

CString CFileDialog::GetNextPathName(POSITION& pos) const {
  // A null position wraps round to a huge index, which is harmless because the test below returns
  // before it is used. With two paths the positions run 1, 2, null.
  std::size_t index = reinterpret_cast<std::uintptr_t>(pos) - 1;
  if (pos == nullptr || index >= m_paths.size()) {
    pos = nullptr;
    return CString();
  }
  pos = index + 1 < m_paths.size() ? reinterpret_cast<POSITION>(static_cast<std::uintptr_t>(index + 2))
                                   : nullptr;
  return CString(m_paths[index]);
}

void CFileDialog::HideControl(int nId) {
  // The standard controls are siblings of this object's window, so they are looked up through the
  // parent. An unknown id or a dialog that is not running changes nothing.
  if (CWnd* pParent = GetParent())
    if (CWnd* pControl = pParent->GetDlgItem(nId)) pControl->ShowWindow(SW_HIDE);
}

void CFileDialog::SetControlText(int nId, const char* pszText) {
  if (CWnd* pParent = GetParent())
    if (CWnd* pControl = pParent->GetDlgItem(nId)) pControl->SetWindowText(pszText);
}
