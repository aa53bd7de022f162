// ExtractItems.cpp - one entry of an extract, test or -c job: checked and placed (Prepare),
// decoded and verified where its data lies (Work), put in place and reported (Finish).
#include "ExtractItems.h"

#include <algorithm>
#include <cerrno>
#include <exception>
#include <memory>
#include <system_error>
#include <thread>

#include "JobSupport.h"
#include "JobThreads.h"
#include "kelto/platform/TreeWalk.h"

namespace kelto {
namespace {

// A payload of at least this size is summed on a thread of its own while its stream
// decodes: the sum reads it a second time, which then costs the decode no time.
constexpr ULONGLONG kPayloadSumApart = 4 * 1024 * 1024;

bool HasWholeTail(const CWalkEntry& entry) {
  return entry.tail.state == ExtensionState::kWhole || entry.tail.state == ExtensionState::kLaterVersion;
}

// Why an entry's stream header, and the tail after its stream, cannot be decoded as its
// data; empty when they can. *pnOffset gets the archive offset of the field at fault. Of an
// entry the end of the archive cuts, only the part that is there is judged.
std::string CheckHeader(const CWalkEntry& entry, ULONGLONG* pnOffset) {
  const DWORD dwDataLength = entry.head.dwDataLength;
  *pnOffset = entry.head.nDataOffset;
  if (!entry.bHeader)
    return "its data of " + std::to_string(entry.head.dwDataPresent) + " bytes is too short for a stream header";
  if (!entry.bLzss) return "it holds no LZSS stream";
  const ULONGLONG nStream = ULONGLONG{entry.dwCompressed} + kStreamHeaderSize;
  if (nStream > dwDataLength) {
    *pnOffset = entry.head.nDataOffset - kEntryFieldSize;
    return "its data length " + std::to_string(dwDataLength) + " disagrees with its stream's compressed length " +
           std::to_string(entry.dwCompressed);
  }
  // Bytes after the stream are a tail, or damage.
  if (nStream < dwDataLength && !entry.head.bCut && entry.tail.state == ExtensionState::kDamaged) {
    // Bytes that do not even begin as a tail leave the data length disagreeing, as a reader
    // without tails has always said.
    if (entry.tail.nOffset == 0) {
      *pnOffset = entry.head.nDataOffset - kEntryFieldSize;
      return "its data length " + std::to_string(dwDataLength) + " disagrees with its stream's compressed length " +
             std::to_string(entry.dwCompressed) + ": " + entry.tail.strDamage;
    }
    *pnOffset = entry.head.nDataOffset + nStream + entry.tail.nOffset;
    return entry.tail.strDamage;
  }
  // LZSS gives at most 17 bytes per 17-bit item: 8 bytes per payload byte.
  if (ULONGLONG{entry.dwLength} > 8 * ULONGLONG{entry.dwCompressed})
    return "its stream claims " + std::to_string(entry.dwLength) + " bytes, more than its payload can hold";
  return std::string();
}

// The outcome of an entry not refused: Finish tells restored, tested or written apart.
constexpr KeltoEntryOutcome kRestore = keltoRestored;

// The text of an entry that was restored, tested or written.
const char* DoneText(KeltoEntryOutcome outcome) {
  return outcome == keltoTested ? "tested" : outcome == keltoWritten ? "written" : "restored";
}

// The checksum of an entry's payload, read a second time from its data: on a thread of its
// own for a large payload, where the stream's decoding does not wait for it.
class CPayloadSum {
 public:
  CPayloadSum(int hFile, const std::string& strName, ULONGLONG nAt, ULONGLONG nCount)
      : m_hFile(hFile), m_strName(strName), m_nAt(nAt), m_nCount(nCount) {
    if (nCount < kPayloadSumApart) return;
    try {
      m_thread = std::thread([this] { Run(); });
    } catch (const std::system_error&) {
      // No thread to be had: Get sums the payload itself.
    }
  }
  ~CPayloadSum() {
    if (m_thread.joinable()) m_thread.join();
  }
  CPayloadSum(const CPayloadSum&) = delete;
  CPayloadSum& operator=(const CPayloadSum&) = delete;

