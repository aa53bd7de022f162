// FileDialog.h - CDialog and CFileDialog: the modal file dialog of the commands.
//
// DoModal builds the Explorer-style window tree: a common-dialog window (the dialog's title
// as its text) holding the standard controls below, and the dialog object's own window as
// that window's child with control id 0. It calls OnInitDone, then runs the front end's
// modal loop. The dialog shows the process's current directory and moves it as the user
// moves through folders; it stays wherever the user left it.
#ifndef KELTO_UI_FILEDIALOG_H_
#define KELTO_UI_FILEDIALOG_H_

#include <string>
#include <vector>

#include "String.h"
#include "Window.h"

// Control ids of the standard controls.
constexpr int stc2 = 0x441;  // label of the file-type list
constexpr int stc3 = 0x442;  // label of the file-name box
constexpr int lst1 = 0x460;  // the folder's listing
constexpr int cmb1 = 0x470;  // the file-type list
constexpr int edt1 = 0x480;  // the file-name box

// Dialog flags.
constexpr kelto::DWORD OFN_OVERWRITEPROMPT = 0x00000002;  // asks before a chosen existing file is replaced
constexpr kelto::DWORD OFN_HIDEREADONLY = 0x00000004;     // no read-only check box (this dialog has none)
constexpr kelto::DWORD OFN_NOCHANGEDIR = 0x00000008;  // the current directory is put back after the dialog
constexpr kelto::DWORD OFN_ALLOWMULTISELECT = 0x00000200;  // several files can be marked

// The dialog's arguments as its caller may still adjust them before DoModal.
struct OpenFileName {
  kelto::DWORD Flags = 0;
  const char* lpstrFilter = nullptr;  // "text|pattern|..." as given
  const char* lpstrDefExt = nullptr;
  const char* lpstrFile = nullptr;   // the initial file name
  const char* lpstrTitle = nullptr;  // nullptr: "Save As" or "Open"
};

// Position in the list of chosen paths; nullptr after the last one.
struct PositionTag;
using POSITION = PositionTag*;

class CDialog : public CWnd {
  DECLARE_DYNAMIC(CDialog)
  DECLARE_MESSAGE_MAP()
 public:
  virtual INT_PTR DoModal() = 0;
  // Ends the modal loop of the dialog with nResult as the result of DoModal.
  void EndDialog(int nResult);
};

class CFileDialog : public CDialog {
  DECLARE_DYNAMIC(CFileDialog)
  DECLARE_MESSAGE_MAP()
 public:
  // lpszFilter: pairs of display text and pattern, each followed by "|" ("(*.qzr)|*.qzr|");
  // several patterns in one pair are separated by ";". An initial file name holding "*" or
  // "?" acts as the listing's pattern in place of the filter's. pParentWnd is accepted and
  // not used: the dialogs have no owner window here.
  explicit CFileDialog(kelto::BOOL bOpenFileDialog, const char* lpszDefExt = nullptr,
                       const char* lpszFileName = nullptr,
                       kelto::DWORD dwFlags = OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT,
                       const char* lpszFilter = nullptr, CWnd* pParentWnd = nullptr);
  ~CFileDialog() override;

  // IDOK when the user confirmed a choice, IDCANCEL otherwise.
  INT_PTR DoModal() override;

  // The chosen path (the first, when several were chosen), its name and its extension
  // (after the name's last dot, without the dot; empty for none).
  CString GetPathName() const;
  CString GetFileName() const;
  CString GetFileExt() const;
  // Every chosen path in turn.
  POSITION GetStartPosition() const;
  CString GetNextPathName(POSITION& pos) const;

  // While the dialog runs (from OnInitDone on): hide a standard control, set its text.
  void HideControl(int nId);
  void SetControlText(int nId, const char* pszText);

  OpenFileName m_ofn;
  kelto::BOOL m_bOpenFileDialog;

  // The listing's pattern(s), separated by ";".
  const std::string& GetPattern() const { return m_strPattern; }

 protected:
  // Called once the window tree is set up, before the modal loop.
  virtual void OnInitDone();
  // Called when the user confirms a choice, after the overwrite question, with the chosen
  // paths in place for GetPathName and GetNextPathName. Returning TRUE refuses the choice:
  // the dialog stays open as it was. The base accepts every choice.
  virtual kelto::BOOL OnFileNameOK();
  // Asks, as OFN_OVERWRITEPROMPT does, whether the existing file strName may be replaced;
  // TRUE for Yes. While the dialog runs.
  kelto::BOOL AskToReplace(const std::string& strName);

 private:
  friend LRESULT CommonDialogWndProc(HWND, kelto::UINT, WPARAM, LPARAM);
  void ShowFolder(HWND hwndDialog);
  void OnOk(HWND hwndDialog);
  void Choose(HWND hwndDialog, const std::vector<std::string>& names);

  std::string m_strDefExt, m_strFileName, m_strFilter;
  std::string m_strPattern;
  std::vector<std::string> m_paths;  // the chosen paths, after IDOK
};

// The common-dialog window's own procedure: the file dialog's handling of the buttons, the
// listing, the name box and WM_GOTOFOLDER.
LRESULT CommonDialogWndProc(HWND hwnd, kelto::UINT message, WPARAM wParam, LPARAM lParam);

// The file dialog object of a common-dialog window (its child with id 0), or nullptr.
CFileDialog* FileDialogFromHandle(HWND hwndDialog);

// True when name matches one of the ";"-separated wildcard patterns.
bool MatchesPattern(const std::string& strName, const std::string& strPatterns);

#endif  // KELTO_UI_FILEDIALOG_H_
