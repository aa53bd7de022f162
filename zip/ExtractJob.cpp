// ExtractJob.cpp - the extract job: one .qzr archive in, its files restored into a folder
// (or only tested, or written to a descriptor).
#include <algorithm>
#include <memory>
#include <set>
#include <vector>

#include "Archive.h"
#include "JobSupport.h"
#include "JobThreads.h"
#include "KeltoZip.h"

namespace kelto {
namespace {

// Why a name cannot be a file of the destination folder; empty when it can. A name is one
// path component, as the writer stores it; it is refused, never repaired.
std::string CheckName(const std::string& strName, bool bHeld, DWORD dwLength, ULONGLONG nNameMax) {
  if (!bHeld || dwLength > nNameMax)
    return "its name of " + std::to_string(dwLength) + " bytes is too long for the file system";
  const std::string strFault = KeltoFileNameFault(strName);
  return strFault.empty() ? strFault : "its name " + strFault;
}

// Why an entry's stream header cannot be decoded as its data; empty when it can.
// *pnOffset gets the archive offset of the field at fault.
std::string CheckHeader(const CWalkEntry& entry, ULONGLONG* pnOffset) {
  const DWORD dwDataLength = entry.head.dwDataLength;
  *pnOffset = entry.head.nDataOffset;
  if (!entry.bHeader)
    return "its data of " + std::to_string(dwDataLength) + " bytes is too short for a stream header";
  if (!entry.bLzss) return "it holds no LZSS stream";
  if (ULONGLONG{entry.dwCompressed} + kStreamHeaderSize != dwDataLength) {
    *pnOffset = entry.head.nDataOffset - kEntryFieldSize;
    return "its data length " + std::to_string(dwDataLength) +
           " disagrees with its stream's compressed length " + std::to_string(entry.dwCompressed);
  }
  // LZSS gives at most 17 bytes per 17-bit item: 8 bytes per payload byte.
  if (ULONGLONG{entry.dwLength} > 8 * ULONGLONG{entry.dwCompressed})
    return "its stream claims " + std::to_string(entry.dwLength) + " bytes, more than its payload can hold";
  return std::string();
}

std::string EntryLabel(const CWalkEntry& entry) {
  std::string strLabel = "entry " + std::to_string(entry.nIndex + 1);
  if (entry.head.bNameHeld) strLabel += " \"" + PrintableName(entry.head.strName) + "\"";
  return strLabel;
}

// The outcome of an entry not refused: Finish tells restored, tested or written apart.
constexpr KeltoEntryOutcome kRestore = keltoRestored;

// The text of an entry that was restored, tested or written.
const char* DoneText(KeltoEntryOutcome outcome) {
  return outcome == keltoTested ? "tested" : outcome == keltoWritten ? "written" : "restored";
}

// One selected entry on its way: checked (Prepare), decoded straight from the archive
// (Work), put in place and reported (Finish), or reported as cancelled or stopped when the
// job stopped first (Abandon).
struct CEntryTask {
  CWalkEntry entry;
  std::string strLocal;   // its name in the destination
  std::string strTarget;  // what errors about its output call it
  KeltoEntryOutcome outcome = kRestore;
  std::string strReason;
  std::unique_ptr<CTempFile> output;  // the decoded file until its rename
  bool bCut = false;  // forward only: the archive ended inside the entry, which is then dropped
  bool bRecorded = false;  // its outcome is in the report
};

// The shared state of one extract, test or -c job.
struct CExtractContext {
  const CExtractJobOptions& options;
  CExtractReport& report;
  CArchiveWalk& walk;
  bool bSeekable;
  int hArchive;                             // the archive's descriptor, which every stream reads
  ULONGLONG nBase;                          // seekable: the file offset of archive offset 0
  std::string strArchive;                   // what errors about the archive call it
  const std::vector<CWalkEntry>* pScanned;  // seekable: every whole entry, from the first pass
  std::vector<std::size_t> selected;        // seekable: the indices taken from *pScanned
  CFolder* pDest;                           // the destination; null when nothing is restored
  ULONGLONG nNameMax;                       // the longest name the destination's file system takes
  std::string strFolder;                    // the destination as the user named it
  CFile* pOutput;                           // -c: the descriptor's file
  std::set<std::string> matched;            // members found

