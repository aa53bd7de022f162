// main.cpp - kelto: the command line, parsed here; the verbs do the work (Verbs.h).
//
//   kelto pack ARCHIVE FILE...       kelto extract ARCHIVE [NAME...]
//   kelto list ARCHIVE               kelto test ARCHIVE...
//   kelto encode IN [-o OUT]         kelto decode IN [-o OUT]         kelto info FILE...
//   kelto pack | kelto extract       the same through dialogs in the terminal
//
// Options may stand before or after the verb. The verb is the first word that is no option;
// every later word is an operand, whatever its spelling, and only the options go to CLI11,
// which parses them as that verb's.
#include <kelto/CompressedFile.h>
#include <kelto/platform/FileSystem.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <clocale>
#include <cstdio>
#include <string>
#include <vector>
#ifdef __GLIBC__
#include <malloc.h>
#endif

#include "Help.h"
#include "Report.h"
#include "Signals.h"
#include "Verbs.h"

namespace {

struct CParsed {
  CPackArgs pack;
  CExtractArgs extract;
  CListArgs list;
  CTestArgs test;
  CEncodeArgs encode;
  CDecodeArgs decode;
  CInfoArgs info;
  std::vector<std::string> operands;  // of the verb being run
  bool bFast = false, bBest = false, bClassic = false;
};

enum CommonOption : unsigned {
  kQuiet = 1,
  kVerbose = 2,
  kProgressOption = 4,
  kThreads = 8,
  kNames = 16,
  kNoSync = 32,
  kVerboseSummary = 64,  // -v of a verb that has no entries: the summary only
};

void AddCommon(CLI::App* pVerb, CCommonArgs& common, unsigned nWhich) {
  if (nWhich & kVerbose)
    pVerb->add_flag("-v,--verbose", common.bVerbose, "a line per entry as it goes; the summary off a terminal too");
  if (nWhich & kVerboseSummary)
    pVerb->add_flag("-v,--verbose", common.bVerbose, "the summary also when standard error is no terminal");
  if (nWhich & kQuiet)
    pVerb->add_flag("-q,--quiet", common.bQuiet, "no summary, no warnings, no progress line; errors still show");
  if (nWhich & kProgressOption) {
    pVerb
        ->add_flag_callback(
            "--progress", [&common] { common.nProgress = 1; },
            "a progress line on standard error (default: when it is a terminal)")
        ->disable_flag_override();
    pVerb
        ->add_flag_callback(
            "--no-progress", [&common] { common.nProgress = 0; }, "no progress line")
        ->disable_flag_override();
  }
  if (nWhich & kThreads)
    pVerb->add_option("-T,--threads", common.nThreads, "threads to use; 0 (the default): one per core")
        ->type_name("N");
  if (nWhich & kNames)
    pVerb
        ->add_option("--names", common.strNames,
                     "character set of the stored names: raw (the default: bytes as stored),\n" +
                         std::string(26, ' ') + "cp936 (Chinese Windows) or any name iconv -l lists")
        ->type_name("CHARSET");
  if (nWhich & kNoSync)
    pVerb->add_flag_callback(
        "--no-sync", [&common] { common.bSync = false; },
        "do not flush files to disk before renaming them (for benchmarks)");
}

// The N of --stream N: a stream number, which the stream file's records count from 0.
CLI::Validator StreamNumber() {
  return CLI::Validator(
      [](std::string& strValue) -> std::string {
        const bool bDigits = !strValue.empty() && strValue.find_first_not_of("0123456789") == std::string::npos;
        if (bDigits && (strValue.size() < 10 || (strValue.size() == 10 && strValue <= "2147483647"))) return "";
        if (strValue.size() > 1 && strValue[0] == '-' &&
            strValue.find_first_not_of("0123456789", 1) == std::string::npos)
          return "N must be 0 or more";
        return bDigits ? "N must be at most 2147483647" : "N must be a number, 0 or more";
      },
      "N");
}

// Defines the verbs and their options.
void DefineVerbs(CLI::App& app, CParsed& p) {
  CLI::App* pPack = app.add_subcommand("pack", "pack files into an archive");
  pPack->add_flag("-f,--force", p.pack.bForce, "replace an existing archive");
  pPack->add_flag("-1,--fast", p.bFast, "the fast LZSS encoder (the default)");
  pPack->add_flag("-9,--best", p.bBest, "the smallest LZSS encoding (about 3 % smaller)");
  pPack->add_option("--name", p.pack.strInputName, "the name FILE - (standard input) is stored under (default: stdin)")
      ->type_name("NAME");
  pPack->add_flag("--classic", p.bClassic,
                  "the classic encoder and no entry tails: the classic writer's archive,\n" +
                      std::string(26, ' ') + "byte for byte (files only, no folders, times or checksums)");
  pPack->add_option("--files-from", p.pack.strFilesFrom, "read more FILE operands from LIST (- : standard input)")
      ->type_name("LIST");
  pPack->add_flag("--null", p.pack.bNull, "the names in LIST end with NUL bytes, not newlines");
  AddCommon(pPack, p.pack.common, kQuiet | kVerbose | kProgressOption | kThreads | kNames | kNoSync);

  CLI::App* pExtract = app.add_subcommand("extract", "restore the files of an archive");
  pExtract
      ->add_option("-d,--directory", p.extract.strFolder, "the folder to restore into (made when missing)")
      ->type_name("DIR");
  pExtract->add_flag("-f,--force", p.extract.bForce, "replace existing files");
  pExtract->add_flag("-k,--keep", p.extract.bKeep, "keep existing files and skip their entries");
  pExtract->add_flag("-c,--stdout", p.extract.bToStdout, "write the data of the entries to standard output");
  pExtract->add_flag("--salvage", p.extract.bSalvage,
                     "read on past a wrong entry count and up to a cut; restore what decodes");
  AddCommon(pExtract, p.extract.common, kQuiet | kVerbose | kProgressOption | kThreads | kNames | kNoSync);

  CLI::App* pList = app.add_subcommand("list", "list the entries of an archive");
  pList->add_flag("--machine", p.list.bMachine, "tab-separated fields, names escaped");
  pList->add_flag("-v,--verbose", p.list.common.bVerbose, "the permission bits and time of each file too");
  AddCommon(pList, p.list.common, kQuiet | kNames);

  CLI::App* pTest = app.add_subcommand("test", "check every entry of archives");
  pTest->add_flag("--salvage", p.test.bSalvage, "read on past a wrong entry count and up to a cut");
  AddCommon(pTest, p.test.common, kQuiet | kVerbose | kProgressOption | kThreads | kNames);

  CLI::App* pEncode = app.add_subcommand("encode", "write data as a stream file");
  pEncode->add_option("-z,--codec", p.encode.strCodec, "lzss (the default), huffman, lzw or none")
      ->type_name("CODEC")
      ->check(CLI::IsMember({"lzss", "huffman", "lzw", "none"}));
  pEncode->add_flag("-1,--fast", p.bFast, "the fast LZSS encoder (the default)");
  pEncode->add_flag("-9,--best", p.bBest, "the smallest LZSS encoding (about 3 % smaller)");
  pEncode->add_flag("--classic", p.bClassic, "the classic LZSS encoder: the classic writer's stream");
  pEncode
      ->add_option("-o,--output", p.encode.strOutput, "the stream file to write; - or none: standard output")
      ->type_name("OUT");
  pEncode->add_flag("--append", p.encode.bAppend, "add a stream after the streams of OUT");
  pEncode->add_flag("-f,--force", p.encode.bForce, "replace an existing OUT");
  AddCommon(pEncode, p.encode.common, kQuiet | kVerboseSummary | kProgressOption | kThreads | kNoSync);

  CLI::App* pDecode = app.add_subcommand("decode", "restore the data of a stream file");
  pDecode->add_option("-o,--output", p.decode.strOutput, "the file to write; - or none: standard output")
      ->type_name("OUT");
  pDecode->add_option("--stream", p.decode.nStream, "the stream to restore, from 0 (default 0)")
      ->type_name("N")
      ->check(StreamNumber());
  pDecode->add_flag("-f,--force", p.decode.bForce, "replace an existing OUT");
  AddCommon(pDecode, p.decode.common, kQuiet | kVerboseSummary | kProgressOption | kNoSync);

  app.add_subcommand("info", "show the streams of stream files");

  for (CLI::App* pVerb : app.get_subcommands({})) pVerb->set_help_flag();
}

bool IsVerb(const CLI::App& app, const std::string& strArg) {
  for (const CLI::App* pVerb : app.get_subcommands({}))
    if (pVerb->get_name() == strArg) return true;
  return false;
}

// Whether an option of some verb takes a value; "-d" and "--names" name one for every verb
// that has them, so the verb need not be known yet.
bool TakesValue(const CLI::App& app, const std::string& strName) {
  // The first verb that has the option answers for all, so an option name must take a value in
  // every verb that has it or in none. Flags expect no value and give false, as does a name no
  // verb knows. The positional operands are passed over.
  for (const CLI::App* pVerb : app.get_subcommands({}))
    for (const CLI::Option* pOption : pVerb->get_options())
      if (!pOption->get_positional() && pOption->check_name(strName)) return pOption->get_expected_min() > 0;
  return false;
}

struct CCommandLine {
  std::string strVerb;
  std::vector<std::string> args;      // for CLI11: the verb's options and their values, in order
  std::vector<std::string> operands;  // every word after the verb that is no option, "--" on included
  bool bHelp = false;
  bool bVersion = false;
  std::string strNotVerb;  // a first word that names no verb
  std::string strNoLevel;  // an option -N of a digit that names no level
};

// -0 and -2 to -8 name no level (only -1 and -9 do), alone or in a cluster of short options
// before one that takes a value: never an operand, never an archive's name.
bool NamesNoLevel(const CLI::App& app, const std::string& strArg) {
  if (strArg.size() < 2 || strArg[0] != '-' || strArg[1] == '-') return false;
  for (std::size_t k = 1; k < strArg.size(); ++k) {
    if (std::string("02345678").find(strArg[k]) != std::string::npos) return true;
    if (TakesValue(app, std::string("-") + strArg[k])) return false;
  }
  return false;
}

CCommandLine Split(const CLI::App& app, const std::vector<std::string>& args) {
  CCommandLine line;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& strArg = args[i];
    if (strArg == "--") {
      line.operands.insert(line.operands.end(), args.begin() + static_cast<long>(i) + 1, args.end());
      break;
    }
    if (strArg == "-h" || strArg == "--help") {
      line.bHelp = true;
      continue;
    }
    if (strArg == "-V" || strArg == "--version") {
      line.bVersion = true;
      continue;
    }
    if (strArg.size() > 1 && strArg[0] == '-') {
      if (NamesNoLevel(app, strArg) && line.strNoLevel.empty()) line.strNoLevel = strArg;
      line.args.push_back(strArg);
      bool bValueNext = false;
      if (strArg[1] == '-') {
        bValueNext = strArg.find('=') == std::string::npos && TakesValue(app, strArg);
      } else {
        // A cluster of short options: the first that takes a value takes the rest, or the
        // next argument when it is the last.
        for (std::size_t k = 1; k < strArg.size(); ++k) {
          if (TakesValue(app, std::string("-") + strArg[k])) {
            bValueNext = k + 1 == strArg.size();
            break;
          }
        }
      }
      if (bValueNext && i + 1 < args.size()) line.args.push_back(args[++i]);
      continue;
    }
    if (line.strVerb.empty() && line.strNotVerb.empty()) {
      if (IsVerb(app, strArg))
        line.strVerb = strArg;
      else
        line.strNotVerb = strArg;
      continue;
    }
    line.operands.push_back(strArg);
  }
  return line;
}

