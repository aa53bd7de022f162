// FolderDialog.h - CFolderDialog on Windows (internal): the system's Explorer-style open
// dialog adapted to confirm a folder.
#ifndef KELTO_ZIP_WIN32_FOLDERDIALOG_H_
#define KELTO_ZIP_WIN32_FOLDERDIALOG_H_

#include <string>

#include "Interactive.h"

// Shows folders only (its initial name "*..*" matches no ordinary file name). Its OK button,
// labelled "Select", ends the dialog with IDOK and puts the folder shown (the current
// directory, which the dialog keeps at the folder it shows) into the caller's string; any
// other result is a cancel and leaves the string alone.
class CFolderDialog : public CFileDialog {
 public:
  // pstrFolder: the caller's string, which receives the folder; the caller owns it.
  explicit CFolderDialog(std::string* pstrFolder);
  ~CFolderDialog() override;

  std::string* m_pstrFolder;

 protected:
  // Hides the name box and the type list with their labels, moves OK beside Cancel, lets
  // the list reach down to the button row, and replaces the common-dialog window's procedure.
  void OnInitDone() override;
};

// The procedure the chooser replaced on its common-dialog window; every message that
// FolderDialogWndProc does not handle goes on to it. One chooser is open at a time.
extern WNDPROC g_pfnOldWndProc;

LRESULT CALLBACK FolderDialogWndProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

#endif  // KELTO_ZIP_WIN32_FOLDERDIALOG_H_
