// Interactive.h - what the two interactive commands share.
#ifndef KELTO_ZIP_INTERACTIVE_H_
#define KELTO_ZIP_INTERACTIVE_H_

#include <string>
#include <vector>

// Shows a job's warnings, if any, in one message box.
void ShowJobWarnings(const std::vector<std::string>& warnings);

#endif  // KELTO_ZIP_INTERACTIVE_H_
