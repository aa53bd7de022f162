// FrontEnd.cpp - the installed front end and the user's actions as messages.
#include "FrontEnd.h"

#include "FileDialog.h"
#include "TerminalFrontEnd.h"

namespace {

// Keeps the current front end and turns user actions into the messages the dialog's window
// procedure expects. The list and name box functions first change the control's state and then
// send the notification, because the handler reads that state back from the control. Null here
// selects the terminal front end.
CFrontEnd* g_pFrontEnd = nullptr;

HWND ListOf(HWND hwndDialog) { return GetDlgItem(hwndDialog, lst1); }

bool ValidIndex(HWND hwndList, int nIndex) {
  // A missing list and an index outside it are both refused, so the callers below return without
  // sending a message.
  return hwndList != nullptr && nIndex >= 0 && nIndex < static_cast<int>(hwndList->items.size());
}

}  // namespace

CFrontEnd* SetFrontEnd(CFrontEnd* pFrontEnd) {
  CFrontEnd* pPrevious = g_pFrontEnd;
  g_pFrontEnd = pFrontEnd;
  return pPrevious;
}

CFrontEnd& GetFrontEnd() { return g_pFrontEnd != nullptr ? *g_pFrontEnd : TerminalFrontEnd(); }

void UserPressButton(HWND hwndDialog, int nId) {
  SendMessageA(hwndDialog, WM_COMMAND, MAKEWPARAM(static_cast<UINT>(nId), BN_CLICKED),
               reinterpret_cast<LPARAM>(GetDlgItem(hwndDialog, nId)));
}

void UserMoveCaret(HWND hwndDialog, int nIndex) {
  HWND hwndList = ListOf(hwndDialog);
  if (!ValidIndex(hwndList, nIndex)) return;
  // The handler takes the item from nCaret, as the message itself carries no index.
  hwndList->nCaret = nIndex;
  SendMessageA(hwndDialog, WM_COMMAND, MAKEWPARAM(lst1, LBN_SELCHANGE), reinterpret_cast<LPARAM>(hwndList));
}

void UserOpenItem(HWND hwndDialog, int nIndex) {
  HWND hwndList = ListOf(hwndDialog);
  if (!ValidIndex(hwndList, nIndex)) return;
  hwndList->nCaret = nIndex;
  SendMessageA(hwndDialog, WM_COMMAND, MAKEWPARAM(lst1, LBN_DBLCLK), reinterpret_cast<LPARAM>(hwndList));
}

void UserToggleMark(HWND hwndDialog, int nIndex) {
  HWND hwndList = ListOf(hwndDialog);
  if (!ValidIndex(hwndList, nIndex)) return;
  hwndList->nCaret = nIndex;
  // On a folder or in a single-selection list this only moves the caret. The notification then
  // rebuilds the name box from the marks.
  if (hwndList->bMultiSelect && !hwndList->items[nIndex].bFolder)
    hwndList->items[nIndex].bMarked = !hwndList->items[nIndex].bMarked;
  SendMessageA(hwndDialog, WM_COMMAND, MAKEWPARAM(lst1, LBN_SELCHANGE), reinterpret_cast<LPARAM>(hwndList));
}

void UserTypeName(HWND hwndDialog, const std::string& strText) {
  HWND hwndEdit = GetDlgItem(hwndDialog, edt1);
  SetWindowTextA(hwndEdit, strText.c_str());
  // Setting the text comes first; this notification then clears the marks.
  SendMessageA(hwndDialog, WM_COMMAND, MAKEWPARAM(edt1, EN_CHANGE), reinterpret_cast<LPARAM>(hwndEdit));
}

void UserGoToFolder(HWND hwndDialog, const std::string& strFolder) {
  SendMessageA(hwndDialog, WM_GOTOFOLDER, 0, reinterpret_cast<LPARAM>(strFolder.c_str()));
}

int FindListItem(HWND hwndDialog, const std::string& strName) {
  HWND hwndList = ListOf(hwndDialog);
  if (hwndList == nullptr) return -1;
  // The comparison is exact, including case, and ".." can be found like other entries.
  for (std::size_t i = 0; i < hwndList->items.size(); ++i)
    if (hwndList->items[i].strName == strName) return static_cast<int>(i);
  return -1;
}
