// Verbs.h - the verbs of kelto, each a function from its parsed arguments to an exit status.
//
// main.cpp parses the command line into these structures; ArchiveVerbs.cpp (pack, extract,
// list, test) and StreamVerbs.cpp (encode, decode, info) do the work. Every verb reports
// through Report.h and returns an ExitStatus; none lets an exception out.
#ifndef KELTO_HOST_VERBS_H_
#define KELTO_HOST_VERBS_H_

#include <kelto/CompressedFile.h>

#include <string>
#include <vector>

// The exit statuses of kelto.
enum ExitStatus {
  kExitSuccess = 0,
  kExitFailure = 1,  // a file could not be read or written, or was refused (exists, a folder, ...)
  kExitUsage = 2,    // the command line was wrong
  kExitDamaged = 3,  // the input is damaged, or is not what the verb reads
  kExitSigHup = 129,
  kExitSigInt = 130,
  kExitSigTerm = 143,
};

// The status of a run over several files, after one more gave nOne: damage outranks a
// failure, which outranks success.
inline int WorseStatus(int nSoFar, int nOne) {
  return nOne == kExitDamaged || (nOne != kExitSuccess && nSoFar == kExitSuccess) ? nOne : nSoFar;
}

// What every verb shares.
struct CCommonArgs {
  bool bQuiet = false;           // -q: no summary, no warnings; errors still shown
  bool bVerbose = false;         // -v: a line per entry as it goes
  int nProgress = -1;            // --progress 1, --no-progress 0, -1: when stderr is a terminal
  unsigned nThreads = 0;         // -T N; 0: one per core
  std::string strNames = "raw";  // --names=raw|cp936|<iconv name>
  bool bSync = true;             // --no-sync turns off fsync (benchmarks)
};

struct CPackArgs {
  CCommonArgs common;
  std::string strArchive;  // as typed; "-": standard output
  std::vector<std::string> files;
  bool bForce = false;  // -f: replace an existing archive
  int nLevel = kelto::LevelNumberOf(kelto::Level::fast);  // --classic, --best: kelto::Level
  bool bTails = true;        // entry tails and folders; --classic: none
  std::string strFilesFrom;  // --files-from FILE ("-": standard input): more FILE operands
  bool bNull = false;        // --null: those are separated by NUL bytes, not newlines
  std::string strInputName = "stdin";  // --name: the stored name of the file "-", standard input
};

struct CExtractArgs {
  CCommonArgs common;
  std::string strArchive;  // "-": standard input
  std::vector<std::string> members;
  std::string strFolder = ".";
  bool bFolderGiven = false;
  bool bForce = false;     // -f: replace existing files
  bool bKeep = false;      // -k: keep existing files, skip those entries
  bool bToStdout = false;  // -c
  bool bSalvage = false;   // --salvage: past a low entry count, up to a cut
};

struct CListArgs {
  CCommonArgs common;
  std::string strArchive;  // "-": standard input
  bool bMachine = false;   // --machine: tab-separated, names escaped; -v (common): times and modes
};

struct CTestArgs {
  CCommonArgs common;
  std::vector<std::string> archives;
  bool bSalvage = false;  // --salvage, as for extract
};

struct CEncodeArgs {
  CCommonArgs common;
  std::string strInput;   // "-": standard input
  std::string strOutput;  // -o; empty or "-": standard output
  std::string strCodec;   // -z lzss|huffman|lzw|none; empty: lzss, or with --append the file's
  int nLevel = kelto::LevelNumberOf(kelto::Level::fast);  // lzss only; --classic, --best: kelto::Level
  bool bAppend = false;   // --append: a new record after the streams of OUT
  bool bForce = false;    // -f: replace an existing OUT
};

struct CDecodeArgs {
  CCommonArgs common;
  std::string strInput;   // "-": standard input
  std::string strOutput;  // -o; empty or "-": standard output
  long nStream = 0;       // --stream N of a multi-stream file
  bool bForce = false;
};

struct CInfoArgs {
  std::vector<std::string> files;
};

int RunPackVerb(const CPackArgs& args);
int RunExtractVerb(const CExtractArgs& args);
int RunListVerb(const CListArgs& args);
int RunTestVerb(const CTestArgs& args);
int RunEncodeVerb(const CEncodeArgs& args);
int RunDecodeVerb(const CDecodeArgs& args);
int RunInfoVerb(const CInfoArgs& args);

// pack or extract without operands: the dialogs of the interactive command, then its job,
// when a terminal can show them; otherwise says how to name the files (kExitUsage).
int RunInteractiveVerb(const std::string& strVerb);

#endif  // KELTO_HOST_VERBS_H_
