// NoTerminalFrontEnd.cpp - the Windows build's stand-in for the terminal front end: no dialog
// can be shown, so the commands report that no interactive session is available.
//
// Every dialog run through it is cancelled at once and every message box is answered as if
// OK (or No) had been chosen, after its text went to the standard error output, so nothing
// waits for a person who cannot see it.
#include <cstdio>

#include "FrontEnd.h"
#include "TerminalFrontEnd.h"

namespace {

// The buttons part of a message box's type.
constexpr kelto::UINT kButtonsMask = 0x0F;

class CNoFrontEnd : public CFrontEnd {
 public:
  void RunModal(HWND hwndDialog) override { EndDialog(hwndDialog, IDCANCEL); }

  int MessageBox(HWND, const char* pszText, const char* pszCaption, kelto::UINT nType) override {
    std::fprintf(stderr, "%s: %s\n", pszCaption ? pszCaption : "", pszText ? pszText : "");
    return (nType & kButtonsMask) == MB_YESNO ? IDNO : IDOK;
  }
};

}  // namespace

CFrontEnd& TerminalFrontEnd() {
  static CNoFrontEnd s_frontEnd;
  return s_frontEnd;
}

bool TerminalFrontEndAvailable() { return false; }