  // What an entry that is not refused comes to.
  KeltoEntryOutcome DoneOutcome() const {
    return options.bTestOnly ? keltoTested : pOutput ? keltoWritten : keltoRestored;
  }
};

bool IsSelected(const CExtractJobOptions& options, const std::string& strName) {
  return options.members.empty() ||
         std::find(options.members.begin(), options.members.end(), strName) != options.members.end();
}

class CExtractItems : public CJobItems {
 public:
  CExtractItems(CExtractContext& context, CJobRunner& runner)
      : m_c(context), m_runner(runner), m_slots(runner.Window()) {}

  Prepared Prepare(std::size_t nItem) override {
    CEntryTask& task = Slot(nItem);
    task = CEntryTask();
    if (m_c.bSeekable) {
      if (nItem >= m_c.selected.size()) return kEnd;
      task.entry = (*m_c.pScanned)[m_c.selected[nItem]];
    } else {
      do {
        if (!m_c.walk.Next(&task.entry)) return kEnd;
      } while (!IsSelected(m_c.options, task.entry.head.strName));
    }
    m_runner.SetName(nItem, PrintableName(task.entry.head.strName));
    if (!m_c.options.members.empty()) m_c.matched.insert(task.entry.head.strName);
    return Check(task) ? kWork : kNoWork;
  }

  void Work(std::size_t nItem) override {
    CEntryTask& task = Slot(nItem);
    NamingMemory(task.strTarget, m_c.pDest ? "restoring it" : "decoding it", [&] { Decode(task); });
  }

  void Finish(std::size_t nItem) override {
    CEntryTask& task = Slot(nItem);
    if (task.bCut) {
      // The walk reports the entry as the structural damage; its output goes.
      task = CEntryTask();
      return;
    }
    if (task.outcome == kRestore && m_c.pDest) PutInPlace(task);
    if (task.outcome == kRestore) {
      const KeltoEntryOutcome done = m_c.DoneOutcome();
      Record(task, done, DoneText(done));
    } else {
      Record(task, task.outcome, task.strReason);
    }
    task = CEntryTask();
  }

  // An entry on its way when the job stopped: nothing of it was put in place.
  void Abandon(std::size_t nItem, bool bCancelled) override {
    CEntryTask& task = Slot(nItem);
    if (task.bCut || task.bRecorded) return;
    if (bCancelled)
      Record(task, keltoCancelled, "cancelled");
    else
      Record(task, keltoStopped, "stopped");
  }

 private:
  CEntryTask& Slot(std::size_t nItem) { return m_slots[nItem % m_slots.size()]; }

  // The entry's outcome in the report's list of its kind and in its record; then onEntry.
  void Record(CEntryTask& task, KeltoEntryOutcome outcome, const std::string& strText) {
    CExtractReport& report = m_c.report;
    switch (outcome) {
      case keltoRestored:
      case keltoTested:
      case keltoWritten:
        report.restored.push_back(task.strLocal);
        report.nBytesOut += task.entry.dwLength;
        break;
      case keltoRefusedName:
      case keltoDamaged:
        report.refused.push_back(EntryLabel(task.entry) + ": " + strText);
        break;
      case keltoRefusedExisting:
      case keltoRefusedFolder:
        report.existing.push_back(EntryLabel(task.entry) + ": " + KeltoPathIn(m_c.strFolder, task.strLocal) +
                                  " " + strText);
        break;
      case keltoKept:
        report.kept.push_back(task.strLocal);
        break;
      case keltoNotConverted:
        report.unconverted.push_back(EntryLabel(task.entry) + ": " + strText);
        break;
      case keltoCancelled:
      case keltoStopped:
        break;
    }
    const CEntryResult result{InfoOf(task.entry), {outcome, strText}};
    report.entries.push_back(result);
    task.bRecorded = true;
    if (m_c.options.onEntry) m_c.options.onEntry(result.info, result.outcome);
  }

  // Refuses the entry; a refusal of its name or its data says where in the archive.
  void Refuse(CEntryTask& task, KeltoEntryOutcome outcome, const std::string& strReason, ULONGLONG nOffset) {
    task.outcome = outcome;
    task.strReason = strReason;
    if (outcome == keltoRefusedName || outcome == keltoDamaged)
      task.strReason += " (offset " + std::to_string(nOffset) + ")";
  }