  // The checksum, once it is taken; raises what reading the payload raised.
  ULONGLONG Get() {
    if (m_thread.joinable())
      m_thread.join();
    else
      Run();
    if (m_pError) std::rethrow_exception(m_pError);
    return m_nSum;
  }

 private:
  void Run() noexcept {
    try {
      CFile view;
      if (!view.Attach(m_hFile, m_strName.c_str(), m_nAt, m_nCount)) ThrowErrnoOf(m_strName);
      std::vector<BYTE> chunk = ChunkFor(m_nCount);
      CChecksum sum;
      for (ULONGLONG nLeft = m_nCount; nLeft != 0;) {
        const UINT nTake = static_cast<UINT>(std::min<ULONGLONG>(nLeft, chunk.size()));
        if (view.Read(chunk.data(), nTake) != nTake)
          AfxThrowFileException(CFileException::endOfFile, -1, m_strName.c_str(),
                                "the archive became shorter while it was read");
        sum.Update(chunk.data(), nTake);
        nLeft -= nTake;
      }
      m_nSum = sum.Digest();
    } catch (...) {
      m_pError = std::current_exception();
    }
  }
  [[noreturn]] static void ThrowErrnoOf(const std::string& strName) {
    AfxThrowFileException(CFileException::OsErrorToException(errno), errno, strName.c_str());
  }

  const int m_hFile;
  const std::string m_strName;
  const ULONGLONG m_nAt, m_nCount;
  std::thread m_thread;
  ULONGLONG m_nSum = 0;
  std::exception_ptr m_pError;
};

// One selected entry on its way: checked and placed (Prepare), decoded straight from the
// archive or its staged copy (Work), put in place and reported (Finish), or reported as
// cancelled or stopped when the job stopped first (Abandon).
struct CEntryTask {
  CWalkEntry entry;
  std::string strLocal;   // its path in the destination, "/" between components
  std::string strWanted;  // the path it would have had, when an earlier entry took it
  std::shared_ptr<CFolder> pFolder;  // restoring: the folder it goes into
  std::string strTarget;             // what errors about its output call it
  KeltoEntryOutcome outcome = kRestore;
  std::string strReason;
  std::unique_ptr<CTempFile> output;  // the decoded file until its rename
  int hData = -1;                     // its data: at nDataAt of this descriptor
  ULONGLONG nDataAt = 0;
  DWORD dwDecoded = 0;     // keltoSalvaged: the bytes decoded before the cut
  bool bCut = false;       // the archive ended inside it, which is then dropped
  bool bRecorded = false;  // its outcome is in the report
};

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
      task.hData = m_c.hArchive;
      task.nDataAt = m_c.nBase + task.entry.head.nDataOffset;
    } else if (!NextStaged(task)) {
      return kEnd;
    }
    m_runner.SetName(nItem, PrintableName(task.entry.head.strName));
    if (task.bCut) return kNoWork;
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
    if ((task.outcome == kRestore || task.outcome == keltoSalvaged) && m_c.pDest) PutInPlace(task);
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
    const std::string strLabel = EntryLabel(task.entry);
    switch (outcome) {
      case keltoRestored:
      case keltoTested:
      case keltoWritten:
        report.restored.push_back(task.strLocal);
        report.nBytesOut += task.entry.dwLength;
        break;
      case keltoSalvaged:
        report.salvaged.push_back(task.strLocal);
        report.warnings.push_back(strLabel + ": " + strText);
        report.nBytesOut += task.dwDecoded;
        break;
      case keltoRefusedName:
      case keltoDamaged:
        report.refused.push_back(strLabel + ": " + strText);
        break;
      case keltoRefusedExisting:
      case keltoRefusedFolder:
        report.existing.push_back(strLabel + ": " + KeltoPathIn(m_c.strFolder, task.strLocal) + " " + strText);
        break;
      case keltoKept:
        report.kept.push_back(task.strLocal);
        break;
      case keltoNotConverted:
        report.unconverted.push_back(strLabel + ": " + strText);
        break;
      case keltoCancelled:
      case keltoStopped:
        break;
    }
    if (!task.strWanted.empty() && (outcome == keltoRestored || outcome == keltoSalvaged))
      report.warnings.push_back(strLabel + ": an earlier entry went to " + KeltoPathIn(m_c.strFolder, task.strWanted) +
                                "; restored as " + KeltoPathIn(m_c.strFolder, task.strLocal));
    const CEntryResult result{InfoOf(task.entry), {outcome, strText, task.strLocal}};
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

