// Help.cpp - the help texts. The options part of each verb's help is made from the parser's
// own definitions, so that it lists exactly what the verb accepts.
#include "Help.h"

#include <kelto/Version.h>

#include <CLI/CLI.hpp>
#include <cstring>

namespace {

// Plain text that is joined to other strings and is not a printf format, so the percent sign
// stands single. ProgramHelp includes it every time, VerbHelp only for a verb whose bLimits is
// set. It ends in a newline, and both add one more after it, which makes the blank line before the
// exit statuses.
const char kLimits[] =
    "Limits of the .qzr format:\n"
    "  - Without tails (--classic, or another writer's archives) it has no checksum: damage\n"
    "    that leaves the structure whole, such as a flipped bit inside compressed data, can\n"
    "    go unnoticed and restore wrong bytes.\n"
    "  - It holds files and folders, times and permission bits, but no links, devices or\n"
    "    owners; readers without tails restore the files flat.\n"
    "  - It has no stored mode: data that does not compress grows by up to 12.5 %.\n"
    "  - Names are stored as bytes, in no recorded character set (see --names).\n"
    "  - Every length is 32-bit: no file or stream of 4 GiB or more.\n";

// The values 0 to 3 are those of ExitStatus in Commands.h, so a change there has to be repeated
// here by hand. The signal values are 128 plus the signal number: 130 = 128 + 2 (SIGINT), 143 =
// 128 + 15 (SIGTERM), 129 = 128 + 1 (SIGHUP).
const char kExitStatuses[] =
    "Exit status: 0 success; 1 an error (a file could not be read or written, or was refused);\n"
    "2 a wrong command line; 3 damaged input, or input that is not what the verb reads;\n"
    "130, 143, 129 after SIGINT, SIGTERM, SIGHUP (every temporary file removed).\n";

// The hand-written parts of one verb's help. VerbHelp sets them in the order usage, about,
// options, examples, and supplies the headings and blank lines between them; pszAbout and
// pszExamples therefore have to end in exactly one newline, and pszUsage in none.
struct CVerbText {
  // The key that TextOf compares with the word it is given, byte for byte and with case.
  const char* pszVerb;
  // Printed straight after "Usage: ". A second form follows a line break inside the string and
  // brings its own indent of two spaces.
  const char* pszUsage;
  const char* pszAbout;
  const char* pszExamples;
  // True adds kLimits after the examples. It is false for list and info, which show what a file
  // holds without restoring its data.
  bool bLimits;
};

// One row per verb, found by name, so the order of the rows has no effect on the output. The
// options mentioned in these texts and examples are typed by hand, while the Options section comes
// from the parser: renaming or dropping an option means searching the rows as well, since nothing
// ties the two together.
const CVerbText kVerbs[] = {
    {"pack",
     "kelto pack [OPTIONS] ARCHIVE FILE... [--files-from LIST]\n  kelto pack            (the dialogs pick the "
     "files)",
     "Packs the FILEs, in order, into the archive ARCHIVE. The name is used as given when it\n"
     "ends in .qzr (any case); otherwise .qzr is added. The final name is printed. An existing\n"
     "archive is refused unless -f. ARCHIVE \"-\" writes the archive to standard output (not to\n"
     "a terminal). A FILE that is a folder is packed with everything below it, under paths that\n"
     "begin with its last component (as tar does: \"src\" stores src/...), empty folders\n"
     "included; links, devices, sockets and FIFOs below it are skipped with a warning. Each\n"
     "entry stores the bare name (files sharing one get NAME~2.EXT, ...), and a tail with the\n"
     "path, time, permission bits and checksums, which readers of the format never look at.\n"
     "Everything that cannot be packed is named in one error before anything is written.\n"
     "--classic writes the classic archive byte for byte: the classic encoder, files only, no\n"
     "tails. FILE \"-\" reads standard input, stored as \"stdin\" or the --name given.\n",
     "  kelto pack notes.qzr a.txt b.txt      writes notes.qzr\n"
     "  kelto pack src.qzr src                the tree src, paths src/...\n"
     "  kelto pack my.backup.2024 *.log       writes my.backup.2024.qzr\n"
     "  kelto pack -f -q notes a.txt          replaces notes.qzr, prints nothing\n"
     "  find . -name '*.c' -print0 | kelto pack --null --files-from - c.qzr\n"
     "  kelto pack - a.txt | ssh host 'cat > a.qzr'\n"
     "  mysqldump db | kelto pack --name db.sql dump.qzr -\n"
     "  kelto pack --names=cp936 for-windows.qzr 报告.txt\n",
     true},
    {"extract",
     "kelto extract [OPTIONS] ARCHIVE [NAME...]\n  kelto extract         (the dialogs pick the archive and "
     "the folder)",
     "Restores the files of ARCHIVE, or only the entries NAMEd (stored names or paths; a path\n"
     "takes what lies below it), into the current folder or the -d folder (made when missing):\n"
     "each at its path with its time and permission bits, checked against its checksums\n"
     "before it is put in place, and the empty folders. An existing file is refused unless -f\n"
     "(replace it) or -k (keep it and skip the entry); a refusal names the file, the other\n"
     "entries are restored and the status is 1. A damaged entry is not written; the others are\n"
     "(status 3). Of two entries of one path the second gets a derived name, with a warning.\n"
     "--salvage reads on past a wrong entry count and up to a cut. ARCHIVE \"-\" reads standard\n"
     "input. When ARCHIVE is missing, ARCHIVE.qzr is tried.\n",
     "  kelto extract notes.qzr -d restored\n"
     "  kelto extract -k notes.qzr            keeps the files already there\n"
     "  kelto extract src.qzr src/docs        the entries below src/docs\n"
     "  kelto extract --salvage cut.qzr -d rescued\n"
     "  kelto extract notes.qzr a.txt -c | less\n"
     "  ssh host 'cat a.qzr' | kelto extract -\n"
     "  kelto extract --names=cp936 from-windows.qzr\n",
     true},
    {"list", "kelto list [OPTIONS] ARCHIVE",
     "Lists the entries of ARCHIVE: the length of each file, the bytes its entry takes in the\n"
     "archive, the share saved and the path (or the name of an entry without a tail), the\n"
     "empty folders, then the totals; -v adds the permission bits and time (as tar -tv).\n"
     "--machine prints one line per entry: length, packed, offset, name, path, time (ns since\n"
     "1970) and mode (octal), separated by tabs, the last three empty without a tail, with\n"
     "control characters, invalid bytes and \"\\\" escaped (\\xNN, \\\\); a length is \"-\" when\n"
     "the entry has no stream header. ARCHIVE \"-\" reads standard input.\n",
     "  kelto list notes.qzr\n"
     "  kelto list -v src.qzr\n"
     "  kelto list --machine notes.qzr | cut -f4\n"
     "  kelto list --names=cp936 from-windows.qzr\n",
     false},
    {"test", "kelto test [OPTIONS] ARCHIVE...",
     "Decodes every entry of each ARCHIVE to nowhere and checks everything the format allows:\n"
     "the entry count and every length against the file's size, each stream's magic, each\n"
     "data length against 16 plus its stream's compressed length, the bytes each stream\n"
     "delivers against its header, and its end code; with tails, every tail, both checksums\n"
     "of every entry and the folder record. Damage is named by entry and offset.\n"
     "\n"
     "An archive without tails (--classic) has no checksum:\n"
     "a flipped bit inside compressed data can go unnoticed, and such an archive passes this\n"
     "test yet restores wrong bytes.\n",
     "  kelto test notes.qzr\n"
     "  kelto test -v *.qzr\n",
     true},
    {"encode", "kelto encode [OPTIONS] IN [-o OUT]",
     "Writes the data of IN as a stream file of one codec: lzss (the default), huffman, lzw,\n"
     "or none (the data unchanged, no header). Without -o, or with -o -, the stream goes to\n"
     "standard output (not to a terminal). IN \"-\" reads standard input. An existing OUT is\n"
     "refused unless -f. --append adds the data as one more stream after the streams of OUT;\n"
     "later streams carry no magic, so they take the codec of OUT's first stream.\n",
     "  kelto encode big.log -o big.log.lzs\n"
     "  kelto encode -z huffman - < data > data.huf\n"
     "  kelto encode --append part2.txt -o parts.lzs\n",
     true},
    {"decode", "kelto decode [OPTIONS] IN [-o OUT]",
     "Restores the data of a stream file; its magic names the codec. --stream N takes stream N\n"
     "(from 0) of a file holding several. Without -o, or with -o -, the data goes to standard\n"
     "output. IN \"-\" reads standard input. An existing OUT is refused unless -f. A stream that\n"
     "ends early, holds an impossible code or gives other than the bytes its header records is\n"
     "damaged (status 3; nothing is left at OUT), and so is a file whose compressed lengths do\n"
     "not fit its size or whose first 8 bytes are one byte off a magic. Any other file without a\n"
     "known magic is copied as it is (the pass-through stream), with a warning.\n",
     "  kelto decode big.log.lzs -o big.log\n"
     "  kelto decode --stream 1 parts.lzs | less\n",
     true},
    {"info", "kelto info FILE...",
     "Shows, for each stream file, the codec its magic names and, for every stream in it, the\n"
     "length of the data and of its payload, and whether the stream is cut short (status 3).\n"
     "A file whose first 8 bytes are one byte off a magic is damaged (status 3).\n"
     "FILE \"-\" reads standard input.\n",
     "  kelto info parts.lzs\n", false},
};

// Finds the row of a verb by a linear search. The pointer leads into the constant table, so it
// stays valid for the whole run and the caller has nothing to free.
const CVerbText* TextOf(const std::string& strVerb) {
  for (const CVerbText& text : kVerbs)
    if (strVerb == text.pszVerb) return &text;
  // No row has that name; VerbHelp answers this null with the help of the whole program.
  return nullptr;
}

// Builds the option lines in the order in which the parser holds them: names at the left,
// descriptions from column 26 on. The result is empty when pVerb has no named options, and
// otherwise ends in a newline.
std::string OptionsOf(const CLI::App* pVerb) {
  std::string strOut;
  for (const CLI::Option* pOption : pVerb->get_options()) {
    // Operands have a positional name and are already covered by the usage line. An option that
    // has both a positional name and dashed ones is left out as well.
    if (pOption->get_positional()) continue;
    std::string strNames;
    // The parser keeps names without their dashes, so they are put back here. The first name gets
    // no comma before it; short names "o" with long name "output" would give "-o, --output".
    for (const std::string& strShort : pOption->get_snames())
      strNames += (strNames.empty() ? "-" : ", -") + strShort;
    // Goes on in the same string, so the emptiness test also covers the short names: the comma
    // appears after one of them, and an option with long names alone starts directly with "--".
    for (const std::string& strLong : pOption->get_lnames())
      strNames += (strNames.empty() ? "--" : ", --") + strLong;
    // Flags expect no value and have a minimum of 0, so only options that require a value show a
    // type name. One whose value may be omitted also has the minimum 0 and is shown without it.
    if (pOption->get_expected_min() > 0) strNames += " " + pOption->get_type_name();
    std::string strLine = "  " + strNames;
    // Pads to column 26, or starts a new line indented by 26 when the names reach that far. "
    // --null" has 8 characters and gets 18 spaces; 25 characters still get one space; at 26
    // nothing would separate the names from the description, hence the strict comparison.
    strLine += strLine.size() < 26 ? std::string(26 - strLine.size(), ' ') : "\n" + std::string(26, ' ');
    // The description goes in unwrapped, so one that spans several lines has to carry its own
    // breaks and the indent of 26.
    strOut += strLine + pOption->get_description() + "\n";
  }
  return strOut;
}

}  // namespace