// Returns the status as well, so a check can report and leave in one statement.
int UsageError(const std::string& strVerb, const std::string& strMessage) {
  kelto::ReportError(strVerb + ": " + strMessage + " (see kelto " + strVerb + " --help)");
  return kExitUsage;
}

// The settings of reports common to the verbs.
void ApplySettings(CCommonArgs& common) {
  kelto::ReportSettings().bQuiet = common.bQuiet;
  kelto::ReportSettings().bVerbose = common.bVerbose;
  // -q hides the progress line too, unless --progress asks for it.
  if (common.bQuiet && common.nProgress < 0) common.nProgress = 0;
}

// pack: its operands checked, then the verb run.
int RunPack(CParsed& p, CLI::App* pVerb, int nLevel) {
  const std::vector<std::string>& ops = p.operands;
  ApplySettings(p.pack.common);
  const bool bList = pVerb->count("--files-from") > 0;
  if (ops.empty() && !bList) return RunInteractiveVerb("pack");
  if (ops.empty()) return UsageError("pack", "missing ARCHIVE operand");
  if (ops.size() == 1 && !bList) return UsageError("pack", "missing FILE operand");
  if (p.pack.bNull && !bList) return UsageError("pack", "--null needs --files-from");
  p.pack.strArchive = ops[0];
  p.pack.files.assign(ops.begin() + 1, ops.end());
  const auto nStdin = std::count(p.pack.files.begin(), p.pack.files.end(), "-");
  if (nStdin > 1) return UsageError("pack", "standard input (FILE -) can be packed once");
  if (nStdin > 0 && p.pack.strFilesFrom == "-")
    return UsageError("pack", "--files-from - and FILE - both read standard input; name the list or the file");
  if (nStdin == 0 && pVerb->count("--name") > 0)
    return UsageError("pack", "--name names the entry of FILE - (standard input), which is not among the FILEs");
  p.pack.nLevel = nLevel;
  p.pack.bTails = !p.bClassic;
  return RunPackVerb(p.pack);
}

