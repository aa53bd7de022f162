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
#include <cctype>
#include <cstdio>
#include <ctime>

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

// An archive is never read from a terminal, as gzip reads no compressed data from one: the
// run would wait for bytes no one can type. False, having said so.
bool MayReadArchive(const std::string& strVerb, const std::string& strArchive) {
  if (strArchive != "-" || !KeltoIsTerminal(STDIN_FILENO)) return true;
  ReportError(strVerb + ": will not read an archive from a terminal; name the archive or redirect standard input");
  return false;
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
// empty names left out. A name "-" there is the file of that name, as "./-": only a FILE
// operand stands for standard input. False, having said why, when the list cannot be read.
bool ReadFileList(const CPackArgs& args, std::vector<std::string>* pFiles) {
  std::string strList;
  try {
    CInputFile list;
    list.Open(args.strFilesFrom, CInputFile::accessForward);
    std::vector<char> chunk(1 << 16);
    // A short read is the end: one Ctrl-D ends a list typed at a terminal.
    for (UINT nGot = static_cast<UINT>(chunk.size()); nGot == chunk.size();) {
      nGot = list.File().Read(chunk.data(), static_cast<UINT>(chunk.size()));
      strList.append(chunk.data(), nGot);
    }
  } catch (const CFileException& e) {
    ReportError(DescribeError(e));
    return false;
  }
  const char chEnd = args.bNull ? '\0' : '\n';
  std::string::size_type nStart = 0;
  while (nStart < strList.size()) {
    std::string::size_type nEnd = strList.find(chEnd, nStart);
    if (nEnd == std::string::npos) nEnd = strList.size();
    const std::string strName = strList.substr(nStart, nEnd - nStart);
    if (!strName.empty()) pFiles->push_back(strName == "-" ? "./-" : strName);
    nStart = nEnd + 1;
  }
  return true;
}

// The name each FILE is stored under, for the job when standard input is among them: --name's
// for "-", else its name without the folder part, converted by --names. A folder's name goes
// as it is: with tails the job names what lies below it through mapName. False, having said
// why, for one that cannot be converted.
bool StoredNamesOf(const CPackArgs& args, const std::vector<std::string>& files, const CNameCodec& codec,
                   std::vector<std::string>* pNames) {
  for (const std::string& strFile : files) {
    const bool bStdin = strFile == "-";
    const std::string strLocal = bStdin ? args.strInputName : KeltoStoredNameOf(strFile);
    if (!bStdin && args.bTails && KeltoTypeOfPath(strFile) == CFolder::entryFolder) {
      pNames->push_back(strLocal);
      continue;
    }
    std::string strStored, strWhy;
    if (!codec.ToStored(strLocal, &strStored, &strWhy)) {
      ReportError((bStdin ? "--name " + strLocal : strFile) + ": its name cannot be stored as " + codec.Name() +
                  ": " + strWhy);
      return false;
    }
    pNames->push_back(strStored);
  }
  return true;
}

// The options of the pack job: the level, tails, the policy, the conversion of names and
// standard input among the FILEs. False, having said why, when a name cannot be stored.
bool PackOptions(const CPackArgs& args, const std::vector<std::string>& files, const CNameCodec& codec,
                 CPackJobOptions* pOptions) {
  CPackJobOptions& options = *pOptions;
  if (!codec.IsRaw()) {
    options.mapName = [&codec](const std::string& strLocal, std::string* pstrStored, std::string* pstrWhy) {
      std::string strWhy;
      if (codec.ToStored(strLocal, pstrStored, &strWhy)) return true;
      *pstrWhy = "its name cannot be stored as " + codec.Name() + ": " + strWhy;
      return false;
    };
  }
  // "-" among the operands (never among the names of a list) is standard input.
  if (std::find(args.files.begin(), args.files.end(), "-") != args.files.end()) {
    options.hInput = STDIN_FILENO;
    if (!StoredNamesOf(args, files, codec, &options.storedNames)) return false;
  }
  options.nThreads = args.common.nThreads;
  options.nLevel = args.nLevel;
  options.bTails = args.bTails;
  options.existing = args.bForce ? keltoReplace : keltoRefuse;
  options.bDurable = args.common.bSync;
  // Entries finish in archive order: -v names them as they do.
  options.onEntry = [](const CPackEntry& entry) { ReportVerbose("packed " + entry.strSourcePath); };
  return true;
}

// "3 files, 1 folder without files, " for the summary.
std::string PackedCounts(const CPackReport& report) {
  std::string strCounts = CountOf(report.nEntries, "file", "files") + ", ";
  if (!report.folders.empty())
    strCounts += CountOf(report.folders.size(), "folder without files", "folders without files") + ", ";
  return strCounts;
}

// Packs into a device or a FIFO at the archive's name (links followed), as a shell's
// redirection writes into one: opened for writing (a FIFO waits for its reader), never
// replaced by a file. The archive is staged in the temporary folder, as for standard output;
// errors about the device name it as the user did.
void PackIntoDevice(const std::vector<std::string>& files, const std::string& strArchive,
                    const CPackJobOptions& options, CPackReport& report) {
  CFile device;
  CFileException error;
  if (!KeltoOpenForWriting(device, strArchive.c_str(), &error)) throw error;
  try {
    KeltoPackToDescriptor(files, device.m_hFile, TemporaryFolder(), options, &report);
  } catch (const CFileException& e) {
    if (e.m_strFileName != DescriptorName(device.m_hFile) || dynamic_cast<const CJobCancelled*>(&e)) throw;
    AfxThrowFileException(e.m_cause, e.m_lOsError, strArchive.c_str(),
                          e.m_strDescription.empty() ? nullptr : e.m_strDescription.c_str());
  }
}

int Pack(const CPackArgs& args) {
  const bool bToStdout = args.strArchive == "-";
  const std::string strArchive = bToStdout ? args.strArchive : ArchiveNameToWrite(args.strArchive);
  if (bToStdout && KeltoIsTerminal(STDOUT_FILENO)) {
    ReportError("pack: will not write an archive to a terminal; name a file or redirect standard output");
    return kExitFailure;
  }
  const bool bIntoDevice = !bToStdout && KeltoTypeOfPath(strArchive) == CFolder::entryOther;
  if (bIntoDevice && !args.bForce) {
    ReportError(strArchive + ": is a device or a FIFO; use -f to write into it");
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
  CPackJobOptions options;
  if (!PackOptions(args, files, codec, &options)) return kExitFailure;
  CProgress progress(args.common.nProgress);
  options.progress = [&](const CJobProgress& p) {
    progress.Update(p.nBytesDone, p.nBytesTotal, p.nEntriesDone, p.nEntriesTotal);
    return PendingSignal() == 0;
  };
  CPackReport report;
  try {
    CCancellableJob cancellable;
    if (bToStdout)
      KeltoPackToDescriptor(files, STDOUT_FILENO, TemporaryFolder(), options, &report);
    else if (bIntoDevice)
      PackIntoDevice(files, strArchive, options, report);
    else
      KeltoPackArchive(files, strArchive, options, &report);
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

// The members as stored names; false, having said why, for one that cannot be stored. A
// member is read as list shows names ("\\" for "\", \xNN for a byte) when it is one such;
// else as it stands (a lone "\" is that byte).
bool StoredMembers(const CExtractArgs& args, const CNameCodec& codec, const std::string& strShown,
                   std::vector<std::string>* pMembers) {
  for (const std::string& strTyped : args.members) {
    std::string strMember = strTyped, strStored, strWhy;
    FieldBytes(strTyped, &strMember);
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
  if (args.bToStdout || !args.bFolderGiven || KeltoTypeOfPath(args.strFolder) == CFolder::entryFolder) return true;
  try {
    KeltoMakeFolders(args.strFolder);
    return true;
  } catch (const CFileException& e) {
    ReportError(DescribeError(e));
    return false;
  }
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
  std::string strSummary = (args.bToStdout ? "wrote " : "restored ") + CountOf(nRestored, "file", "files") +
                           " (" + CountOf(report.nBytesOut, "byte", "bytes") + ") " +
                           (args.bToStdout ? "to standard output" : "into " + args.strFolder);
  if (!report.folders.empty())
    strSummary += ", and " + CountOf(report.folders.size(), "folder without files", "folders without files");
  if (!report.salvaged.empty()) strSummary += "; salvaged " + std::to_string(report.salvaged.size()) + " in part";
  if (!report.kept.empty()) strSummary += "; kept " + std::to_string(report.kept.size()) + " existing";
  return strSummary;
}

int Extract(const CExtractArgs& args) {
  const std::string strArchive = ArchiveNameToRead(args.strArchive);
  const std::string strShown = ShownArchive(strArchive);
  if (!MayReadArchive("extract", strArchive)) return kExitFailure;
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
  bool bJobLine = false;
  try {
    CCancellableJob cancellable;
    KeltoExtractArchiveEx(SourceFor(strArchive), args.strFolder, options, &report);
  } catch (const CFileException& e) {
    progress.Finish();
    if (SignalStatus() != 0) return SignalStatus();
    for (const std::string& strWarning : report.warnings) ReportWarning(strShown + ": " + strWarning);
    if (report.bNotArchive) return NotAnArchive(strShown, report);
    // A job that stopped or met damage says so in its own line, which names the calls'
    // errors as well.
    bJobLine = !OnlyTheCallsFailed(report);
    if (bJobLine) ReportError(DescribeError(e));
    nStatus = report.IsDamaged() ? kExitDamaged : kExitFailure;
    if (report.bStopped) return nStatus;
  }
  progress.Finish();
  if (nStatus == kExitSuccess)
    for (const std::string& strWarning : report.warnings) ReportWarning(strShown + ": " + strWarning);
  if (!bJobLine) ReportCallErrors(codec, strShown, report, inTheWay);
  if (nStatus == kExitSuccess &&
      (!report.existing.empty() || !report.missing.empty() || !report.unconverted.empty()))
    nStatus = kExitFailure;
  ReportNote(ExtractSummary(args, report));
  return nStatus;
}

// The columns of the listing: a length and a packed size of 12 digits (an entry has at most
// 10, a total more), a ratio of 8 characters, then the path (or the name of an entry without
// a tail) as the machine listing writes it, so that "\\" and \xNN read back (extract takes
// that form). With -v the permission bits and the time stand before them.
constexpr char kListHeader[] = "      Length        Packed     Ratio  Name";
constexpr char kListRule[] = "------------  ------------  --------  ----";
constexpr char kDetailsHeader[] = "Mode        Modified          ";
constexpr char kDetailsRule[] = "----------  ----------------  ";
// The details' width: a mode of 10 characters and a time of 16, each followed by 2 spaces.
constexpr std::size_t kDetailsWidth = 10 + 2 + 16 + 2;
static_assert(sizeof kDetailsHeader - 1 == kDetailsWidth && sizeof kDetailsRule - 1 == kDetailsWidth,
              "the details' header and rule span their columns");

// The share saved as the ratio column holds it: a loss beyond 9999.9 % (a few bytes in an
// entry of kilobytes) as "<-9999%".
std::string ListedRatio(ULONGLONG nIn, ULONGLONG nOut) {
  const double dIn = static_cast<double>(nIn), dOut = static_cast<double>(nOut);
  if (nIn != 0 && 100.0 * (dIn - dOut) / dIn < -9999.95) return "<-9999%";
  return FormatSaving(nIn, nOut);
}

std::string ListedRow(const std::string& strLength, const std::string& strPacked, const std::string& strRatio,
                      const std::string& strName) {
  char szLine[64];
  std::snprintf(szLine, sizeof szLine, "%12s  %12s  %8s  ", strLength.c_str(), strPacked.c_str(), strRatio.c_str());
  return szLine + strName;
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
  if (args.bMachine) {
    std::string strTail = "\t\t\t";
    if (entry.bTail) {
      char szFields[48];
      std::snprintf(szFields, sizeof szFields, "\t%lld\t%04lo", entry.llModified,
                    static_cast<unsigned long>(entry.dwMode));
      strTail = "\t" + MachineField(strPath) + szFields;
    }
    return strLength + "\t" + std::to_string(entry.dwDataLength) + "\t" + std::to_string(entry.nOffset) + "\t" +
           MachineField(strName) + strTail;
  }
  const std::string strLine =
      ListedRow(strLength, std::to_string(entry.dwDataLength),
                entry.bHeader ? ListedRatio(entry.dwLength, entry.dwDataLength) : "-",
                MachineField(entry.bTail ? strPath : strName));
  if (!args.common.bVerbose) return strLine;
  const std::string strDetails = entry.bTail ? ModeText('-', entry.dwMode) + "  " + TimeText(entry.llModified) + "  "
                                             : std::string(kDetailsWidth, ' ');
  return strDetails + strLine;
}

// A folder of the folder record, after the entries.
std::string FolderLine(const CListArgs& args, const std::string& strPath) {
  if (args.bMachine) return "-\t-\t-\t\t" + MachineField(strPath + "/") + "\t\t";
  const std::string strLine = ListedRow("-", "-", "-", MachineField(strPath + "/"));
  if (!args.common.bVerbose) return strLine;
  return "d" + std::string(kDetailsWidth - 1, ' ') + strLine;
}

int List(const CListArgs& args) {
  const std::string strArchive = ArchiveNameToRead(args.strArchive);
  const std::string strShown = ShownArchive(strArchive);
  if (!MayReadArchive("list", strArchive)) return kExitFailure;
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
  const std::string strIndent = args.common.bVerbose ? std::string(kDetailsWidth, ' ') : std::string();
  const std::string strRule = (args.common.bVerbose ? kDetailsRule : "") + std::string(kListRule);
  if (!args.bMachine) PrintListing((args.common.bVerbose ? kDetailsHeader : "") + std::string(kListHeader));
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
    std::string strCounts = CountOf(entries.size(), "file", "files");
    if (!report.folders.empty()) strCounts += ", " + CountOf(report.folders.size(), "folder", "folders");
    PrintListing(strRule);
    PrintListing(strIndent + ListedRow(std::to_string(nLength), std::to_string(nPacked),
                                       ListedRatio(nLength, nPacked), strCounts));
  }
  for (const std::string& strWarning : report.warnings) ReportWarning(strShown + ": " + strWarning);
  for (const std::string& strError : unconverted) ReportError(strShown + ": " + strError);
  if (nStatus == kExitSuccess && !unconverted.empty()) nStatus = kExitFailure;
  return nStatus;
}

int TestOne(const CTestArgs& args, const CNameCodec& codec, const std::string& strTyped) {
  const std::string strArchive = ArchiveNameToRead(strTyped);
  const std::string strShown = ShownArchive(strArchive);
  if (!MayReadArchive("test", strArchive)) return kExitFailure;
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
  ReportNote(strShown + ": " + CountOf(report.restored.size(), "entry", "entries") + " tested, no damage found (" +
             CountOf(report.nBytesOut, "byte", "bytes") + ")");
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
