// FrontEnd.h - the front ends that run the dialogs' modal loops: the terminal one for people
// and the scripted one for tests.
//
// A front end turns the user's actions into messages sent to the dialog through its current
// window procedure (the User* calls below), and draws message boxes. The terminal front end
// is used unless another one is installed with SetFrontEnd.
#ifndef KELTO_UI_FRONTEND_H_
#define KELTO_UI_FRONTEND_H_

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "Window.h"

class CFrontEnd {
 public:
  virtual ~CFrontEnd() = default;
  // Runs the modal loop of the dialog window hwndDialog until EndDialog was called for it.
  virtual void RunModal(HWND hwndDialog) = 0;
  // Shows a message box (MB_OK, MB_YESNO or MB_YESNOCANCEL, with an MB_ICON* kind); returns
  // IDOK, IDYES, IDNO or IDCANCEL. A question's default answer is No, or Cancel with
  // MB_DEFBUTTON3.
  virtual int MessageBox(HWND hwndOwner, const char* pszText, const char* pszCaption, kelto::UINT nType) = 0;
};

// Installs a front end (not owned; nullptr puts the terminal one back) and returns the previous one.
CFrontEnd* SetFrontEnd(CFrontEnd* pFrontEnd);
CFrontEnd& GetFrontEnd();

// True when the terminal front end can run: stdin and stdout are terminals and the terminal
// type is known.
bool TerminalFrontEndAvailable();

// The user's actions on a file dialog, each sent through the dialog's current procedure.
void UserPressButton(HWND hwndDialog, int nId);
void UserMoveCaret(HWND hwndDialog, int nIndex);  // in the listing
void UserOpenItem(HWND hwndDialog, int nIndex);   // a folder is entered, a file chosen
void UserToggleMark(HWND hwndDialog, int nIndex);
void UserTypeName(HWND hwndDialog, const std::string& strText);  // the name box's new text
void UserGoToFolder(HWND hwndDialog, const std::string& strFolder);
// The index of the listing's item of that name, or -1.
int FindListItem(HWND hwndDialog, const std::string& strName);

// A front end that plays a queue of actions, for tests. Every action that does not fit the
// dialog it meets is recorded in m_faults; a dialog that is still open when the queue runs
// out is cancelled, and that too is a fault.
class CScriptedFrontEnd : public CFrontEnd {
 public:
  struct MessageRecord {
    std::string strCaption;
    std::string strText;
    kelto::UINT nType;
  };

  CScriptedFrontEnd& GoTo(const std::string& strFolder);  // absolute, or relative to the folder shown
  CScriptedFrontEnd& Open(const std::string& strName);    // a folder or a file of the listing
  CScriptedFrontEnd& Mark(const std::string& strName);    // toggles a file's mark
  CScriptedFrontEnd& Type(const std::string& strText);    // the file name box's text
  CScriptedFrontEnd& Press(int nId);                      // IDOK, IDCANCEL
  CScriptedFrontEnd& Answer(int nId);                     // IDYES, IDNO or IDCANCEL to the next question
  // Runs fn on the dialog window when it comes to this point of the script.
  CScriptedFrontEnd& Inspect(std::function<void(HWND)> fn);

  void RunModal(HWND hwndDialog) override;
  int MessageBox(HWND hwndOwner, const char* pszText, const char* pszCaption, kelto::UINT nType) override;

  std::vector<std::string> m_dialogs;  // the title of every dialog run
  std::vector<MessageRecord> m_messages;
  std::vector<std::string> m_faults;

 private:
  struct Action {
    std::string strWhat;
    std::function<bool(HWND)> run;  // false: it does not fit the dialog
    int nAnswer = 0;                // non-zero: an answer to a question
  };
  std::deque<Action> m_actions;
};

#endif  // KELTO_UI_FRONTEND_H_
