// ArchiveVerbs.cpp - pack, extract, list and test: .qzr archives through the archive jobs.
//
// The verbs do what the jobs leave to the program: the archive's name on the command line,
// standard input and output, the conversion of names (Names.h), the checks of converted
// names, the policy for existing files, and every line the user reads.
#include <kelto/KeltoZip.h>
#include <kelto/platform/FileSystem.h>
#include <kelto/platform/InputFile.h>
#include <kelto/platform/TempFile.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <system_error>

#include "Names.h"
#include "Report.h"
#include "Signals.h"
#include "Verbs.h"

namespace kelto {
namespace {

bool EndsWithQzr(const std::string& strName) {
  if (strName.size() < 4) return false;
  std::string strEnd = strName.substr(strName.size() - 4);
  std::transform(strEnd.begin(), strEnd.end(), strEnd.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return strEnd == ".qzr";
}

// An archive to write: the name as given when it ends in ".qzr" (any case), else with ".qzr"
// added.
std::string ArchiveNameToWrite(const std::string& strTyped) {
  return EndsWithQzr(strTyped) ? strTyped : strTyped + ".qzr";
}

// An archive to read: the name as given, or with ".qzr" added when only that one exists.
std::string ArchiveNameToRead(const std::string& strTyped) {
  if (strTyped == "-" || KeltoTypeOfPath(strTyped) != CFolder::entryNone || EndsWithQzr(strTyped)) return strTyped;
  return KeltoTypeOfPath(strTyped + ".qzr") == CFolder::entryFile ? strTyped + ".qzr" : strTyped;
}

CArchiveSource SourceFor(const std::string& strArchive) {
  CArchiveSource source;
  source.strPath = strArchive;
  if (strArchive == "-") source.hFile = STDIN_FILENO;
  return source;
}

std::string ShownArchive(const std::string& strArchive) {
  return strArchive == "-" ? kStandardInput : strArchive;
}

bool InitNames(CNameCodec& codec, const std::string& strNames) {
  std::string strWhy;
  if (codec.Init(strNames, &strWhy)) return true;
  ReportError(strWhy);
  return false;
}

// Says once per archive that its stored names are not text of the local character set,
// which is what names written on Chinese Windows look like here.
class CNameHint {
 public:
  CNameHint(const CNameCodec& codec, const std::string& strArchive)
      : m_codec(codec), m_strArchive(strArchive) {}
  void See(const std::string& strStored) {
    if (m_bSaid || !m_codec.IsRaw() || IsLocalText(strStored)) return;
    m_bSaid = true;
    ReportWarning(ShownArchive(m_strArchive) + ": stored names are not valid " + LocalCharset() + " (\"" +
                  strStored + "\"); names from Chinese Windows read with --names=cp936");
  }

 private:
  const CNameCodec& m_codec;
  std::string m_strArchive;
  bool m_bSaid = false;
};

// A stored name as the local file name it restores to: converted, then checked again, since
// conversion can make a "/" or a control character of bytes that were neither.
bool LocalNameOf(const CNameCodec& codec, const std::string& strStored, std::string* pstrLocal,
                 std::string* pstrWhy) {
  std::string strWhy;
  if (!codec.ToLocal(strStored, pstrLocal, &strWhy)) {
    *pstrWhy = "its name cannot be converted from " + codec.Name() + ": " + strWhy;
    return false;
  }
  // Raw names are the stored bytes, which the job checks itself.
  if (codec.IsRaw()) return true;
  strWhy = CheckFileName(*pstrLocal);
  if (!strWhy.empty()) {
    *pstrWhy = "converted from " + codec.Name() + ", " + strWhy;
    return false;
  }
  return true;
}

int NotAnArchive(const std::string& strShown, const CExtractReport& report) {
  ReportError(strShown + ": not a .qzr archive" +
              (report.strDamage.empty() ? "" : " (" + report.strDamage + ")"));
  return kExitDamaged;
}

// A signal cancels the job through its progress callback (Signals.h).
KeltoProgressFn ProgressHook(CProgress& progress) {
  return [&progress](const CJobProgress& p) {
    progress.Update(p.nBytesDone, p.nBytesTotal, p.nEntriesDone, p.nEntriesTotal);
    return PendingSignal() == 0;
  };
}

// The status after a signal stopped (or came at the end of) a job; 0 when none came.
int SignalStatus() { return PendingSignal() != 0 ? 128 + PendingSignal() : 0; }


// The FILE operands of --files-from: one name a line (a NUL byte ends each with --null),
// empty names left out. False, having said why, when the list cannot be read.
bool ReadFileList(const CPackArgs& args, std::vector<std::string>* pFiles) {
  std::string strList;
  try {
    CInputFile list;
    list.Open(args.strFilesFrom, CInputFile::accessForward);
    std::vector<char> chunk(1 << 16);
    for (UINT nGot; (nGot = list.File().Read(chunk.data(), static_cast<UINT>(chunk.size()))) != 0;)
      strList.append(chunk.data(), nGot);
  } catch (const CFileException& e) {
    ReportError(DescribeError(e));
    return false;
  }
  const char chEnd = args.bNull ? '\0' : '\n';
  std::string::size_type nStart = 0;
  while (nStart < strList.size()) {
    std::string::size_type nEnd = strList.find(chEnd, nStart);
    if (nEnd == std::string::npos) nEnd = strList.size();
    if (nEnd > nStart) pFiles->push_back(strList.substr(nStart, nEnd - nStart));
    nStart = nEnd + 1;
  }
  return true;
}

// The options of the pack job: the level, tails, the policy, and the conversion of names.
CPackJobOptions PackOptions(const CPackArgs& args, const CNameCodec& codec) {
  CPackJobOptions options;
  if (!codec.IsRaw()) {
    options.mapName = [&codec](const std::string& strLocal, std::string* pstrStored, std::string* pstrWhy) {
      std::string strWhy;
      if (codec.ToStored(strLocal, pstrStored, &strWhy)) return true;
      *pstrWhy = "its name cannot be stored as " + codec.Name() + ": " + strWhy;
      return false;
    };
  }
  options.nThreads = args.common.nThreads;
  options.nLevel = args.nLevel;
  options.bTails = args.bTails;
  options.existing = args.bForce ? keltoReplace : keltoRefuse;
  options.bDurable = args.common.bSync;
  // Entries finish in archive order: -v names them as they do.
  options.onEntry = [](const CPackEntry& entry) { ReportVerbose("packed " + entry.strSourcePath); };
  return options;
}

// "3 files, 1 folder, " for the summary.
std::string PackedCounts(const CPackReport& report) {
  std::string strCounts = std::to_string(report.nEntries) + (report.nEntries == 1 ? " file, " : " files, ");
  if (!report.folders.empty())
    strCounts += std::to_string(report.folders.size()) +
                 (report.folders.size() == 1 ? " folder without files, " : " folders without files, ");
  return strCounts;
}

int Pack(const CPackArgs& args) {
  const bool bToStdout = args.strArchive == "-";
  const std::string strArchive = bToStdout ? args.strArchive : ArchiveNameToWrite(args.strArchive);
  ReportSettings().bNotesToStderr = bToStdout;
  if (bToStdout && KeltoIsTerminal(STDOUT_FILENO)) {
    ReportError("pack: will not write an archive to a terminal; name a file or redirect standard output");
    return kExitFailure;
  }
  std::vector<std::string> files = args.files;
  if (!args.strFilesFrom.empty() && !ReadFileList(args, &files)) return kExitFailure;
  if (files.empty()) {
    ReportError("pack: " + ShownArchive(args.strFilesFrom) + " names no file");
    return kExitUsage;
  }

  // The job refuses, before anything is written, what cannot be packed and an archive that
  // is there already; the names to store are the host's.
  CNameCodec codec;
  if (!InitNames(codec, args.common.strNames)) return kExitUsage;
  CPackJobOptions options = PackOptions(args, codec);
  CProgress progress(args.common.nProgress);
  options.progress = [&](const CJobProgress& p) {
    progress.Update(p.nBytesDone, p.nBytesTotal, p.nEntriesDone, p.nEntriesTotal);
    return PendingSignal() == 0;
  };
  CPackReport report;
  try {
    CCancellableJob cancellable;
    if (bToStdout) {
      // Staged in the temporary folder; the job names standard output in its errors.
      KeltoPackToDescriptor(files, STDOUT_FILENO, TemporaryFolder(), options, &report);
    } else {
      KeltoPackArchive(files, strArchive, options, &report);
    }
  } catch (const CFileExists&) {
    progress.Finish();
    if (SignalStatus() != 0) return SignalStatus();
    ReportError(strArchive + ": exists; use -f to replace it");
    return kExitFailure;
  } catch (const CFileException&) {
    progress.Finish();
    if (SignalStatus() != 0) return SignalStatus();
    throw;
  }
  // A job that came to its end put its output in place: a signal too late to stop it
  // changes nothing.
  progress.Finish();
  for (const std::string& strWarning : report.warnings) ReportWarning(strWarning);
  ReportNote("wrote " + (bToStdout ? std::string(kStandardOutput) : strArchive) + ": " + PackedCounts(report) +
             FormatSizes(report.nBytesIn, report.nBytesOut));
  return kExitSuccess;
}

// The members as stored names; false, having said why, for one that cannot be stored.
bool StoredMembers(const CExtractArgs& args, const CNameCodec& codec, const std::string& strShown,
                   std::vector<std::string>* pMembers) {
  for (const std::string& strMember : args.members) {
    std::string strStored, strWhy;
    if (!codec.ToStored(strMember, &strStored, &strWhy)) {
      ReportError(strShown + ": no entry can be named \"" + strMember + "\" in " + codec.Name() + ": " +
                  strWhy);
      return false;
    }
    pMembers->push_back(strStored);
  }
  return true;
}

// A folder named on the command line is made when it is not there; false, having said why,
// when it cannot be.
bool MakeFolderGiven(const CExtractArgs& args) {
  if (args.bToStdout || !args.bFolderGiven || KeltoTypeOfPath(args.strFolder) != CFolder::entryNone) return true;
  std::error_code error;
  std::filesystem::create_directories(args.strFolder, error);
  if (!error) return true;
  ReportError(args.strFolder + ": " + error.message());
  return false;
}

// Says what -v shows of an entry as it is done, and keeps the line for a file in the way,
// both under the entry's path as the user knows it.
void SeeEntry(const CNameCodec& codec, const std::string& strFolder, const CEntryInfo& entry,
              const CEntryOutcome& outcome, std::vector<std::string>& inTheWay) {
  std::string strLocal = outcome.strLocal, strWhy;
  if (strLocal.empty() && !LocalNameOf(codec, entry.strName, &strLocal, &strWhy)) strLocal = entry.strName;
  const std::string strPath = KeltoPathIn(strFolder, strLocal);
  switch (outcome.kind) {
    case keltoRefusedExisting:
      inTheWay.push_back(strPath + ": exists; use -f to replace it or -k to keep it");
      break;
    case keltoRefusedFolder:
      inTheWay.push_back(strPath + ": is a folder, never replaced");
      break;
    case keltoRestored:
    case keltoKept:
    case keltoWritten:
      ReportVerbose(outcome.strText + " " + strPath);
      break;
    case keltoSalvaged:
      ReportVerbose("salvaged " + strPath);
      break;
    default:
      break;
  }
}

// True when a failed extract failed only for the calls' errors (files in the way, missing
// members, names not converted), which get lines of their own.
bool OnlyTheCallsFailed(const CExtractReport& report) {
  return !report.bStopped && !report.IsDamaged() &&
         (!report.existing.empty() || !report.missing.empty() || !report.unconverted.empty());
}

// The lines for the calls' errors: files in the way, names not converted, missing members.
void ReportCallErrors(const CNameCodec& codec, const std::string& strShown, const CExtractReport& report,
                      const std::vector<std::string>& inTheWay) {
  for (const std::string& strLine : inTheWay) ReportError(strLine);
  for (const std::string& strLine : report.unconverted) ReportError(strShown + ": " + strLine);
  for (const std::string& strMember : report.missing) {
    std::string strLocal = strMember, strWhy;
    codec.ToLocal(strMember, &strLocal, &strWhy);
    ReportError(strShown + ": no entry is named \"" + strLocal + "\"");
  }
}

std::string ExtractSummary(const CExtractArgs& args, const CExtractReport& report) {
  const std::size_t nRestored = report.restored.size();
  std::string strSummary = (args.bToStdout ? "wrote " : "restored ") + std::to_string(nRestored) +
                           (nRestored == 1 ? " file" : " files") + " (" + std::to_string(report.nBytesOut) +
                           " bytes) " + (args.bToStdout ? "to standard output" : "into " + args.strFolder);
  if (!report.folders.empty())
    strSummary += ", and " + std::to_string(report.folders.size()) +
                  (report.folders.size() == 1 ? " folder without files" : " folders without files");
  if (!report.salvaged.empty()) strSummary += "; salvaged " + std::to_string(report.salvaged.size()) + " in part";
  if (!report.kept.empty()) strSummary += "; kept " + std::to_string(report.kept.size()) + " existing";
  return strSummary;
}

int Extract(const CExtractArgs& args) {
  const std::string strArchive = ArchiveNameToRead(args.strArchive);
  const std::string strShown = ShownArchive(strArchive);
  ReportSettings().bNotesToStderr = args.bToStdout;
  CNameCodec codec;
  if (!InitNames(codec, args.common.strNames)) return kExitUsage;

  CExtractJobOptions options;
  if (!StoredMembers(args, codec, strShown, &options.members) || !MakeFolderGiven(args)) return kExitFailure;
  options.existing = args.bForce ? keltoReplace : args.bKeep ? keltoKeep : keltoRefuse;
  options.nThreads = args.common.nThreads;
  options.bDurable = args.common.bSync;
  options.hOutput = args.bToStdout ? STDOUT_FILENO : -1;
  options.bSalvage = args.bSalvage;
  CNameHint hint(codec, strArchive);
  options.mapName = [&](const std::string& strStored, std::string* pstrLocal, std::string* pstrWhy) {
    hint.See(strStored);
    return LocalNameOf(codec, strStored, pstrLocal, pstrWhy);
  };
  // Files refused because something stands at their names, as the user knows them.
  std::vector<std::string> inTheWay;
  options.onEntry = [&](const CEntryInfo& entry, const CEntryOutcome& outcome) {
    SeeEntry(codec, args.bToStdout ? "." : args.strFolder, entry, outcome, inTheWay);
  };
  CProgress progress(args.common.nProgress);
  options.progress = ProgressHook(progress);

  CExtractReport report;
  int nStatus = kExitSuccess;
  try {
    CCancellableJob cancellable;
    KeltoExtractArchiveEx(SourceFor(strArchive), args.strFolder, options, &report);
  } catch (const CFileException& e) {
    progress.Finish();
    if (SignalStatus() != 0) return SignalStatus();
    for (const std::string& strWarning : report.warnings) ReportWarning(strShown + ": " + strWarning);
    if (report.bNotArchive) return NotAnArchive(strShown, report);
    // A job that stopped or met damage says so in its own line.
    if (!OnlyTheCallsFailed(report)) ReportError(DescribeError(e));
    nStatus = report.IsDamaged() ? kExitDamaged : kExitFailure;
    if (report.bStopped) return nStatus;
  }
  progress.Finish();
  if (nStatus == kExitSuccess)
    for (const std::string& strWarning : report.warnings) ReportWarning(strShown + ": " + strWarning);
  ReportCallErrors(codec, strShown, report, inTheWay);
  if (nStatus == kExitSuccess &&
      (!report.existing.empty() || !report.missing.empty() || !report.unconverted.empty()))
    nStatus = kExitFailure;
  ReportNote(ExtractSummary(args, report));
  return nStatus;
}

// The permission bits as ls -l shows them, after the kind's letter ("-rw-r--r--").
std::string ModeText(char chKind, DWORD dwMode) {
  std::string strText(1, chKind);
  const char* pszBits = "rwxrwxrwx";
  for (int i = 0; i < 9; ++i) strText += (dwMode & (0400u >> i)) ? pszBits[i] : '-';
  auto mark = [&](std::size_t nAt, DWORD dwBit, char chSet) {
    if (!(dwMode & dwBit)) return;
    strText[nAt] = strText[nAt] == '-' ? static_cast<char>(std::toupper(static_cast<unsigned char>(chSet))) : chSet;
  };
  mark(3, 04000, 's');
  mark(6, 02000, 's');
  mark(9, 01000, 't');
  return strText;
}

// A modification time in local time, to the minute, as tar -tv shows it.
std::string TimeText(long long llModified) {
  constexpr long long kPerSecond = 1000000000;
  long long llSeconds = llModified / kPerSecond;
  if (llModified % kPerSecond < 0) --llSeconds;
  const std::time_t when = static_cast<std::time_t>(llSeconds);
  std::tm local{};
  char szTime[32];
  if (!localtime_r(&when, &local) || std::strftime(szTime, sizeof szTime, "%Y-%m-%d %H:%M", &local) == 0)
    return "(time unknown)  ";
  return szTime;
}

// What the listing shows of a stored path or name: converted, or the bytes with an error.
std::string ListedName(const CNameCodec& codec, const std::string& strStored, std::vector<std::string>& unconverted) {
  std::string strName, strWhy;
  if (codec.ToLocal(strStored, &strName, &strWhy)) return strName;
  unconverted.push_back("entry \"" + strStored + "\": its name cannot be converted from " + codec.Name() + ": " +
                        strWhy);
  return strStored;
}

// One entry of the listing: the tab-separated fields (length, packed, offset, name, path,
// time in nanoseconds, mode in octal; the last three empty without a tail), or the columns,
// with -v the mode and time before them.
std::string ListLine(const CListArgs& args, const CEntryInfo& entry, const std::string& strName,
                     const std::string& strPath) {
  const std::string strLength = entry.bHeader ? std::to_string(entry.dwLength) : "-";
  char szLine[96];
  if (args.bMachine) {
    std::string strTail = "\t\t\t";
    if (entry.bTail) {
      std::snprintf(szLine, sizeof szLine, "\t%lld\t%04lo", entry.llModified, static_cast<unsigned long>(entry.dwMode));
      strTail = "\t" + MachineField(strPath) + szLine;
    }
    std::snprintf(szLine, sizeof szLine, "%s\t%lu\t%llu\t", strLength.c_str(),
                  static_cast<unsigned long>(entry.dwDataLength), static_cast<unsigned long long>(entry.nOffset));
    return szLine + MachineField(strName) + strTail;
  }
  std::snprintf(szLine, sizeof szLine, "%10s  %9lu  %6s  ", strLength.c_str(),
                static_cast<unsigned long>(entry.dwDataLength),
                entry.bHeader ? FormatSaving(entry.dwLength, entry.dwDataLength).c_str() : "-");
  std::string strLine = szLine + Printable(entry.bTail ? strPath : strName);
  if (!args.common.bVerbose) return strLine;
  const std::string strDetails = entry.bTail ? ModeText('-', entry.dwMode) + "  " + TimeText(entry.llModified)
                                             : std::string(10, ' ') + "  " + std::string(16, ' ');
  return strDetails + "  " + strLine;
}

// A folder of the folder record, after the entries.
std::string FolderLine(const CListArgs& args, const std::string& strPath) {
  if (args.bMachine) return "-\t-\t-\t\t" + MachineField(strPath + "/") + "\t\t";
  const std::string strLine = "         -          -       -  " + Printable(strPath + "/");
  if (!args.common.bVerbose) return strLine;
  return "d" + std::string(9, ' ') + "  " + std::string(16, ' ') + "  " + strLine;
}

int List(const CListArgs& args) {
  const std::string strArchive = ArchiveNameToRead(args.strArchive);
  const std::string strShown = ShownArchive(strArchive);
  CNameCodec codec;
  if (!InitNames(codec, args.common.strNames)) return kExitUsage;
  std::vector<CEntryInfo> entries;
  CExtractReport report;
  int nStatus = kExitSuccess;
  try {
    KeltoListArchive(SourceFor(strArchive), &entries, &report);
  } catch (const CFileException& e) {
    if (report.bNotArchive) return NotAnArchive(strShown, report);
    if (!report.IsDamaged()) throw;
    // The whole entries before the damage are listed all the same.
    ReportError(DescribeError(e));
    nStatus = kExitDamaged;
  }
  CNameHint hint(codec, strArchive);
  std::vector<std::string> unconverted;
  ULONGLONG nLength = 0, nPacked = 0;
  const std::string strIndent = args.common.bVerbose ? "Mode        Modified          " : "";
  if (!args.bMachine) PrintListing(strIndent + "    Length     Packed   Ratio  Name");
  const std::string strRule = (args.common.bVerbose ? "----------  ----------------  " : "") +
                              std::string("----------  ---------  ------  ----");
  if (!args.bMachine) PrintListing(strRule);
  for (const CEntryInfo& entry : entries) {
    hint.See(entry.strName);
    // A listing shows what is stored, also names no file could have; only a name that does
    // not convert is an error.
    const std::string strName = ListedName(codec, entry.strName, unconverted);
    const std::string strPath = entry.bTail ? ListedName(codec, entry.strPath, unconverted) : std::string();
    nLength += entry.dwLength;
    nPacked += entry.dwDataLength;
    PrintListing(ListLine(args, entry, strName, strPath));
  }
  for (const std::string& strFolder : report.folders)
    PrintListing(FolderLine(args, ListedName(codec, strFolder, unconverted)));
  if (!args.bMachine) {
    char szLine[96];
    std::snprintf(szLine, sizeof szLine, "%10llu  %9llu  %6s  %zu %s", static_cast<unsigned long long>(nLength),
                  static_cast<unsigned long long>(nPacked), FormatSaving(nLength, nPacked).c_str(), entries.size(),
                  entries.size() == 1 ? "file" : "files");
    std::string strTotals = szLine;
    if (!report.folders.empty())
      strTotals += ", " + std::to_string(report.folders.size()) + (report.folders.size() == 1 ? " folder" : " folders");
    PrintListing(strRule);
    PrintListing((args.common.bVerbose ? std::string(30, ' ') : std::string()) + strTotals);
  }
  for (const std::string& strWarning : report.warnings) ReportWarning(strShown + ": " + strWarning);
  for (const std::string& strError : unconverted) ReportError(strShown + ": " + strError);
  if (nStatus == kExitSuccess && !unconverted.empty()) nStatus = kExitFailure;
  return nStatus;
}

int TestOne(const CTestArgs& args, const CNameCodec& codec, const std::string& strTyped) {
  const std::string strArchive = ArchiveNameToRead(strTyped);
  const std::string strShown = ShownArchive(strArchive);
  CExtractJobOptions options;
  options.bTestOnly = true;
  options.bSalvage = args.bSalvage;
  options.nThreads = args.common.nThreads;
  // The names are tested too: each must make a local file name.
  options.mapName = [&](const std::string& strStored, std::string* pstrLocal, std::string* pstrWhy) {
    return LocalNameOf(codec, strStored, pstrLocal, pstrWhy);
  };
  options.onEntry = [&](const CEntryInfo& entry, const CEntryOutcome& outcome) {
    // An entry the job stopped before has no result.
    if (outcome.kind == keltoCancelled || outcome.kind == keltoStopped) return;
    std::string strLocal = outcome.strLocal, strWhy;
    if (strLocal.empty() && !LocalNameOf(codec, entry.strName, &strLocal, &strWhy)) strLocal = entry.strName;
    ReportVerbose((outcome.kind == keltoSalvaged ? "salvaged" : outcome.strText) + " " + strLocal);
  };
  CProgress progress(args.common.nProgress);
  options.progress = ProgressHook(progress);
  CExtractReport report;
  try {
    CCancellableJob cancellable;
    KeltoExtractArchiveEx(SourceFor(strArchive), std::string(), options, &report);
  } catch (const CFileException& e) {
    progress.Finish();
    if (SignalStatus() != 0) return SignalStatus();
    if (report.bNotArchive) return NotAnArchive(strShown, report);
    ReportError(DescribeError(e));
    return report.IsDamaged() ? kExitDamaged : kExitFailure;
  }
  progress.Finish();
  for (const std::string& strWarning : report.warnings) ReportWarning(strShown + ": " + strWarning);
  ReportNote(strShown + ": " + std::to_string(report.restored.size()) +
             (report.restored.size() == 1 ? " entry" : " entries") + " tested, no damage found (" +
             std::to_string(report.nBytesOut) + " bytes)");
  return kExitSuccess;
}

}  // namespace
}  // namespace kelto

using kelto::CNameCodec;
using kelto::Extract;
using kelto::Guarded;
using kelto::InitNames;
using kelto::List;
using kelto::Pack;
using kelto::ReportError;
using kelto::SignalStatus;
using kelto::TestOne;

int RunPackVerb(const CPackArgs& args) {
  return Guarded([&] { return Pack(args); });
}

int RunExtractVerb(const CExtractArgs& args) {
  return Guarded([&] { return Extract(args); });
}

int RunListVerb(const CListArgs& args) {
  return Guarded([&] { return List(args); });
}

int RunTestVerb(const CTestArgs& args) {
  CNameCodec codec;
  if (!InitNames(codec, args.common.strNames)) return kExitUsage;
  int nStatus = kExitSuccess;
  for (const std::string& strArchive : args.archives) {
    // A signal ends the run with its status: the archives after the one it stopped are left.
    if (SignalStatus() != 0) return SignalStatus();
    nStatus = WorseStatus(nStatus, Guarded([&] { return TestOne(args, codec, strArchive); }));
  }
  return SignalStatus() != 0 ? SignalStatus() : nStatus;
}

int RunInteractiveVerb(const std::string& strVerb) {
  if (!KeltoInteractiveAvailable()) {
    ReportError(strVerb + ": the dialogs need a terminal; name the files instead (see kelto " + strVerb +
                " --help)");
    return kExitUsage;
  }
  return Guarded([&] {
    if (strVerb == "pack")
      KeltoCompressFile();
    else
      KeltoUnCompressFile();
    // A cancelled dialog wrote nothing; the status tells scripts that nothing was done.
    constexpr int kCommandCancelled = 1;  // of KeltoLastCommandResult
    if (KeltoLastCommandResult() == kCommandCancelled) {
      ReportError("cancelled");
      return static_cast<int>(kExitFailure);
    }
    return static_cast<int>(kExitSuccess);
  });
}