  // Read strictly forward: the next entry, its data copied aside into the staging file and
  // read from there as from an archive that can seek, skipping those the members do not
  // take (its tail says its path). False when there is none. An entry the end of the
  // archive cuts is dropped (bCut) unless the job salvages.
  bool NextStaged(CEntryTask& task) {
    for (;;) {
      if (!m_c.walk.Next(&task.entry)) return false;
      Stage(task);
      if (task.bCut || MatchMembers(m_c.options, task.entry, &m_c.matched)) return true;
    }
  }

  void Stage(CEntryTask& task) {
    CWalkEntry& entry = task.entry;
    CFile& staged = m_c.pStaging->File();
    KeltoSetLength(staged, 0);
    staged.Seek64(0, CFile::begin);
    DWORD dwGot = 0;
    if (entry.bHeader) {
      staged.Write(entry.header, kStreamHeaderSize);
      dwGot = kStreamHeaderSize;
    }
    if (m_stage.empty()) m_stage.resize(kJobChunkSize);
    CArchiveReader& reader = m_c.walk.Reader();
    for (;;) {
      const UINT nGot = reader.ReadData(m_stage.data(), static_cast<UINT>(m_stage.size()));
      if (nGot == 0) break;
      staged.Write(m_stage.data(), nGot);
      dwGot += nGot;
    }
    entry.head.dwDataPresent = dwGot;
    entry.head.bCut = dwGot < entry.head.dwDataLength;
    task.hData = m_c.pStaging->Descriptor();
    task.nDataAt = 0;
    if (entry.head.bCut && !m_c.options.bSalvage) {
      m_c.walk.EntryCut();
      task.bCut = true;
      return;
    }
    CFile view;
    if (!view.Attach(task.hData, m_c.strArchive.c_str(), 0, dwGot))
      AfxThrowFileException(CFileException::OsErrorToException(errno), errno, m_c.strArchive.c_str());
    ReadTailAt(view, entry);
  }

  // The name checks, the place in the destination, the existing-file policy and the stream
  // header with its tail, before anything is written for the entry. False when the entry
  // goes no further.
  bool Check(CEntryTask& task) {
    const CArchiveEntry& head = task.entry.head;
    task.strLocal = head.strName;
    if (!m_c.pOutput) {
      const std::string strWhy = CheckName(head.strName, head.bNameHeld, head.dwNameLength, m_c.nNameMax);
      if (!strWhy.empty()) {
        Refuse(task, keltoRefusedName, strWhy, head.nOffset + kEntryFieldSize);
        return false;
      }
      // A tail says where the entry goes: it must be whole before it is believed.
      if (TailRegionOf(task.entry) != 0 && !task.entry.head.bCut) {
        if (!HeaderFits(task) || !PathFits(task)) return false;
      } else if (m_c.options.mapName && !NameFits(task)) {
        return false;
      }
    }
    if (m_c.pDest && !Place(task)) return false;
    if (!HeaderFits(task)) return false;
    task.strTarget = m_c.pDest ? KeltoPathIn(m_c.strFolder, task.strLocal) : m_c.strArchive;
    return true;
  }

