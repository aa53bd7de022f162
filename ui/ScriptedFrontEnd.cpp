// ScriptedFrontEnd.cpp - CScriptedFrontEnd: dialogs driven by a queue of actions.
#include "FileDialog.h"
#include "FrontEnd.h"

// Plays a prepared script against the dialogs in place of a person. The chained calls only queue
// actions; nothing touches a window until RunModal takes them from the front, one by one, while
// the dialog is open. MessageBox draws its answers from the same queue, so an Answer must stand
// right after the action that raises its question. Mismatches go to m_faults and the script
// carries on. Actions left over when a dialog ends stay queued for the next one.
CScriptedFrontEnd& CScriptedFrontEnd::GoTo(const std::string& strFolder) {
  m_actions.push_back({"go to " + strFolder, [strFolder](HWND hwnd) {
                         UserGoToFolder(hwnd, strFolder);
                         return true;
                       }});
  return *this;
}

CScriptedFrontEnd& CScriptedFrontEnd::Open(const std::string& strName) {
  m_actions.push_back({"open " + strName, [strName](HWND hwnd) {
                         int nIndex = FindListItem(hwnd, strName);
                         if (nIndex < 0) return false;
                         UserOpenItem(hwnd, nIndex);
                         return true;
                       }});
  return *this;
}

CScriptedFrontEnd& CScriptedFrontEnd::Mark(const std::string& strName) {
  m_actions.push_back({"mark " + strName, [strName](HWND hwnd) {
                         int nIndex = FindListItem(hwnd, strName);
                         HWND hwndList = GetDlgItem(hwnd, lst1);
                         // The index is tested first, since -1 must not reach items[].
                         if (nIndex < 0 || !hwndList->bMultiSelect || hwndList->items[nIndex].bFolder)
                           return false;
                         UserToggleMark(hwnd, nIndex);
                         return true;
                       }});
  return *this;
}

CScriptedFrontEnd& CScriptedFrontEnd::Type(const std::string& strText) {
  m_actions.push_back({"type " + strText, [strText](HWND hwnd) {
                         if (!IsWindowVisible(GetDlgItem(hwnd, edt1))) return false;
                         UserTypeName(hwnd, strText);
                         return true;
                       }});
  return *this;
}

CScriptedFrontEnd& CScriptedFrontEnd::Press(int nId) {
  m_actions.push_back({"press " + std::to_string(nId), [nId](HWND hwnd) {
                         if (!IsWindowVisible(GetDlgItem(hwnd, nId))) return false;
                         UserPressButton(hwnd, nId);
                         return true;
                       }});
  return *this;
}

CScriptedFrontEnd& CScriptedFrontEnd::Answer(int nId) {
  // Has no function to run; the non-zero nAnswer is what tells it from an action, so nId must not
  // be 0.
  m_actions.push_back({"answer " + std::to_string(nId), nullptr, nId});
  return *this;
}

CScriptedFrontEnd& CScriptedFrontEnd::Inspect(std::function<void(HWND)> fn) {
  m_actions.push_back({"inspect", [fn](HWND hwnd) {
                         fn(hwnd);
                         return true;
                       }});
  return *this;
}

void CScriptedFrontEnd::RunModal(HWND hwndDialog) {
  m_dialogs.push_back(GetWindowTextString(hwndDialog));
  while (!hwndDialog->bEnded) {
    if (m_actions.empty()) {
      m_faults.push_back("the script ran out in \"" + GetWindowTextString(hwndDialog) + "\"");
      EndDialog(hwndDialog, IDCANCEL);
      break;
    }
    Action action = std::move(m_actions.front());
    // Removed before it runs, so that a message box raised by the action finds the following
    // Answer at the front.
    m_actions.pop_front();
    // An answer met here had no question to go to. Testing nAnswer first keeps its empty run from
    // being called.
    if (action.nAnswer != 0 || !action.run(hwndDialog))
      m_faults.push_back(action.strWhat + ": does not fit \"" + GetWindowTextString(hwndDialog) + "\"");
  }
}

int CScriptedFrontEnd::MessageBox(HWND, const char* pszText, const char* pszCaption, UINT nType) {
  m_messages.push_back({pszCaption, pszText, nType});
  // The low four bits select the buttons: 0x34 & 0x0F gives 4.
  const UINT nButtons = nType & 0x0F;
  if (nButtons != MB_YESNO && nButtons != MB_YESNOCANCEL) return IDOK;
  // An action at the front is left in place for RunModal.
  if (m_actions.empty() || m_actions.front().nAnswer == 0) {
    m_faults.push_back(std::string("unanswered question: ") + pszText);
    return IDNO;
  }
  int nAnswer = m_actions.front().nAnswer;
  m_actions.pop_front();
  // The unfit answer is already consumed, so it cannot reach a later question.
  if (nAnswer == IDCANCEL && nButtons != MB_YESNOCANCEL) {
    m_faults.push_back(std::string("a question without Cancel answered Cancel: ") + pszText);
    return IDNO;
  }
  return nAnswer;
}
