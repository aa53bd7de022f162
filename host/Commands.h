// Commands.h - what the kelto program runs once its arguments are parsed.
#ifndef KELTO_HOST_COMMANDS_H_
#define KELTO_HOST_COMMANDS_H_

#include <string>
#include <vector>

// The exit statuses of kelto.
enum ExitStatus {
  kExitSuccess = 0,
  kExitFailure = 1,  // a file could not be read or written, or a source was refused
  kExitUsage = 2,    // the command line was wrong
  kExitDamaged = 3,  // the archive is damaged: some entries were not restored
};

struct CPackOptions {
  std::string strArchive;
  std::vector<std::string> files;
  bool bQuiet = false;
};

struct CExtractOptions {
  std::string strArchive;
  std::string strFolder = ".";
  bool bQuiet = false;
};

// Each prints one line per file unless quiet, warnings and errors on stderr, and returns
// the exit status. A failing job's CFileException passes out, except that an extract job
// that restored what it could from a damaged archive reports it and returns kExitDamaged.
int RunPack(const CPackOptions& options);
int RunExtract(const CExtractOptions& options);

// Runs one of the interactive commands (its dialogs, then its job) when a terminal can show
// the dialogs; without one, says how to name the files instead and returns kExitUsage.
int RunInteractive(void (*pfnCommand)(), const std::string& strCommand);

// Prints "kelto: <message>" on stderr in one line, control bytes shown as \xNN.
void ReportError(const std::string& strMessage);

#endif  // KELTO_HOST_COMMANDS_H_