  // The stored name converted, then checked again on what the conversion made of the bytes.
  bool NameFits(CEntryTask& task) {
    const CArchiveEntry& head = task.entry.head;
    const ULONGLONG nNameOffset = head.nOffset + kEntryFieldSize;
    std::string strLocal, strWhy;
    if (!m_c.options.mapName(head.strName, &strLocal, &strWhy)) {
      Refuse(task, keltoNotConverted, strWhy.empty() ? "its name cannot be converted" : strWhy, nNameOffset);
      return false;
    }
    const std::string strAgain = CheckName(
        strLocal, true, static_cast<DWORD>(std::min<std::size_t>(strLocal.size(), 0xFFFFFFFFu)), m_c.nNameMax);
    if (!strAgain.empty()) {
      Refuse(task, keltoRefusedName, "converted to \"" + PrintableName(strLocal) + "\", " + strAgain, nNameOffset);
      return false;
    }
    task.strLocal = strLocal;
    return true;
  }

  // The tail's path as the entry's local path, each component converted and checked.
  bool PathFits(CEntryTask& task) {
    const CWalkEntry& entry = task.entry;
    const ULONGLONG nPathOffset =
        entry.head.nDataOffset + kStreamHeaderSize + entry.dwCompressed + kTailFixedSize;
    std::string strLocal, strWhy;
    bool bConverted = true;
    if (!LocalPathOf(entry.tail.tail.strPath, m_c.options.mapName, m_c.nNameMax, &strLocal, &strWhy, &bConverted)) {
      Refuse(task, bConverted ? keltoRefusedName : keltoNotConverted, strWhy, nPathOffset);
      return false;
    }
    task.strLocal = strLocal;
    return true;
  }

  // Restoring: the path claimed for the run (a derived one when an earlier entry took it),
  // the folder it goes into made and opened, and the policy for a file standing there.
  bool Place(CEntryTask& task) {
    const std::string strClaimed = m_claimed.Claim(task.strLocal);
    if (strClaimed != task.strLocal) {
      task.strWanted = task.strLocal;
      task.strLocal = strClaimed;
    }
    CDestination::Blocked blocked = CDestination::kNotBlocked;
    std::string strWhy;
    task.pFolder = m_c.pDest->FolderAt(FolderPartOf(task.strLocal), true, &blocked, &strWhy);
    if (!task.pFolder) {
      // A link planted in the destination is a way out of it: refused like a hostile path.
      if (blocked == CDestination::kThroughLink)
        Refuse(task, keltoRefusedName, "its path leads through " + strWhy, task.entry.head.nDataOffset);
      else
        Refuse(task, keltoRefusedExisting, "cannot be made: " + strWhy, 0);
      return false;
    }
    return MayTake(task);
  }

  // The stream header (and tail) against the entry; false, with the entry refused, when it
  // does not fit.
  bool HeaderFits(CEntryTask& task) {
    ULONGLONG nOffset = 0;
    const std::string strWhy = CheckHeader(task.entry, &nOffset);
    if (strWhy.empty()) return true;
    Refuse(task, keltoDamaged, strWhy, nOffset);
    return false;
  }