// Ends without a newline, because ProgramHelp continues the same line with ": packs files ...".
std::string VersionLine() {
  std::string strLine = std::string("kelto ") + KELTO_VERSION_STRING;
  // A library of another release of the same major version serves the program just as well;
  // the line says so, for reports of faults.
  if (std::strcmp(KeltoVersion(), KELTO_VERSION_STRING) != 0)
    strLine += std::string(" (library ") + KeltoVersion() + ")";
  return strLine;
}

// The verbs and their summaries are written out here and are not drawn from kVerbs, so a new verb
// needs a line in this text as well as a row in the table.
std::string ProgramHelp() {
  // VersionLine returns a std::string, which makes every + that follows a string concatenation;
  // two bare literals could not be added.
  return VersionLine() +
         ": packs files into .qzr archives and restores them, and writes and reads the\n"
         "stream files of four codecs.\n"
         "\n"
         "Usage:\n"
         "  kelto pack ARCHIVE FILE...           pack the files and folders, in order, into ARCHIVE\n"
         "  kelto extract ARCHIVE [NAME...]      restore the files (or the NAMEs) of ARCHIVE\n"
         "  kelto list ARCHIVE                   list the entries of ARCHIVE\n"
         "  kelto test ARCHIVE...                decode every entry to nowhere, report damage\n"
         "  kelto encode [-z CODEC] IN [-o OUT]  write the data of IN as a stream file\n"
         "  kelto decode IN [-o OUT]             restore the data of a stream file\n"
         "  kelto info FILE...                   show the streams of stream files\n"
         "  kelto pack | kelto extract           pick the files in dialogs on the terminal\n"
         "\n"
         "The first word that is no option is the verb; every later one is an operand. Options\n"
         "may come before or after the verb; \"-\" stands for standard input or output. The LZSS\n"
         "levels are -1 (--fast) and -9 (--best); -0 and -2 to -8 are refused.\n"
         "\"kelto VERB --help\" lists the options of a verb. -V, --version prints the version.\n"
         "\n" +
         std::string(kLimits) + "\n" + kExitStatuses;
}

