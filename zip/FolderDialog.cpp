// FolderDialog.cpp - CFolderDialog and its window procedure.
#include "FolderDialog.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

// Turns the file-open dialog into a folder chooser. When the dialog is ready, OnInitDone
// rearranges its parent window and puts FolderDialogWndProc in front of that window's own
// procedure. A click on OK is then caught there, and the current directory goes into the caller's
// string before the dialog ends.
WNDPROC g_pfnOldWndProc = nullptr;

IMPLEMENT_DYNAMIC(CFolderDialog, CFileDialog)
BEGIN_MESSAGE_MAP(CFolderDialog, CFileDialog)
END_MESSAGE_MAP()

static_assert((OFN_OVERWRITEPROMPT | OFN_HIDEREADONLY) == 6, "the chooser's flags");

// Only the pointer is kept, so the caller's string must outlive the dialog.
CFolderDialog::CFolderDialog(CString* pstrFolder)
    : CFileDialog(TRUE, nullptr, "*..*", OFN_OVERWRITEPROMPT | OFN_HIDEREADONLY, nullptr, nullptr),
      m_pstrFolder(pstrFolder) {}

CFolderDialog::~CFolderDialog() = default;

void CFolderDialog::OnInitDone() {
  HideControl(edt1);
  HideControl(stc3);
  HideControl(cmb1);
  HideControl(stc2);

  CWnd* pParent = GetParent();
  CWnd* pCancel = pParent != nullptr ? pParent->GetDlgItem(IDCANCEL) : nullptr;
  CWnd* pOk = pParent != nullptr ? pParent->GetDlgItem(IDOK) : nullptr;
  CWnd* pList = pParent != nullptr ? pParent->GetDlgItem(lst1) : nullptr;
  // Without these three controls the layout, the caption and the window procedure stay as they
  // were.
  if (pCancel == nullptr || pOk == nullptr || pList == nullptr) return;

  CRect rectCancel, rectOk, rectList;
  // GetWindowRect gives screen coordinates, but SetWindowPos places a child in its parent's client
  // area, hence the conversions.
  pCancel->GetWindowRect(rectCancel);
  pParent->ScreenToClient(rectCancel);
  pOk->GetWindowRect(rectOk);
  pParent->ScreenToClient(rectOk);
  // OK goes to Cancel's row, 4 units left of it.
  pOk->SetWindowPos(nullptr, rectCancel.left - rectOk.Width() - 4, rectCancel.top, 0, 0,
                    SWP_NOSIZE | SWP_NOZORDER);

  // With the list's top at 40 and Cancel's at 300, the height becomes 256 and the list ends at
  // 296.
  pList->GetWindowRect(rectList);
  pParent->ScreenToClient(rectList);
  // The list reaches down to 4 units above the button row.
  pList->SetWindowPos(nullptr, 0, 0, rectList.Width(), std::abs(rectCancel.top - rectList.top - 4),
                      SWP_NOMOVE | SWP_NOZORDER);

  SetControlText(IDOK, "Select");
  pParent->SetWindowText("Choose folder");

  g_pfnOldWndProc = reinterpret_cast<WNDPROC>(
      SetWindowLongA(pParent->m_hWnd, GWL_WNDPROC, reinterpret_cast<LONG_PTR>(&FolderDialogWndProc)));
}

LRESULT FolderDialogWndProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  CWnd* pWnd = CWnd::FromHandle(hwnd);
  if (message == WM_COMMAND && HIWORD(wParam) == BN_CLICKED && LOWORD(wParam) == IDOK && pWnd != nullptr) {
    // The chooser is looked up as the child with ID 0; the class check guards the cast below.
    CWnd* pChild = pWnd->GetDlgItem(0);
    if (pChild != nullptr && pChild->IsKindOf(RUNTIME_CLASS(CFolderDialog))) {
      auto* pChooser = static_cast<CFolderDialog*>(pChild);
      // A folder path longer than the usual 260 bytes is read whole with a larger buffer,
      // not cut short or left unread.
      std::vector<char> buffer(260);
      DWORD nLength = GetCurrentDirectoryA(static_cast<DWORD>(buffer.size()), buffer.data());
      // A result that fits excludes the final NUL, one that does not is the size needed with it: a
      // 260-byte path gives 261, and the second call then returns 260.
      if (nLength >= buffer.size()) {
        buffer.resize(nLength);
        nLength = GetCurrentDirectoryA(static_cast<DWORD>(buffer.size()), buffer.data());
      }
      if (nLength == 0 || nLength >= buffer.size()) {
        // The folder shown is gone (removed meanwhile): nothing to hand over.
        std::string text = std::string("The folder shown cannot be read: ") + std::strerror(errno);
        MessageBoxA(hwnd, text.c_str(), GetWindowTextString(hwnd).c_str(), MB_OK | MB_ICONERROR);
        // The dialog stays open and the caller's string is unchanged.
        return 0;
      }
      *pChooser->m_pstrFolder = buffer.data();
      pChooser->EndDialog(IDOK);
      // The click ends here, so the original procedure never treats it as choosing a file.
      return 0;
    }
  }
  return CallWindowProcA(g_pfnOldWndProc, hwnd, message, wParam, lParam);
}
