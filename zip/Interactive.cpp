// Interactive.cpp - the terminal check for hosts; the dialogs' run and the outcome box of
// the commands.
#include "Interactive.h"

#include <stdexcept>

#include "FrontEnd.h"
#include "KeltoZip.h"

INT_PTR RunDialog(CDialog& dialog) {
  try {
    return dialog.DoModal();
  } catch (const std::runtime_error& e) {
    AfxThrowFileException(CFileException::genericException, -1, nullptr, e.what());
  }
}

std::string CountOf(ULONGLONG n, const char* pszNoun) {
  return std::to_string(n) + " " + pszNoun + (n == 1 ? "" : "s");
}

void ShowJobOutcome(const std::string& strSummary, const std::vector<std::string>& warnings) {
  // A box with warnings is a warning box; they come first, where its kind is shown.
  std::string text;
  for (const std::string& warning : warnings) text += warning + "\n";
  text += (warnings.empty() ? "" : "\n") + strSummary;
  MessageBoxA(nullptr, text.c_str(), "Kelto",
              MB_OK | (warnings.empty() ? MB_ICONINFORMATION : MB_ICONWARNING));
}

extern "C" int KeltoInteractiveAvailable() { return TerminalFrontEndAvailable() ? 1 : 0; }
