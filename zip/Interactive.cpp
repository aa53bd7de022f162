// Interactive.cpp - the terminal check for hosts and the warnings box of the commands.
#include "Interactive.h"

#include "FrontEnd.h"
#include "KeltoZip.h"

void ShowJobWarnings(const std::vector<std::string>& warnings) {
  if (warnings.empty()) return;
  std::string text;
  for (const std::string& warning : warnings) text += (text.empty() ? "" : "\n") + warning;
  MessageBoxA(nullptr, text.c_str(), "Kelto", MB_OK | MB_ICONWARNING);
}

extern "C" int KeltoInteractiveAvailable() { return TerminalFrontEndAvailable() ? 1 : 0; }
