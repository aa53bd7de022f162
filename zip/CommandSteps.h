// CommandSteps.h - what the two interactive commands do between their dialogs and the jobs,
// the same over the windowing stand-in and over the system's dialogs on Windows (internal):
// the counts and texts they show, and the files an extract would replace.
#ifndef KELTO_ZIP_COMMANDSTEPS_H_
#define KELTO_ZIP_COMMANDSTEPS_H_

#include <string>
#include <vector>

#include "KeltoZip.h"

// "1 file", "2 files": n and the noun, which takes an "s" unless n is 1.
std::string CountOf(kelto::ULONGLONG n, const char* pszNoun);

// The names of the archive's entries that a file (or a link) already stands at in
// strFolder, each once, in archive order; a folder is never replaced and is left out, as are
// names the job refuses anyway (on Windows the folder refuses those the system would take for
// another entry). A listing that fails gives what it found: the job reports the failure.
std::vector<std::string> NamesThatExist(const std::string& strArchive, const std::string& strFolder);

// The text of the question asked once before existing files are replaced, answered Yes
// (replace them all), No (keep them and restore the others) or Cancel (restore nothing).
std::string ReplaceQuestion(const std::vector<std::string>& existing, const std::string& strFolder);

// What a finished extract shows: the files and bytes restored, from where into where, and
// how many of the existing files it replaced or kept.
std::string ExtractSummary(const CExtractReport& report, const std::vector<std::string>& existing,
                           const std::string& strArchive, const std::string& strFolder);

#endif  // KELTO_ZIP_COMMANDSTEPS_H_