int Run(const std::string& strVerb, CParsed& p, CLI::App* pVerb) {
  std::vector<std::string>& ops = p.operands;
  if (p.bFast && p.bBest) return UsageError(strVerb, "--fast and --best exclude each other");
  if (p.bClassic && (p.bFast || p.bBest))
    return UsageError(strVerb, std::string("--classic and ") + (p.bFast ? "--fast" : "--best") + " exclude each other");
  // The fast encoder unless asked otherwise; the classic one writes the classic bytes.
  const int nLevel = kelto::LevelNumberOf(p.bBest      ? kelto::Level::best
                                          : p.bClassic ? kelto::Level::classic
                                                       : kelto::Level::fast);
  if (strVerb == "pack") return RunPack(p, pVerb, nLevel);
  if (strVerb == "extract") {
    ApplySettings(p.extract.common);
    p.extract.bFolderGiven = pVerb->count("--directory") > 0;
    if (ops.empty()) {
      if (p.extract.bFolderGiven) return UsageError("extract", "-d needs an ARCHIVE operand");
      return RunInteractiveVerb("extract");
    }
    if (p.extract.bForce && p.extract.bKeep) return UsageError("extract", "-f and -k exclude each other");
    if (p.extract.bToStdout && p.extract.bFolderGiven)
      return UsageError("extract", "-c and -d exclude each other");
    p.extract.strArchive = ops[0];
    p.extract.members.assign(ops.begin() + 1, ops.end());
    return RunExtractVerb(p.extract);
  }
  if (strVerb == "list") {
    ApplySettings(p.list.common);
    if (ops.size() != 1)
      return UsageError("list", ops.empty() ? "missing ARCHIVE operand" : "one ARCHIVE at a time");
    p.list.strArchive = ops[0];
    return RunListVerb(p.list);
  }
  if (strVerb == "test") {
    ApplySettings(p.test.common);
    if (ops.empty()) return UsageError("test", "missing ARCHIVE operand");
    p.test.archives = ops;
    return RunTestVerb(p.test);
  }
  if (strVerb == "encode") {
    ApplySettings(p.encode.common);
    if (ops.size() != 1) return UsageError("encode", ops.empty() ? "missing IN operand" : "one IN at a time");
    p.encode.strInput = ops[0];
    p.encode.nLevel = nLevel;
    if ((p.bFast || p.bBest) && !p.encode.strCodec.empty() && p.encode.strCodec != "lzss")
      return UsageError("encode", "--fast and --best are levels of the lzss codec");
    if (p.encode.bAppend && (p.encode.strOutput.empty() || p.encode.strOutput == "-"))
      return UsageError("encode", "--append needs -o OUT, a file");
    return RunEncodeVerb(p.encode);
  }
  if (strVerb == "decode") {
    ApplySettings(p.decode.common);
    if (ops.size() != 1) return UsageError("decode", ops.empty() ? "missing IN operand" : "one IN at a time");
    p.decode.strInput = ops[0];
    return RunDecodeVerb(p.decode);
  }
  if (ops.empty()) return UsageError("info", "missing FILE operand");
  p.info.files = ops;
  return RunInfoVerb(p.info);
}

