// main.cpp - kelto: the command line, parsed here; the work is in Commands.cpp.
//
//   kelto pack ARCHIVE FILE...       pack the files, in order, into ARCHIVE
//   kelto extract ARCHIVE [-d DIR]   restore every file of ARCHIVE into DIR
//   kelto pack | kelto extract       the same through dialogs in the terminal
#include <kelto/KeltoCompress.h>
#include <kelto/KeltoZip.h>

#include <CLI/CLI.hpp>
#include <new>

#include "Commands.h"

int main(int argc, char** argv) {
  CLI::App app{"kelto: packs files into .qzr archives and restores them", "kelto"};
  app.require_subcommand(1, 1);

  CPackOptions pack;
  CLI::App* pPack = app.add_subcommand(
      "pack", "Pack FILEs, in order, into ARCHIVE (named .qzr); with no operands, pick them in dialogs");
  pPack->add_option("ARCHIVE", pack.strArchive,
                    "the archive to write; any extension but .qzr is replaced by .qzr");
  pPack->add_option("FILE", pack.files, "the files to pack");
  pPack->add_flag("-q,--quiet", pack.bQuiet, "print only warnings and errors");

  CExtractOptions extract;
  CLI::App* pExtract = app.add_subcommand(
      "extract", "Restore every file of ARCHIVE into a folder; with no ARCHIVE, pick both in dialogs");
  pExtract->add_option("ARCHIVE", extract.strArchive, "the archive to read");
  pExtract->add_option("-d,--directory", extract.strFolder,
                       "the folder to restore into (default: the current one)");
  pExtract->add_flag("-q,--quiet", extract.bQuiet, "print only warnings and errors");

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    ReportError(std::string(e.what()) + " (see kelto --help)");
    return kExitUsage;
  }

  // Without operands a command runs interactively: its dialogs pick the files.
  try {
    if (pPack->parsed()) {
      if (pack.strArchive.empty()) return RunInteractive(KeltoCompressFile, "pack");
      if (pack.files.empty()) {
        ReportError("pack: missing FILE operand (see kelto pack --help)");
        return kExitUsage;
      }
      return RunPack(pack);
    }
    if (extract.strArchive.empty()) {
      if (pExtract->count("--directory") > 0) {
        ReportError("extract: -d needs an ARCHIVE operand (see kelto extract --help)");
        return kExitUsage;
      }
      return RunInteractive(KeltoUnCompressFile, "extract");
    }
    return RunExtract(extract);
  } catch (const CFileException& e) {
    ReportError(e.what());
  } catch (const std::bad_alloc&) {
    ReportError("out of memory");
  }
  return kExitFailure;
}