  // The name checks, the existing-file policy and the stream header, before anything is
  // written for the entry. False when the entry goes no further.
  bool Check(CEntryTask& task) {
    const CArchiveEntry& head = task.entry.head;
    task.strLocal = head.strName;
    const ULONGLONG nNameOffset = head.nOffset + kEntryFieldSize;
    if (!m_c.pOutput) {
      std::string strWhy = CheckName(head.strName, head.bNameHeld, head.dwNameLength, m_c.nNameMax);
      if (!strWhy.empty()) {
        Refuse(task, keltoRefusedName, strWhy, nNameOffset);
        return false;
      }
      if (m_c.options.mapName) {
        std::string strLocal;
        if (!m_c.options.mapName(head.strName, &strLocal, &strWhy)) {
          Refuse(task, keltoNotConverted, strWhy.empty() ? "its name cannot be converted" : strWhy,
                 nNameOffset);
          return false;
        }
        // The checks again on what the conversion made of the bytes.
        const std::string strAgain =
            CheckName(strLocal, true, static_cast<DWORD>(std::min<std::size_t>(strLocal.size(), 0xFFFFFFFFu)),
                      m_c.nNameMax);
        if (!strAgain.empty()) {
          Refuse(task, keltoRefusedName, "converted to \"" + PrintableName(strLocal) + "\", " + strAgain,
                 nNameOffset);
          return false;
        }
        task.strLocal = strLocal;
      }
    }
    if (m_c.pDest) {
      if (CheckExisting(task) != kRestore) return false;
    }
    // Read strictly forward, the stream header comes with the stream (Work).
    if ((m_c.bSeekable || task.entry.head.dwDataLength < kStreamHeaderSize) && !HeaderFits(task))
      return false;
    task.strTarget = m_c.pDest ? KeltoPathIn(m_c.strFolder, task.strLocal) : m_c.strArchive;
    return true;
  }

  // The stream header against the entry; false, with the entry refused, when it does not fit.
  bool HeaderFits(CEntryTask& task) {
    ULONGLONG nOffset = 0;
    const std::string strWhy = CheckHeader(task.entry, &nOffset);
    if (strWhy.empty()) return true;
    Refuse(task, keltoDamaged, strWhy, nOffset);
    return false;
  }

  // What the policy makes of the file standing at the local name, if any; sets the task's
  // outcome and reason when it is not kRestore.
  KeltoEntryOutcome CheckExisting(CEntryTask& task) {
    const CFolder::EntryType type = m_c.pDest->TypeOf(task.strLocal);
    // A folder is never replaced, whatever the policy.
    if (type == CFolder::entryNone || (type != CFolder::entryFolder && m_c.options.existing == keltoReplace))
      return task.outcome;
    RefuseExisting(task, type);
    return task.outcome;
  }

  // The outcome the policy gives an entry whose name something of type has taken.
  void RefuseExisting(CEntryTask& task, CFolder::EntryType type) {
    if (m_c.options.existing == keltoKeep)
      Refuse(task, keltoKept, "kept", 0);
    else if (type == CFolder::entryFolder)
      Refuse(task, keltoRefusedFolder, "is a folder, never replaced", 0);
    else
      Refuse(task, keltoRefusedExisting, "exists", 0);
  }

  // Renames the decoded file to the entry's name. Under keltoReplace it replaces what stands
  // there (a folder never); otherwise it takes the name only where nothing stands, in one
  // step that no other process can come between: an entry that finds the name taken by then
  // (an earlier entry of the same name, another run) is refused as the policy says.
  void PutInPlace(CEntryTask& task) {
    // Flushed by Decode; the folder is synced once, after every entry.
    const bool bReplace = m_c.options.existing == keltoReplace;
    if (bReplace && CheckExisting(task) != kRestore) return;
    if (!task.output->Commit(task.strLocal, bReplace, FALSE)) RefuseExisting(task, m_c.pDest->TypeOf(task.strLocal));
  }

