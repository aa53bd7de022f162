// main.cpp - kelto: the command line, parsed here; the verbs do the work (Verbs.h).
//
//   kelto pack ARCHIVE FILE...       kelto extract ARCHIVE [NAME...]
//   kelto list ARCHIVE               kelto test ARCHIVE...
//   kelto encode IN [-o OUT]         kelto decode IN [-o OUT]         kelto info FILE...
//   kelto pack | kelto extract       the same through dialogs in the terminal
//
// Options may stand before or after the verb: the verb, the first operand, is moved to the
// front before CLI11 parses the rest as that verb's options and operands.
#include <kelto/CompressedFile.h>

#include <CLI/CLI.hpp>
#include <clocale>
#include <cstdio>
#include <string>
#include <vector>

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
};

void AddCommon(CLI::App* pVerb, CCommonArgs& common, unsigned nWhich) {
  if (nWhich & kVerbose) pVerb->add_flag("-v,--verbose", common.bVerbose, "a line per entry as it goes");
  if (nWhich & kQuiet)
    pVerb->add_flag("-q,--quiet", common.bQuiet, "no summary and no warnings; errors still show");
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

// Defines the verbs and their options.
void DefineVerbs(CLI::App& app, CParsed& p) {
  CLI::App* pPack = app.add_subcommand("pack", "pack files into an archive");
  pPack->add_flag("-f,--force", p.pack.bForce, "replace an existing archive");
  pPack->add_flag("-1,--fast", p.bFast, "the fast LZSS encoder (the default)");
  pPack->add_flag("-9,--best", p.bBest, "the smallest LZSS encoding (about 3 % smaller)");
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
  AddCommon(pEncode, p.encode.common, kQuiet | kProgressOption | kThreads | kNoSync);

  CLI::App* pDecode = app.add_subcommand("decode", "restore the data of a stream file");
  pDecode->add_option("-o,--output", p.decode.strOutput, "the file to write; - or none: standard output")
      ->type_name("OUT");
  pDecode->add_option("--stream", p.decode.nStream, "the stream to restore, from 0 (default 0)")
      ->type_name("N")
      ->check(CLI::NonNegativeNumber);
  pDecode->add_flag("-f,--force", p.decode.bForce, "replace an existing OUT");
  AddCommon(pDecode, p.decode.common, kQuiet | kProgressOption | kNoSync);

  app.add_subcommand("info", "show the streams of stream files");

  for (CLI::App* pVerb : app.get_subcommands({})) {
    pVerb->set_help_flag();
    pVerb->add_option("operands", p.operands);
  }
}

bool IsVerb(const CLI::App& app, const std::string& strArg) {
  for (const CLI::App* pVerb : app.get_subcommands({}))
    if (pVerb->get_name() == strArg) return true;
  return false;
}

// Whether an option of some verb takes a value; "-d" and "--names" name one for every verb
// that has them, so the verb need not be known yet.
bool TakesValue(const CLI::App& app, const std::string& strName) {
  for (const CLI::App* pVerb : app.get_subcommands({}))
    for (const CLI::Option* pOption : pVerb->get_options())
      if (!pOption->get_positional() && pOption->check_name(strName)) return pOption->get_expected_min() > 0;
  return false;
}

struct CCommandLine {
  std::string strVerb;
  std::vector<std::string> args;      // for CLI11: the verb's options and operands, in order
  std::vector<std::string> trailing;  // operands after "--"
  bool bHelp = false;
  bool bVersion = false;
  std::string strNotVerb;  // a first operand that names no verb
};

CCommandLine Split(const CLI::App& app, const std::vector<std::string>& args) {
  CCommandLine line;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& strArg = args[i];
    if (strArg == "--") {
      line.trailing.assign(args.begin() + static_cast<long>(i) + 1, args.end());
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
    line.args.push_back(strArg);
  }
  return line;
}

int UsageError(const std::string& strVerb, const std::string& strMessage) {
  kelto::ReportError(strVerb + ": " + strMessage + " (see kelto " + strVerb + " --help)");
  return kExitUsage;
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
  auto settings = [](const CCommonArgs& common) {
    kelto::ReportSettings().bQuiet = common.bQuiet;
    kelto::ReportSettings().bVerbose = common.bVerbose;
  };
  if (strVerb == "pack") {
    settings(p.pack.common);
    const bool bList = pVerb->count("--files-from") > 0;
    if (ops.empty() && !bList) return RunInteractiveVerb("pack");
    if (ops.empty()) return UsageError("pack", "missing ARCHIVE operand");
    if (ops.size() == 1 && !bList) return UsageError("pack", "missing FILE operand");
    if (p.pack.bNull && !bList) return UsageError("pack", "--null needs --files-from");
    p.pack.strArchive = ops[0];
    p.pack.files.assign(ops.begin() + 1, ops.end());
    p.pack.nLevel = nLevel;
    p.pack.bTails = !p.bClassic;
    return RunPackVerb(p.pack);
  }
  if (strVerb == "extract") {
    settings(p.extract.common);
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
    settings(p.list.common);
    if (ops.size() != 1)
      return UsageError("list", ops.empty() ? "missing ARCHIVE operand" : "one ARCHIVE at a time");
    p.list.strArchive = ops[0];
    return RunListVerb(p.list);
  }
  if (strVerb == "test") {
    settings(p.test.common);
    if (ops.empty()) return UsageError("test", "missing ARCHIVE operand");
    p.test.archives = ops;
    return RunTestVerb(p.test);
  }
  if (strVerb == "encode") {
    settings(p.encode.common);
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
    settings(p.decode.common);
    if (ops.size() != 1) return UsageError("decode", ops.empty() ? "missing IN operand" : "one IN at a time");
    p.decode.strInput = ops[0];
    return RunDecodeVerb(p.decode);
  }
  if (ops.empty()) return UsageError("info", "missing FILE operand");
  p.info.files = ops;
  return RunInfoVerb(p.info);
}

}  // namespace

int main(int argc, char** argv) {
  std::setlocale(LC_CTYPE, "");
  kelto::InstallSignalHandlers();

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

  // CLI11 takes the arguments last first.
  std::vector<std::string> args{line.args.rbegin(), line.args.rend()};
  args.push_back(line.strVerb);
  try {
    app.parse(args);
  } catch (const CLI::ParseError& e) {
    return UsageError(line.strVerb, e.what());
  }
  parsed.operands.insert(parsed.operands.end(), line.trailing.begin(), line.trailing.end());
  return Run(line.strVerb, parsed, pVerb);
}
