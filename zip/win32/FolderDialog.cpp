// FolderDialog.cpp - CFolderDialog on Windows and its window procedure.
//
// The common-dialog window's procedure is replaced with SetWindowLongPtrA (GWLP_WNDPROC): a
// 64-bit procedure's address does not fit the 32 bits that SetWindowLongA sets.
#define KELTO_NO_GLOBAL_TYPES
#include "FolderDialog.h"

#include <cstdlib>
#include <vector>

WNDPROC g_pfnOldWndProc = nullptr;

static_assert((OFN_OVERWRITEPROMPT | OFN_HIDEREADONLY) == 6, "the chooser's flags");

namespace {

// A child window's rectangle in its parent's client coordinates.
RECT RectIn(HWND hwndParent, HWND hwnd) {
  RECT rect = {};
  GetWindowRect(hwnd, &rect);
  MapWindowPoints(HWND_DESKTOP, hwndParent, reinterpret_cast<POINT*>(&rect), 2);
  return rect;
}

}  // namespace

CFolderDialog::CFolderDialog(std::string* pstrFolder)
    : CFileDialog(TRUE, nullptr, "*..*", OFN_OVERWRITEPROMPT | OFN_HIDEREADONLY, nullptr),
      m_pstrFolder(pstrFolder) {}

CFolderDialog::~CFolderDialog() = default;

void CFolderDialog::OnInitDone() {
  HideControl(edt1);
  HideControl(stc3);
  HideControl(cmb1);
  HideControl(stc2);
  // The Explorer-style dialog holds the file name in the combo box cmb13, edt1 being kept
  // for older dialogs only: hidden too, so that no name box shows.
  HideControl(cmb13);

  HWND hwndParent = GetParent(m_hWnd);
  HWND hwndCancel = hwndParent != nullptr ? GetDlgItem(hwndParent, IDCANCEL) : nullptr;
  HWND hwndOk = hwndParent != nullptr ? GetDlgItem(hwndParent, IDOK) : nullptr;
  HWND hwndList = hwndParent != nullptr ? GetDlgItem(hwndParent, lst1) : nullptr;
  if (hwndCancel == nullptr || hwndOk == nullptr || hwndList == nullptr) return;

  const RECT rectCancel = RectIn(hwndParent, hwndCancel);
  const RECT rectOk = RectIn(hwndParent, hwndOk);
  // OK goes to Cancel's row, 4 units left of it.
  SetWindowPos(hwndOk, nullptr, rectCancel.left - (rectOk.right - rectOk.left) - 4, rectCancel.top, 0, 0,
               SWP_NOSIZE | SWP_NOZORDER);
  const RECT rectList = RectIn(hwndParent, hwndList);
  // The list reaches down to 4 units above the button row.
  SetWindowPos(hwndList, nullptr, 0, 0, rectList.right - rectList.left,
               std::abs(rectCancel.top - rectList.top - 4), SWP_NOMOVE | SWP_NOZORDER);

  SetControlText(IDOK, "Select");
  SetWindowTextA(hwndParent, "Choose folder");

  g_pfnOldWndProc = reinterpret_cast<WNDPROC>(
      SetWindowLongPtrA(hwndParent, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&FolderDialogWndProc)));
}

LRESULT CALLBACK FolderDialogWndProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_COMMAND && HIWORD(wParam) == BN_CLICKED && LOWORD(wParam) == IDOK) {
    // The chooser is the hook's window, the child with control id 0.
    HWND hwndChild = GetDlgItem(hwnd, 0);
    auto* pDialog = hwndChild != nullptr
                        ? reinterpret_cast<CFileDialog*>(GetWindowLongPtrA(hwndChild, GWLP_USERDATA))
                        : nullptr;
    auto* pChooser = dynamic_cast<CFolderDialog*>(pDialog);
    if (pChooser != nullptr) {
      // A folder path longer than the usual 260 bytes is read whole with a larger buffer,
      // not cut short or left unread.
      std::vector<char> buffer(MAX_PATH);
      ::DWORD nLength = GetCurrentDirectoryA(static_cast<::DWORD>(buffer.size()), buffer.data());
      if (nLength >= buffer.size()) {
        buffer.resize(nLength);
        nLength = GetCurrentDirectoryA(static_cast<::DWORD>(buffer.size()), buffer.data());
      }
      if (nLength == 0 || nLength >= buffer.size()) {
        char szTitle[256] = {};
        GetWindowTextA(hwnd, szTitle, sizeof szTitle);
        MessageBoxA(hwnd, "The folder shown cannot be read.", szTitle, MB_OK | MB_ICONERROR);
        return 0;
      }
      *pChooser->m_pstrFolder = buffer.data();
      pChooser->EndDialog(IDOK);
      return 0;
    }
  }
  return CallWindowProcA(g_pfnOldWndProc, hwnd, message, wParam, lParam);
}