  // Decodes the entry's stream where it lies in the archive into the entry's output: a
  // temporary file in the destination, the descriptor, or nowhere. A stream that does not
  // deliver exactly its length and then its end code refuses the entry.
  void Decode(CEntryTask& task) {
    CWalkEntry& entry = task.entry;
    auto lzss = std::make_unique<CLzssFile>();
    CFileException error;
    // Each stream has its own view of the archive: several threads read it at once.
    const ULONGLONG nStart = m_c.bSeekable ? m_c.nBase + entry.head.nDataOffset : 0;
    if (!lzss->OpenRange(m_c.hArchive, m_c.strArchive.c_str(), nStart, entry.head.dwDataLength,
                         CFile::modeRead, &error))
      throw error;
    if (!m_c.bSeekable) {
      // Read strictly forward, the header arrived with the stream.
      entry.bHeader = true;
      entry.bLzss = lzss->m_nType == TypeIndexOf(Codec::lzss);
      entry.dwLength = entry.bLzss ? lzss->m_dwLength : 0;
      entry.dwCompressed = entry.bLzss ? lzss->m_dwCompressedLength : 0;
      if (!HeaderFits(task)) {
        Settle(task, *lzss);
        lzss->Close();
        return;
      }
    }
    CFile* pOutput = m_c.pOutput;
    if (m_c.pDest) {
      task.output = std::make_unique<CTempFile>();
      task.output->Create(*m_c.pDest, task.strTarget, 0666);
      pOutput = &task.output->File();
    }
    const DWORD dwLength = lzss->GetLength();
    std::vector<BYTE> chunk = ChunkFor(dwLength);
    ULONGLONG nLeft = dwLength;
    while (nLeft != 0) {
      const UINT nAsk = nLeft < chunk.size() ? static_cast<UINT>(nLeft) : static_cast<UINT>(chunk.size());
      const UINT nGot = lzss->Read(chunk.data(), nAsk);
      nLeft -= nGot;
      // The bytes of the read that met the damage are good: they go out before it stops.
      if (pOutput) pOutput->Write(chunk.data(), nGot);
      m_runner.TickOrStop(nGot);
      if (nGot < nAsk || lzss->IsDamaged()) break;
    }
    if (nLeft != 0 || lzss->IsDamaged()) {
      Refuse(task, keltoDamaged,
             "its stream is damaged or cut short: it gave " + std::to_string(dwLength - nLeft) + " of " +
                 std::to_string(dwLength) + " bytes",
             entry.head.nDataOffset);
    } else {
      // The end code must follow the last byte: more data means the header's length is wrong;
      // damage here is a stream that does not end at its end code (bytes or bits after it).
      BYTE extra;
      if (lzss->Read(&extra, 1) != 0)
        Refuse(task, keltoDamaged, "its stream has no end code after its data", entry.head.nDataOffset);
      else if (lzss->IsDamaged())
        Refuse(task, keltoDamaged, "its stream does not end at its end code", entry.head.nDataOffset);
    }
    if (!m_c.bSeekable) Settle(task, *lzss);
    lzss->Close();
    lzss.reset();
    if (m_c.pDest) {
      // On the entry's own thread: the flushes of several entries overlap.
      const bool bWhole = task.outcome == kRestore && !task.bCut;
      task.output->Close(bWhole && m_c.options.bDurable);
      if (!bWhole) task.output.reset();
    }
  }

  // Read strictly forward: the walk's reader moves past what the stream took of the entry
  // and skips what it left (a damaged stream stops early). An archive that ends inside the
  // entry drops it: the walk reports that as the structural damage.
  void Settle(CEntryTask& task, CFile& stream) {
    CArchiveReader& reader = m_c.walk.Reader();
    reader.DataReadElsewhere(stream.GetPosition());
    if (reader.SkipData()) return;
    m_c.walk.EntryCut();
    task.bCut = true;
  }