  // Whether the policy lets the entry take its name, given what stands there; refuses it
  // as the policy says when not.
  bool MayTake(CEntryTask& task) {
    const CFolder::EntryType type = task.pFolder->TypeOf(LeafOf(task.strLocal));
    // A folder is never replaced, whatever the policy.
    if (type == CFolder::entryNone || (type != CFolder::entryFolder && m_c.options.existing == keltoReplace))
      return true;
    RefuseExisting(task, type);
    return false;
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
  // (another run) is refused as the policy says.
  void PutInPlace(CEntryTask& task) {
    // Flushed by Decode; the folders are synced once, after every entry.
    const bool bReplace = m_c.options.existing == keltoReplace;
    if (bReplace && !MayTake(task)) return;
    const std::string strLeaf = LeafOf(task.strLocal);
    if (!task.output->Commit(strLeaf, bReplace, FALSE)) RefuseExisting(task, task.pFolder->TypeOf(strLeaf));
  }

  // Decodes the entry's stream where its data lies into the entry's output: a temporary
  // file in its folder, the descriptor, or nowhere; then judges what came out.
  void Decode(CEntryTask& task) {
    CWalkEntry& entry = task.entry;
    const bool bTail = HasWholeTail(entry);
    // The stream alone: its decoder never sees the tail.
    const ULONGLONG nRange =
        std::min<ULONGLONG>(ULONGLONG{kStreamHeaderSize} + entry.dwCompressed, entry.head.dwDataPresent);
    auto lzss = std::make_unique<CLzssFile>();
    CFileException error;
    if (!lzss->OpenRange(task.hData, m_c.strArchive.c_str(), task.nDataAt, nRange, CFile::modeRead, &error))
      throw error;
    std::unique_ptr<CPayloadSum> pPayload;
    if (bTail)
      pPayload = std::make_unique<CPayloadSum>(task.hData, m_c.strArchive, task.nDataAt + kStreamHeaderSize,
                                               entry.dwCompressed);
    CFile* pOutput = m_c.pOutput;
    if (m_c.pDest) {
      task.output = std::make_unique<CTempFile>();
      task.output->Create(*task.pFolder, task.strTarget, 0666);
      pOutput = &task.output->File();
    }
    CChecksum content;
    const ULONGLONG nLeft = DecodeInto(task, *lzss, pOutput, bTail ? &content : nullptr);
    Judge(task, *lzss, nLeft, bTail ? &content : nullptr, pPayload.get());
    lzss->Close();
    lzss.reset();
    if (m_c.pDest) Settle(task, bTail);
  }

  // The stream's bytes into pOutput (when given), summed into pContent (when given); returns
  // the count its header records that did not come.
  ULONGLONG DecodeInto(CEntryTask& task, CLzssFile& lzss, CFile* pOutput, CChecksum* pContent) {
    const DWORD dwLength = lzss.GetLength();
    std::vector<BYTE> chunk = ChunkFor(dwLength);
    ULONGLONG nLeft = dwLength;
    while (nLeft != 0) {
      const UINT nAsk = nLeft < chunk.size() ? static_cast<UINT>(nLeft) : static_cast<UINT>(chunk.size());
      const UINT nGot = lzss.Read(chunk.data(), nAsk);
      nLeft -= nGot;
      // The bytes of the read that met the damage are good: they go out before it stops.
      if (pOutput) pOutput->Write(chunk.data(), nGot);
      if (pContent) pContent->Update(chunk.data(), nGot);
      m_runner.TickOrStop(nGot);
      if (nGot < nAsk || lzss.IsDamaged()) break;
    }
    task.dwDecoded = static_cast<DWORD>(dwLength - nLeft);
    return nLeft;
  }

  // What the decoding came to: whole (and, with a tail, its checksums matching), salvaged
  // as far as it decoded when the archive's end cuts it, or damaged.
  void Judge(CEntryTask& task, CLzssFile& lzss, ULONGLONG nLeft, CChecksum* pContent, CPayloadSum* pPayload) {
    const CWalkEntry& entry = task.entry;
    const ULONGLONG nAt = entry.head.nDataOffset;
    const DWORD dwLength = entry.dwLength;
    const std::string strGave = std::to_string(task.dwDecoded) + " of " + std::to_string(dwLength) + " bytes";
    BYTE extra;
    if (nLeft != 0 || lzss.IsDamaged()) {
      if (entry.head.bCut) {
        task.outcome = keltoSalvaged;
        task.strReason = "the archive ends inside it; " + strGave + " recovered before the cut";
        return;
      }
      Refuse(task, keltoDamaged, "its stream is damaged or cut short: it gave " + strGave, nAt);
    } else if (lzss.Read(&extra, 1) != 0) {
      // The end code must follow the last byte: more data means the header's length is wrong.
      Refuse(task, keltoDamaged, "its stream has no end code after its data", nAt);
    } else if (lzss.IsDamaged()) {
      // A stream that does not end at its end code: bytes or bits after it.
      Refuse(task, keltoDamaged, "its stream does not end at its end code", nAt);
    } else if (entry.head.bCut) {
      task.outcome = keltoSalvaged;
      task.strReason = "the archive ends after its stream; all " + std::to_string(dwLength) +
                       " bytes recovered, unchecked";
    } else if (pContent && pContent->Digest() != entry.tail.tail.nContentSum) {
      Refuse(task, keltoDamaged, "its restored bytes disagree with its tail's checksum", nAt);
    } else if (pPayload && pPayload->Get() != entry.tail.tail.nPayloadSum) {
      Refuse(task, keltoDamaged, "its payload disagrees with its tail's checksum", nAt + kStreamHeaderSize);
    }
  }

  // The output of a whole entry gets its tail's mode and time (the time last, as anything
  // done to the file after would change it) and goes to the disk; any other goes.
  void Settle(CEntryTask& task, bool bTail) {
    const bool bKeep = task.outcome == kRestore || task.outcome == keltoSalvaged;
    if (!bKeep) {
      task.output.reset();
      return;
    }
    if (bTail && task.outcome == kRestore) {
      SetPermissions(task.output->File(), task.entry.tail.tail.dwMode);
      SetModifiedTime(task.output->File(), task.entry.tail.tail.llModified);
    }
    // On the entry's own thread: the flushes of several entries overlap.
    task.output->Close(m_c.options.bDurable);
  }

  CExtractContext& m_c;
  CJobRunner& m_runner;
  std::vector<CEntryTask> m_slots;
  CClaimedPaths m_claimed;    // calling thread
  std::vector<BYTE> m_stage;  // calling thread: the staging copy's buffer
};

}  // namespace

