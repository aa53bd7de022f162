// Help.h - the texts of kelto --help, kelto VERB --help and the short usage.
#ifndef KELTO_HOST_HELP_H_
#define KELTO_HOST_HELP_H_

#include <string>

namespace CLI {
class App;
}

// "kelto <version>".
std::string VersionLine();
// The help of the whole program.
std::string ProgramHelp();
// The help of one verb: its usage, what it does, its options (as pVerb parses them),
// examples, the format's limits that concern it, the exit statuses.
std::string VerbHelp(const std::string& strVerb, const CLI::App* pVerb);
// The few lines kelto prints when no verb is given.
std::string ShortUsage();

#endif  // KELTO_HOST_HELP_H_