// Joins the row of strVerb with the options of pVerb; the two have to describe the same verb,
// which is not checked here.
std::string VerbHelp(const std::string& strVerb, const CLI::App* pVerb) {
  const CVerbText* pText = TextOf(strVerb);
  // Returns before pVerb is used, so for a word without a row the pointer does not matter. With a
  // row, it has to point to a live parser.
  if (!pText) return ProgramHelp();
  // The -h line is written by hand, with its description at the column OptionsOf uses: 12
  // characters of names and 14 spaces make 26. A help option registered among pVerb's own options
  // would therefore be listed twice.
  std::string strOut = std::string("Usage: ") + pText->pszUsage + "\n\n" + pText->pszAbout + "\nOptions:\n" +
                       OptionsOf(pVerb) + "  -h, --help              show this help\n\nExamples:\n" +
                       pText->pszExamples;
  // The examples end in a newline, so the one added here leaves a blank line before the limits.
  if (pText->bLimits) strOut += std::string("\n") + kLimits;
  return strOut + "\n" + kExitStatuses;
}

// A fixed text that names every verb of kVerbs and has to be kept in step with it by hand. It ends
// in a newline, ready to be printed as it is.
std::string ShortUsage() {
  return "kelto: which verb?\n"
         "usage: kelto pack ARCHIVE FILE...     kelto extract ARCHIVE [NAME...]\n"
         "       kelto list ARCHIVE             kelto test ARCHIVE...\n"
         "       kelto encode IN [-o OUT]       kelto decode IN [-o OUT]      kelto info FILE...\n"
         "Try 'kelto --help' or 'kelto VERB --help'.\n";
}
