// TerminalFrontEnd.h - the front end for people: the dialogs drawn in the terminal.
#ifndef KELTO_UI_TERMINALFRONTEND_H_
#define KELTO_UI_TERMINALFRONTEND_H_

#include <string>

#include "FrontEnd.h"

// The one terminal front end. Each modal loop and each message box takes the terminal for
// its time and gives it back as it found it, also when an exception passes through.
CFrontEnd& TerminalFrontEnd();

// The longest start of a UTF-8 text that fits nColumns terminal columns; bytes that are no
// valid UTF-8 show as "?".
std::string ClipToColumns(const std::string& strText, int nColumns);
// The terminal columns a UTF-8 text takes. Both count under a UTF-8 locale, as the
// terminal sessions run.
int ColumnsOf(const std::string& strText);

#endif  // KELTO_UI_TERMINALFRONTEND_H_