  CExtractContext& m_c;
  CJobRunner& m_runner;
  std::vector<CEntryTask> m_slots;
};

// What the summary needs besides the report.
struct CRunResult {
  std::string strName;      // the archive as errors call it
  std::size_t nTaken = 0;   // entries selected and dealt with
  LONG nDamagedEntry = -1;  // the first entry lost to structural damage
};

// What the walk found wrong with the archive's structure, once it has ended.
void NoteDamage(const CArchiveWalk& walk, CExtractReport& report, CRunResult& result) {
  ApplyDamage(walk.Damage(), report);
  result.nDamagedEntry = walk.Damage().nEntry;
}

// A seekable archive walked whole before anything is written for it: its whole entries,
// those selected, and their bytes.
struct CScan {
  std::vector<CWalkEntry> entries;
  std::vector<std::size_t> selected;
  ULONGLONG nBytesTotal = 0;
};

// Walks a seekable archive whole before anything is written: nothing is written for a file
// that turns out to be no archive, and the totals are known.
void ScanWhole(CArchiveWalk& walk, const CExtractJobOptions& options, CScan& scan, CExtractReport& report,
               CRunResult& result) {
  for (CWalkEntry entry; walk.Next(&entry);) scan.entries.push_back(std::move(entry));
  NoteDamage(walk, report, result);
  if (report.bNotArchive) return;
  for (std::size_t i = 0; i < scan.entries.size(); ++i) {
    if (!IsSelected(options, scan.entries[i].head.strName)) continue;
    scan.selected.push_back(i);
    scan.nBytesTotal += scan.entries[i].dwLength;
  }
}

// Opens the destination into dest when the job restores (bRestore); returns the longest name
// of the file system that the entries are restored to, or would be: tested names must fit it.
ULONGLONG OpenDestination(const CArchiveSource& source, const std::string& strFolder, bool bRestore,
                          CFolder& dest) {
  CFileException error;
  if (bRestore) {
    if (!dest.Open(strFolder.c_str(), &error)) throw error;
    return dest.GetNameMax();
  }
  const std::string strNamesFolder = !strFolder.empty() ? strFolder
                                     : source.hFile < 0 ? KeltoFolderOf(source.strPath)
                                                        : std::string(".");
  CFolder names;
  if (!names.Open(strNamesFolder.c_str(), &error)) throw error;
  return names.GetNameMax();
}

// Every selected entry through the runner: decoded on its threads from an archive that can
// seek, one at a time as it arrives from a forward-only source or for a descriptor, which
// takes the entries in order.
void ExtractEntries(CExtractContext& context, ULONGLONG nBytesTotal) {
  const CExtractJobOptions& options = context.options;
  // An entry in flight holds its temporary file open.
  const unsigned nThreads = context.bSeekable && !context.pOutput ? ThreadCountWithin(options.nThreads, 1) : 1;
  CJobRunner runner(nThreads, options.progress);
  if (context.bSeekable)
    runner.SetTotals(nBytesTotal, static_cast<DWORD>(context.selected.size()));
  else if (options.members.empty() && context.walk.GetCount() > 0)
    runner.SetTotals(0, static_cast<DWORD>(context.walk.GetCount()));
  CExtractItems items(context, runner);
  runner.Run(items);
}

// Every member that no entry matched, once.
void NoteMissing(const CExtractJobOptions& options, const std::set<std::string>& matched,
                 CExtractReport& report) {
  for (const std::string& strMember : options.members)
    if (!matched.count(strMember) &&
        std::find(report.missing.begin(), report.missing.end(), strMember) == report.missing.end())
      report.missing.push_back(strMember);
}

// The whole job but its closing summary; throws only on a failing operation or a cancel.
void RunExtract(const CArchiveSource& source, const std::string& strFolder, const CExtractJobOptions& options,
                CExtractReport& report, CRunResult& result) {
  COpenedSource opened = OpenArchiveSource(source);
  result.strName = opened.strName;
  CArchiveReader reader(*opened.pFile, opened.bSeekable);
  // Read strictly forward, each entry's stream takes its header from the descriptor itself.
  CArchiveWalk walk(reader, opened.bSeekable);
  if (!walk.Begin()) {
    ApplyDamage(walk.Damage(), report);
    return;
  }
  report.nEntryCount = walk.GetCount();
  CScan scan;
  if (opened.bSeekable) {
    ScanWhole(walk, options, scan, report, result);
    if (report.bNotArchive) return;
  }

  // Only restored files are made, in the destination: the streams are read in place.
  const bool bRestore = !options.bTestOnly && options.hOutput < 0;
  CFolder dest;
  const ULONGLONG nNameMax = OpenDestination(source, strFolder, bRestore, dest);
  std::unique_ptr<CFile> pOutput;
  if (!options.bTestOnly && options.hOutput >= 0)
    pOutput = SharedDescriptorFile(options.hOutput, DescriptorName(options.hOutput));

  CExtractContext context{options,
                          report,
                          walk,
                          opened.bSeekable,
                          opened.pFile->m_hFile,
                          reader.GetBase(),
                          opened.strName,
                          &scan.entries,
                          std::move(scan.selected),
                          bRestore ? &dest : nullptr,
                          nNameMax,
                          strFolder,
                          pOutput.get(),
                          {}};
  ExtractEntries(context, scan.nBytesTotal);
  if (!opened.bSeekable) NoteDamage(walk, report, result);
  NoteMissing(options, context.matched, report);
  if (bRestore && options.bDurable) dest.Sync();
  result.nTaken = report.restored.size() + report.refused.size() + report.existing.size() +
                  report.kept.size() + report.unconverted.size();
}

// Raises the error that names everything not done, when anything was not.
void ThrowIfIncomplete(const CExtractReport& report, const std::string& strArchive,
                       const CExtractJobOptions& options, std::size_t nTaken, LONG nDamagedEntry) {
  if (report.bNotArchive)
    AfxThrowFileException(CFileException::invalidFile, -1, strArchive.c_str(),
                          ("not a .qzr archive: " + report.strDamage).c_str());
  std::vector<std::string> parts = report.refused;
  parts.insert(parts.end(), report.existing.begin(), report.existing.end());
  parts.insert(parts.end(), report.unconverted.begin(), report.unconverted.end());
  std::size_t nNotDone = parts.size();
  for (const std::string& strMember : report.missing)
    parts.push_back("\"" + PrintableName(strMember) + "\": not in the archive");
  // Entries lost to the damage: the damaged one and every one after it.
  std::size_t nTotal =
      options.members.empty() ? static_cast<std::size_t>(std::max<LONG>(report.nEntryCount, 0)) : nTaken;
  if (!report.strDamage.empty()) {
    parts.push_back("the archive is damaged at " + report.strDamage);
    if (options.members.empty() && nDamagedEntry >= 0 && nDamagedEntry < report.nEntryCount) {
      const LONG nLost = report.nEntryCount - nDamagedEntry;
      nNotDone += static_cast<std::size_t>(nLost);
      if (nLost > 1)
        parts.push_back("entries " + std::to_string(nDamagedEntry + 1) + " to " +
                        std::to_string(report.nEntryCount) + " are missing");
    }
  }
  if (parts.empty()) return;
  std::string strMessage;
  if (nNotDone != 0)
    strMessage = std::to_string(nNotDone) + " of " + std::to_string(std::max(nTotal, nNotDone)) +
                 (options.bTestOnly ? " entries failed the test: " : " entries not restored: ");
  for (std::size_t i = 0; i < parts.size(); ++i) strMessage += (i ? "; " : "") + parts[i];
  AfxThrowFileException(report.IsDamaged() ? CFileException::invalidFile : CFileException::genericException,
                        -1, strArchive.c_str(), strMessage.c_str());
}

}  // namespace
}  // namespace kelto

void KeltoExtractArchiveEx(const CArchiveSource& source, const std::string& strFolder,
                           const CExtractJobOptions& options, CExtractReport* pReport) {
  CExtractReport local;
  CExtractReport& report = pReport ? *pReport : local;
  report = CExtractReport();
  kelto::CRunResult result;
  result.strName = source.strPath;
  try {
    kelto::RunExtract(source, strFolder, options, report, result);
  } catch (...) {
    report.bStopped = true;
    throw;
  }
  kelto::ThrowIfIncomplete(report, result.strName, options, result.nTaken, result.nDamagedEntry);
}

void KeltoExtractArchive(const std::string& strArchive, const std::string& strFolder,
                         CExtractReport* pReport) {
  CArchiveSource source;
  source.strPath = strArchive;
  KeltoExtractArchiveEx(source, strFolder, CExtractJobOptions(), pReport);
}
