// Interactive.h - what the two interactive commands share on Windows (internal): the
// system's common file dialogs, run as the commands describe them.
//
// CFileDialog keeps the arguments of a file dialog (open or save, default extension, initial
// name, flags, filter in the "text|pattern|" form) in m_ofn, where the caller may still set
// the title, and runs GetOpenFileNameA or GetSaveFileNameA in the Explorer style with a hook:
// the hook's own window (control id 0) is the child of the common-dialog window, OnInitDone
// runs once that window is set up (CDN_INITDONE), OnFileNameOK when the user confirms a
// choice (CDN_FILEOK). The title in m_ofn.lpstrTitle is UTF-8, as the commands' texts are
// written; the dialog shows it through the wide call.
#ifndef KELTO_ZIP_WIN32_INTERACTIVE_H_
#define KELTO_ZIP_WIN32_INTERACTIVE_H_

#ifndef KELTO_NO_GLOBAL_TYPES
#error "the Windows commands define KELTO_NO_GLOBAL_TYPES: <windows.h> has its own DWORD and LONG"
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
// After <windows.h>, which they stand on.
#include <cderr.h>
#include <commdlg.h>
#include <dlgs.h>

#include <string>
#include <vector>

#include "kelto/platform/WinTypes.h"

class CFileDialog {
 public:
  CFileDialog(BOOL bOpenFileDialog, const char* lpszDefExt, const char* lpszFileName, ::DWORD dwFlags,
              const char* lpszFilter);
  virtual ~CFileDialog();
  CFileDialog(const CFileDialog&) = delete;
  CFileDialog& operator=(const CFileDialog&) = delete;

  // IDOK when the user confirmed a choice (or the dialog was ended with IDOK), IDCANCEL
  // otherwise. Throws CFileException when the system cannot show the dialog.
  INT_PTR DoModal();

  // After IDOK: the chosen path (the first of several), its extension (after the last dot of
  // its name, without the dot; empty for none), and every chosen path in order.
  std::string GetPathName() const;
  std::string GetFileExt() const;
  std::vector<std::string> GetPathNames() const;

  // While the dialog runs: hide a standard control of the common-dialog window, set the text
  // of one, end the dialog with nResult.
  void HideControl(int nId);
  void SetControlText(int nId, const char* pszText);
  void EndDialog(int nResult);

  // The hook's own window while the dialog runs (the common-dialog window is its parent).
  HWND m_hWnd;
  OPENFILENAMEA m_ofn;
  BOOL m_bOpenFileDialog;

 protected:
  virtual void OnInitDone();
  // TRUE refuses the choice: the dialog stays open. The base accepts every choice.
  virtual BOOL OnFileNameOK();
  // Asks whether the existing file strName may be replaced, as OFN_OVERWRITEPROMPT asks;
  // TRUE for Yes.
  BOOL AskToReplace(const std::string& strName);

 private:
  static UINT_PTR CALLBACK HookProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

  std::string m_strDefExt, m_strFilter;
  // The title: the caller's UTF-8 text in m_ofn.lpstrTitle, shown whole whatever the ANSI
  // code page, and its ANSI form for the system.
  std::wstring m_wstrTitle;
  std::string m_strAnsiTitle;
  std::vector<char> m_file;  // the name buffer: the initial name, then the choice
  int m_nEndResult;          // set by EndDialog; -1 until then
};

// Runs a dialog's DoModal. A result other than IDOK is recorded as the command's cancel for
// KeltoLastCommandResult, IDOK as going on.
INT_PTR RunDialog(CFileDialog& dialog);
// Records the running command as cancelled, when a question after its dialogs was answered
// with Cancel.
void RecordCancel();
// Shows what a finished job did in one message box captioned "Kelto": a warning box that
// lists the job's warnings before the summary when there are any.
void ShowJobOutcome(const std::string& strSummary, const std::vector<std::string>& warnings);

#endif  // KELTO_ZIP_WIN32_INTERACTIVE_H_
