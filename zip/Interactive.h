// Interactive.h - what the two interactive commands share.
#ifndef KELTO_ZIP_INTERACTIVE_H_
#define KELTO_ZIP_INTERACTIVE_H_

#include <string>
#include <vector>

#include "FileDialog.h"

// Runs a dialog's DoModal. A front end that cannot run (no terminal to draw on) is reported
// as CFileException, the one error type the commands raise.
INT_PTR RunDialog(CDialog& dialog);

// Shows a job's warnings, if any, in one message box.
void ShowJobWarnings(const std::vector<std::string>& warnings);

#endif  // KELTO_ZIP_INTERACTIVE_H_
