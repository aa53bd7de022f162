// Interactive.cpp - the terminal check for hosts; the dialogs' run and the warnings box of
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

void ShowJobWarnings(const std::vector<std::string>& warnings) {
  if (warnings.empty()) return;
  std::string text;
  for (const std::string& warning : warnings) text += (text.empty() ? "" : "\n") + warning;
  MessageBoxA(nullptr, text.c_str(), "Kelto", MB_OK | MB_ICONWARNING);
}

extern "C" int KeltoInteractiveAvailable() { return TerminalFrontEndAvailable() ? 1 : 0; }
