// Interactive.h - what the two interactive commands share.
#ifndef KELTO_ZIP_INTERACTIVE_H_
#define KELTO_ZIP_INTERACTIVE_H_

#include <string>
#include <vector>

#include "FileDialog.h"

// Runs a dialog's DoModal. A result other than IDOK is recorded as the command's cancel for
// KeltoLastCommandResult, IDOK as going on; every command opens with a dialog, so the
// record starts anew with each command. A front end that cannot run (no terminal to draw
// on) is reported as CFileException, the one error type the commands raise.
INT_PTR RunDialog(CDialog& dialog);
// Records the running command as cancelled, when a question after its dialogs was answered
// with Cancel.
void RecordCancel();


// Shows what a finished job did in one message box captioned "Kelto": a warning box that
// lists the job's warnings before the summary when there are any.
void ShowJobOutcome(const std::string& strSummary, const std::vector<std::string>& warnings);

#endif  // KELTO_ZIP_INTERACTIVE_H_