bool MatchMembers(const CExtractJobOptions& options, const CWalkEntry& entry, std::set<std::string>* pMatched) {
  if (options.members.empty()) return true;
  const bool bPath = HasWholeTail(entry);
  const std::string& strPath = entry.tail.tail.strPath;
  bool bTaken = false;
  for (const std::string& strMember : options.members) {
    const bool bBelow = bPath && strPath.size() > strMember.size() && strPath.compare(0, strMember.size(), strMember) == 0 &&
                        strPath[strMember.size()] == '/';
    if (strMember == entry.head.strName || (bPath && strMember == strPath) || bBelow) {
      pMatched->insert(strMember);
      bTaken = true;
    }
  }
  return bTaken;
}

std::string EntryLabel(const CWalkEntry& entry) {
  std::string strLabel = "entry " + std::to_string(entry.nIndex + 1);
  if (entry.head.bNameHeld) strLabel += " \"" + PrintableName(entry.head.strName) + "\"";
  if (HasWholeTail(entry) && entry.tail.tail.strPath != entry.head.strName)
    strLabel += " (" + PrintableName(entry.tail.tail.strPath) + ")";
  return strLabel;
}

void ExtractEntries(CExtractContext& context, ULONGLONG nBytesTotal) {
  const CExtractJobOptions& options = context.options;
  // An entry in flight holds its temporary file open, and the folder it goes into.
  const unsigned nThreads =
      context.bSeekable && !context.pOutput ? ThreadCountWithin(options.nThreads, context.pDest ? 2 : 1) : 1;
  CJobRunner runner(nThreads, options.progress);
  if (context.bSeekable)
    runner.SetTotals(nBytesTotal, static_cast<DWORD>(context.selected.size()));
  else if (options.members.empty() && context.walk.GetCount() > 0)
    runner.SetTotals(0, static_cast<DWORD>(context.walk.GetCount()));
  CExtractItems items(context, runner);
  runner.Run(items);
}

}  // namespace kelto
