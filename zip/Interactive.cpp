// Interactive.cpp - the terminal check for hosts; the dialogs' run, the cancel record and
// the outcome box of the commands.
#include "Interactive.h"

#include <stdexcept>

#include "FrontEnd.h"
#include "KeltoZip.h"

namespace {

constexpr int kCommandCompleted = 0;
constexpr int kCommandCancelled = 1;

// One command runs at a time, so one record serves both.
int g_nLastCommandResult = kCommandCompleted;

}  // namespace

INT_PTR RunDialog(CDialog& dialog) {
  g_nLastCommandResult = kCommandCompleted;
  INT_PTR nResult = IDCANCEL;
  try {
    nResult = dialog.DoModal();
  } catch (const std::runtime_error& e) {
    AfxThrowFileException(CFileException::genericException, -1, nullptr, e.what());
  }
  if (nResult != IDOK) g_nLastCommandResult = kCommandCancelled;
  return nResult;
}

void RecordCancel() { g_nLastCommandResult = kCommandCancelled; }

void ShowJobOutcome(const std::string& strSummary, const std::vector<std::string>& warnings) {
  // A box with warnings is a warning box; they come first, where its kind is shown.
  std::string text;
  for (const std::string& warning : warnings) text += warning + "\n";
  text += (warnings.empty() ? "" : "\n") + strSummary;
  MessageBoxA(nullptr, text.c_str(), "Kelto",
              MB_OK | (warnings.empty() ? MB_ICONINFORMATION : MB_ICONWARNING));
}

extern "C" int KeltoInteractiveAvailable() { return TerminalFrontEndAvailable() ? 1 : 0; }

extern "C" int KeltoLastCommandResult() { return g_nLastCommandResult; }