// The command line parsed and run; the exit status.
int RunCommandLine(int argc, char** argv) {
  CParsed parsed;
  CLI::App app{"kelto", "kelto"};
  app.set_help_flag();
  DefineVerbs(app, parsed);

  CCommandLine line = Split(app, std::vector<std::string>(argv + 1, argv + argc));
  CLI::App* pVerb = line.strVerb.empty() ? nullptr : app.get_subcommand(line.strVerb);
  if (line.bVersion) {
    std::printf("%s\n", VersionLine().c_str());
    return kExitSuccess;
  }
  if (line.bHelp) {
    std::fputs((pVerb ? VerbHelp(line.strVerb, pVerb) : ProgramHelp()).c_str(), stdout);
    return kExitSuccess;
  }
  if (!line.strNotVerb.empty()) {
    kelto::ReportError(
        "no verb \"" + line.strNotVerb +
        "\"; the verbs are pack, extract, list, test, encode, decode and info (see kelto --help)");
    return kExitUsage;
  }
  if (!pVerb) {
    std::fflush(stdout);
    std::fputs(ShortUsage().c_str(), stderr);
    return kExitUsage;
  }
  if (!line.strNoLevel.empty())
    return UsageError(line.strVerb, line.strNoLevel +
                                        " names no level; the LZSS encoder levels are -1 (--fast) and -9 (--best)");

  // CLI11 takes the arguments last first.
  std::vector<std::string> args{line.args.rbegin(), line.args.rend()};
  args.push_back(line.strVerb);
  try {
    app.parse(args);
  } catch (const CLI::ParseError& e) {
    return UsageError(line.strVerb, e.what());
  }
  parsed.operands = line.operands;
  return Run(line.strVerb, parsed, pVerb);
}

// Under a limit of address space, the C library's heap for each thread reserves 64 MiB of it
// up front, which can leave the job's entries nothing; then every thread shares one heap.
void ShareOneHeapUnderAnAddressLimit() {
#ifdef __GLIBC__
  if (KeltoFreeAddressSpace() != ~0ull) mallopt(M_ARENA_MAX, 1);
#endif
}

}  // namespace

int main(int argc, char** argv) {
  std::setlocale(LC_CTYPE, "");
  ShareOneHeapUnderAnAddressLimit();
  kelto::InstallSignalHandlers();
  const int nStatus = RunCommandLine(argc, argv);
  // What was written to standard output is only sure once it is flushed and closed.
  const int nFinal = kelto::CloseStandardStreams(nStatus);
  // A job a signal stopped ends the run by that signal.
  const int nSignal = kelto::PendingSignal();
  if (nSignal != 0 && nStatus == 128 + nSignal) kelto::EndBySignal(nSignal);
  return nFinal;
}
