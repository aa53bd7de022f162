// FolderDialog.h - CFolderDialog: the file-open dialog adapted to confirm a folder.
#ifndef KELTO_ZIP_FOLDERDIALOG_H_
#define KELTO_ZIP_FOLDERDIALOG_H_

#include "FileDialog.h"

// Shows folders only (its initial name "*..*" matches no ordinary file name). Its OK button,
// labelled "Select", ends the dialog with IDOK and puts the folder shown into the caller's
// string; any other result is a cancel and leaves the string alone.
class CFolderDialog : public CFileDialog {
  DECLARE_DYNAMIC(CFolderDialog)
 public:
  // pstrFolder: the caller's string, which receives the folder; the caller owns it.
  explicit CFolderDialog(CString* pstrFolder);
  ~CFolderDialog() override;
  DECLARE_MESSAGE_MAP()

  CString* m_pstrFolder;

 protected:
  // Hides the name box and the type list with their labels, moves OK beside Cancel, lets
  // the list reach down to the button row, and replaces the dialog's window procedure.
  void OnInitDone() override;
};

// The procedure the chooser replaced on its common-dialog window; every message that
// FolderDialogWndProc does not handle goes on to it. One chooser is open at a time.
extern WNDPROC g_pfnOldWndProc;

LRESULT FolderDialogWndProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

#endif  // KELTO_ZIP_FOLDERDIALOG_H_
