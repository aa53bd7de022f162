// Commands.cpp - the pack and extract commands of kelto over the archive jobs.
#include "Commands.h"

#include <kelto/KeltoCompress.h>
#include <kelto/KeltoZip.h>

#include <cstdio>

namespace {

// Names and paths may hold any byte but "/" and NUL; a control byte must not reach the
// terminal, nor a newline break a one-line message.
std::string Printable(const std::string& strText) {
  static const char kHex[] = "0123456789abcdef";
  std::string strOut;
  for (char ch : strText) {
    // Where char is signed, a byte such as 0xE4 would be negative, pass the test below 0x20 and
    // index kHex out of range. As unsigned it is copied unchanged, which keeps UTF-8 names
    // readable, while a newline (0x0A) becomes \x0a.
    unsigned char c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7F) {
      strOut += "\\x";
      strOut += kHex[c >> 4];
      strOut += kHex[c & 15];
    } else {
      strOut += ch;
    }
  }
  return strOut;
}

void PrintLine(const std::string& strLine) { std::printf("%s\n", Printable(strLine).c_str()); }

// Goes through ReportError, so the line starts "kelto: warning: " and gets the same flush and
// escaping.
void ReportWarning(const std::string& strMessage) { ReportError("warning: " + strMessage); }

}  // namespace

void ReportError(const std::string& strMessage) {
  // stdout may be buffered; flushing it first keeps earlier "packed" or "restored" lines ahead of
  // the error when both streams share a terminal or file.
  std::fflush(stdout);
  std::fprintf(stderr, "kelto: %s\n", Printable(strMessage).c_str());
}

int RunPack(const CPackOptions& options) {
  CPackReport report;
  // An exception here leaves at once, so neither the report's warnings nor its summary are
  // printed.
  KeltoPackFiles(options.files, options.strArchive, &report);
  for (const std::string& strWarning : report.warnings) ReportWarning(strWarning);
  if (!options.bQuiet) {
    for (const CPackEntry& entry : report.entries)
      PrintLine("packed " + entry.strSourcePath + " (" + std::to_string(entry.nBytesIn) + " -> " +
                std::to_string(entry.dwDataLength) + " bytes)");
    PrintLine("wrote " + report.strArchivePath + ": " + std::to_string(report.nEntries) + " files, " +
              std::to_string(report.nBytesOut) + " bytes");
  }
  return kExitSuccess;
}

int RunExtract(const CExtractOptions& options) {
  CExtractReport report;
  // Captures the report by reference, so it shows whatever the job had filled in by the time of
  // the call, after success or failure. Warnings come before the quiet test and are therefore
  // printed even with bQuiet.
  auto print = [&] {
    for (const std::string& strWarning : report.warnings)
      ReportWarning(options.strArchive + ": " + strWarning);
    if (options.bQuiet) return;
    for (const std::string& strName : report.restored) PrintLine("restored " + strName);
  };
  try {
    KeltoExtractArchive(options.strArchive, options.strFolder, &report);
  } catch (const CFileException& e) {
    // Runs before the rethrow, so files already restored are named even when the job fails for a
    // reason other than damage.
    print();
    if (!report.IsDamaged()) throw;
    ReportError(e.what());
    return kExitDamaged;
  }
  print();
  if (!options.bQuiet)
    PrintLine("restored into " + options.strFolder + ": " + std::to_string(report.restored.size()) +
              " files, " + std::to_string(report.nBytesOut) + " bytes");
  return kExitSuccess;
}

// The function pointer alone decides what runs; strCommand only words the messages.
int RunInteractive(void (*pfnCommand)(), const std::string& strCommand) {
  if (!KeltoInteractiveAvailable()) {
    ReportError(strCommand + ": the dialogs need a terminal; name the files instead (see kelto " +
                strCommand + " --help)");
    return kExitUsage;
  }
  pfnCommand();
  // A cancelled dialog wrote nothing; the status tells scripts that nothing was done.
  constexpr int kCommandCancelled = 1;  // of KeltoLastCommandResult
  if (KeltoLastCommandResult() == kCommandCancelled) {
    ReportError("cancelled");
    return kExitFailure;
  }
  return kExitSuccess;
}
