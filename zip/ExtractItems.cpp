// ExtractItems.cpp - one entry of an extract, test or -c job: checked and placed (Prepare),
// decoded and verified where its data lies (Work), put in place and reported (Finish).
#include "ExtractItems.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "JobSupport.h"
#include "JobThreads.h"
#include "kelto/Buffer.h"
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

// One selected entry on its way: checked and its path claimed (Prepare), its folder reached,
// decoded straight from the archive or its staged copy and put in place (Work), reported
// (Finish), or reported as cancelled or stopped when the job stopped first (Abandon).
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
  bool bPlaced = false;    // its file has its name in the destination
  bool bRecorded = false;  // its outcome is in the report
};

// The stream of an entry of at most this many bytes (and data of at most kDecodedInMemory)
// is read in one piece and decoded in memory, its file written with one call.
constexpr ULONGLONG kStreamInMemory = 1024 * 1024;
constexpr ULONGLONG kDecodedInMemory = 4 * 1024 * 1024;
// Small entries handed to a worker at once.
constexpr unsigned kSmallPerBatch = 16;

// The memory of one thread's in-memory decoding, kept from one entry to the next.
struct CScratch {
  std::vector<BYTE> stream;
  std::vector<BYTE> data;
};
thread_local CScratch t_scratch;

class CExtractItems;

// Restored files that wait, whole under their temporary names, for the disk before their
// renames, when the job is durable. They go in batches: each batch is sent to the disk with
// one flush of the file system (CFolder::SyncFileSystem, for every file of the batch at once,
// where a flush of each file costs one wait each) and then renamed in order, on a thread of
// its own while later entries decode. Batches close at fixed counts (64 entries, doubling up
// to 1024, or 64 MiB, or kFoldersPerBatch folders), so that a run's flushes do not depend on
// timing. Every entry of a durable restore passes through here in order, so that the
// outcomes are reported in order once their batch is done.
class CDurableCommits {
 public:
  CDurableCommits(CExtractItems& items, CFolder& dest, std::size_t nFoldersPerBatch)
      : m_items(items), m_dest(dest), m_nFoldersPerBatch(std::max<std::size_t>(1, nFoldersPerBatch)) {}
  ~CDurableCommits() { Stop(); }
  CDurableCommits(const CDurableCommits&) = delete;
  CDurableCommits& operator=(const CDurableCommits&) = delete;

  // Calling thread: the next entry in order; one with an output to rename joins the batch.
  // Then reports every entry whose turn has come.
  void Add(CEntryTask&& task);
  // Calling thread: the open batch closed, every batch committed, every entry reported.
  // Raises the first error of a commit (the entries it left are reported as stopped).
  void Complete();

 private:
  struct CWaiting {
    CEntryTask task;
    bool bRenamed = false;   // it came with an output, renamed in its batch
    std::size_t nBatch = 0;  // that batch
  };
  void CloseBatch();
  void CommitterLoop();
  void Commit(std::size_t nBatch, std::vector<CEntryTask*>& tasks);
  // Reports the waiting entries from the front whose batch is done (all, waiting for them,
  // with bAll).
  void Report(bool bAll);
  void Stop();

  CExtractItems& m_items;
  CFolder& m_dest;
  const std::size_t m_nFoldersPerBatch;
  std::deque<CWaiting> m_waiting;  // calling thread; the committer reaches the tasks by pointer
  std::vector<CEntryTask*> m_open;  // the batch being filled
  std::size_t m_nOpenFolders = 0;
  ULONGLONG m_nOpenBytes = 0;
  std::size_t m_nBatchLimit = 64;
  std::size_t m_nBatches = 0;  // closed so far; the open one is number m_nBatches

  std::mutex m_mutex;
  std::condition_variable m_wake;
  std::deque<std::pair<std::size_t, std::vector<CEntryTask*>>> m_closed;  // for the committer
  std::size_t m_nCommitted = 0;  // batches before this one are done
  std::exception_ptr m_pError;
  bool m_bQuit = false;
  std::thread m_committer;
  bool m_bNoThread = false;
};

class CExtractItems : public CJobItems {
 public:
  CExtractItems(CExtractContext& context, CJobRunner& runner, std::size_t nFoldersPerBatch)
      : m_c(context), m_runner(runner), m_slots(runner.Window()), m_views(runner.Window()) {
    if (m_c.pDest && m_c.options.bDurable)
      m_pCommits = std::make_unique<CDurableCommits>(*this, m_c.pDest->Root(), nFoldersPerBatch);
  }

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

  // An entry decoded in memory costs its data; a larger one goes to a worker alone.
  ULONGLONG CostOf(std::size_t nItem) override {
    const CWalkEntry& entry = Slot(nItem).entry;
    if (entry.dwLength > kDecodedInMemory || ULONGLONG{kStreamHeaderSize} + entry.dwCompressed > kStreamInMemory)
      return kAlone;
    return entry.dwLength;
  }

  void Work(std::size_t nItem) override {
    CEntryTask& task = Slot(nItem);
    NamingMemory(task.strTarget, m_c.pDest ? "restoring it" : "decoding it", [&] {
      if (m_c.pDest && !Place(task)) return;
      if (!DecodeInMemory(task, m_views[nItem % m_views.size()])) Decode(task);
      // Without the flush the file takes its name here; with it, once its batch is on the disk.
      if (m_c.pDest && !m_pCommits && task.output) PutInPlace(task);
      // Only an output that waits for its rename needs its folder.
      if (!task.output) task.pFolder.reset();
    });
  }

  void Finish(std::size_t nItem) override {
    CEntryTask& task = Slot(nItem);
    if (task.bCut) {
      // The walk reports the entry as the structural damage; its output goes.
      task = CEntryTask();
      return;
    }
    if (m_pCommits) {
      m_pCommits->Add(std::move(task));
    } else {
      Report(task);
    }
    task = CEntryTask();
  }

  // An entry on its way when the job stopped: nothing of it was put in place, unless its
  // Work renamed it. The entries before it that wait for their batch are committed first.
  void Abandon(std::size_t nItem, bool bCancelled) override {
    if (m_pCommits) m_pCommits->Complete();
    CEntryTask& task = Slot(nItem);
    if (task.bCut || task.bRecorded) return;
    if (task.bPlaced)
      Report(task);
    else if (bCancelled)
      Record(task, keltoCancelled, "cancelled");
    else
      Record(task, keltoStopped, "stopped");
  }

  // After the run: the entries that wait for their batch committed and reported.
  void Complete() {
    if (m_pCommits) m_pCommits->Complete();
  }

  // The entry's outcome as its Work left it.
  void Report(CEntryTask& task) {
    if (task.outcome == kRestore) {
      const KeltoEntryOutcome done = m_c.DoneOutcome();
      Record(task, done, DoneText(done));
    } else {
      Record(task, task.outcome, task.strReason);
    }
  }

  // The entry's outcome in the report's list of its kind and in its record; then onEntry.
  void Record(CEntryTask& task, KeltoEntryOutcome outcome, const std::string& strText) {
    CExtractReport& report = m_c.report;
    // Only the messages name the entry: a restored one is not named.
    auto label = [&task] { return EntryLabel(task.entry); };
    switch (outcome) {
      case keltoRestored:
      case keltoTested:
      case keltoWritten:
        report.restored.push_back(task.strLocal);
        report.nBytesOut += task.entry.dwLength;
        break;
      case keltoSalvaged:
        report.salvaged.push_back(task.strLocal);
        report.warnings.push_back(label() + ": " + strText);
        report.nBytesOut += task.dwDecoded;
        break;
      case keltoRefusedName:
      case keltoDamaged:
        report.refused.push_back(label() + ": " + strText);
        break;
      case keltoRefusedExisting:
      case keltoRefusedFolder:
        report.existing.push_back(label() + ": " + KeltoPathIn(m_c.strFolder, task.strLocal) + " " + strText);
        break;
      case keltoKept:
        report.kept.push_back(task.strLocal);
        break;
      case keltoNotConverted:
        report.unconverted.push_back(label() + ": " + strText);
        break;
      case keltoCancelled:
      case keltoStopped:
        break;
    }
    if (!task.strWanted.empty() && (outcome == keltoRestored || outcome == keltoSalvaged))
      report.warnings.push_back(label() + ": an earlier entry went to " + KeltoPathIn(m_c.strFolder, task.strWanted) +
                                "; restored as " + KeltoPathIn(m_c.strFolder, task.strLocal));
    report.entries.push_back(CEntryResult{InfoOf(task.entry), {outcome, strText, task.strLocal}});
    const CEntryResult& result = report.entries.back();
    task.bRecorded = true;
    if (m_c.options.onEntry) m_c.options.onEntry(result.info, result.outcome);
  }

  // Renames the decoded file to the entry's name. Under keltoReplace it replaces what stands
  // there (a folder never: the rename refuses to); otherwise it takes the name only where
  // nothing stands, in one step that no other process can come between: an entry that finds
  // the name taken by then (another run) is refused as the policy says. The entry lets go of
  // its folder.
  void PutInPlace(CEntryTask& task) {
    const bool bReplace = m_c.options.existing == keltoReplace;
    const std::string strLeaf = LeafOf(task.strLocal);
    bool bPlaced = false;
    try {
      bPlaced = task.output->Commit(strLeaf, bReplace, FALSE) != FALSE;
    } catch (const CFileException& e) {
      const bool bFolder = bReplace && (e.m_lOsError == EISDIR || e.m_lOsError == ENOTEMPTY || e.m_lOsError == EEXIST);
      if (!bFolder || task.pFolder->TypeOf(strLeaf) != CFolder::entryFolder) throw;
    }
    if (bPlaced)
      task.bPlaced = true;
    else
      RefuseExisting(task, task.pFolder->TypeOf(strLeaf));
    task.output.reset();
    task.pFolder.reset();
  }

 private:
  CEntryTask& Slot(std::size_t nItem) { return m_slots[nItem % m_slots.size()]; }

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
    if (m_c.pDest) Claim(task);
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

  // Restoring, in order: the path claimed for the run (a derived one when an earlier entry
  // took it), decided here so that every run of the archive gives each entry the same path.
  void Claim(CEntryTask& task) {
    const std::string strClaimed = m_claimed.Claim(task.strLocal);
    if (strClaimed != task.strLocal) {
      task.strWanted = task.strLocal;
      task.strLocal = strClaimed;
    }
  }

  // Restoring, on the entry's thread: the folder it goes into made and opened, and the
  // policy for a file standing there. False, with the entry refused, when it goes no further.
  bool Place(CEntryTask& task) {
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
    // Under keltoReplace only a folder stops the entry, and its rename finds it.
    return m_c.options.existing == keltoReplace || MayTake(task);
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

  // A whole entry whose stream is small, read with one call and decoded in memory, its file
  // (when it is restored) written with one call. False, with nothing done, for any other
  // entry, and for one whose stream does not decode whole: Decode then says what is wrong.
  bool DecodeInMemory(CEntryTask& task, CFile& view) {
    const CWalkEntry& entry = task.entry;
    const ULONGLONG nStream = ULONGLONG{kStreamHeaderSize} + entry.dwCompressed;
    if (m_c.pOutput || entry.head.bCut || nStream > kStreamInMemory || entry.dwLength > kDecodedInMemory ||
        nStream > entry.head.dwDataPresent)
      return false;
    CScratch& scratch = t_scratch;
    if (scratch.stream.size() < nStream) scratch.stream.resize(static_cast<std::size_t>(nStream));
    if (scratch.data.size() < entry.dwLength) scratch.data.resize(entry.dwLength);
    if (view.m_hFile != task.hData) {
      view.Close();
      if (!view.Attach(task.hData, m_c.strArchive.c_str()))
        AfxThrowFileException(CFileException::OsErrorToException(errno), errno, m_c.strArchive.c_str());
    }
    view.Seek64(static_cast<long long>(task.nDataAt), CFile::begin);
    if (view.Read(scratch.stream.data(), static_cast<UINT>(nStream)) != nStream)
      AfxThrowFileException(CFileException::endOfFile, -1, m_c.strArchive.c_str(),
                            "the archive became shorter while it was read");
    try {
      if (DecodeBuffer(scratch.stream.data(), static_cast<std::size_t>(nStream), scratch.data.data(),
                       entry.dwLength) != entry.dwLength)
        return false;
    } catch (const DamagedStream&) {
      return false;
    }
    task.dwDecoded = entry.dwLength;
    m_runner.TickOrStop(entry.dwLength);
    const bool bTail = HasWholeTail(entry);
    if (bTail && !TailAgrees(task, scratch)) return true;
    if (!m_c.pDest) return true;
    task.output = std::make_unique<CTempFile>();
    task.output->Create(*task.pFolder, task.strTarget, 0666);
    task.output->File().Write(scratch.data.data(), entry.dwLength);
    Settle(task, bTail);
    return true;
  }

  // The checksums of a stream decoded in memory against its tail, as Judge checks them.
  bool TailAgrees(CEntryTask& task, const CScratch& scratch) {
    const CWalkEntry& entry = task.entry;
    const ULONGLONG nAt = entry.head.nDataOffset;
    CChecksum content;
    content.Update(scratch.data.data(), entry.dwLength);
    if (content.Digest() != entry.tail.tail.nContentSum) {
      Refuse(task, keltoDamaged, "its restored bytes disagree with its tail's checksum", nAt);
      return false;
    }
    CChecksum payload;
    payload.Update(scratch.stream.data() + kStreamHeaderSize, entry.dwCompressed);
    if (payload.Digest() != entry.tail.tail.nPayloadSum) {
      Refuse(task, keltoDamaged, "its payload disagrees with its tail's checksum", nAt + kStreamHeaderSize);
      return false;
    }
    return true;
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
  // done to the file after would change it) and is closed; any other goes. Durable, its
  // bytes are sent on to the disk now, so that the flush of its batch finds them written;
  // where that flush reaches no closed file, the file is flushed here.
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
    if (m_pCommits) {
      if (KeltoSyncReachesClosedFiles())
        KeltoStartWriteback(task.output->File(), 0, task.dwDecoded);
      else
        task.output->File().Flush();
    }
    task.output->Close(FALSE);
  }

  CExtractContext& m_c;
  CJobRunner& m_runner;
  std::vector<CEntryTask> m_slots;
  std::vector<CFile> m_views;  // by slot: views of the data's descriptor
  CClaimedPaths m_claimed;     // calling thread
  std::vector<BYTE> m_stage;   // calling thread: the staging copy's buffer
  std::unique_ptr<CDurableCommits> m_pCommits;  // durable restores
};

void CDurableCommits::Add(CEntryTask&& task) {
  const bool bRenamed = task.output != nullptr;
  // Room in the open batch first: once the entry waits for its batch, joining it cannot fail.
  if (bRenamed && m_open.size() == m_open.capacity()) m_open.reserve(std::max<std::size_t>(64, 2 * m_open.size()));
  m_waiting.push_back({std::move(task), bRenamed, m_nBatches});
  CWaiting& waiting = m_waiting.back();
  if (bRenamed) {
    CEntryTask& added = waiting.task;
    if (m_open.empty() || m_open.back()->pFolder != added.pFolder) ++m_nOpenFolders;
    m_nOpenBytes += added.dwDecoded;
    m_open.push_back(&added);
    constexpr ULONGLONG kBatchBytes = 64ull << 20;
    if (m_open.size() >= m_nBatchLimit || m_nOpenBytes >= kBatchBytes || m_nOpenFolders >= m_nFoldersPerBatch)
      CloseBatch();
  }
  Report(false);
}

void CDurableCommits::CloseBatch() {
  if (m_open.empty()) return;
  constexpr std::size_t kLargestBatch = 1024;
  m_nBatchLimit = std::min(kLargestBatch, 2 * m_nBatchLimit);
  const std::size_t nBatch = m_nBatches++;
  std::vector<CEntryTask*> tasks;
  tasks.swap(m_open);
  m_nOpenFolders = 0;
  m_nOpenBytes = 0;
  if (!m_committer.joinable() && !m_bNoThread) {
    try {
      m_committer = std::thread([this] { CommitterLoop(); });
    } catch (...) {
      // No thread to be had (a limit of threads or of memory): this thread commits.
      m_bNoThread = true;
    }
  }
  std::unique_lock<std::mutex> lock(m_mutex);
  if (!m_bNoThread) {
    // At most two batches wait for the committer: each holds its folders open.
    m_wake.wait(lock, [&] { return nBatch < m_nCommitted + 2; });
    try {
      m_closed.emplace_back(nBatch, std::move(tasks));
      m_wake.notify_all();
      return;
    } catch (const std::bad_alloc&) {
      // The batch could not be queued: this thread commits it, after the ones before it, so
      // that its number is committed in order.
    }
  }
  m_wake.wait(lock, [&] { return m_nCommitted == nBatch; });
  lock.unlock();
  Commit(nBatch, tasks);
}

void CDurableCommits::CommitterLoop() {
  std::unique_lock<std::mutex> lock(m_mutex);
  for (;;) {
    m_wake.wait(lock, [&] { return m_bQuit || !m_closed.empty(); });
    if (m_closed.empty()) return;
    auto batch = std::move(m_closed.front());
    m_closed.pop_front();
    lock.unlock();
    Commit(batch.first, batch.second);
    lock.lock();
  }
}

void CDurableCommits::Commit(std::size_t nBatch, std::vector<CEntryTask*>& tasks) {
  bool bFailed;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    bFailed = m_pError != nullptr;
  }
  std::exception_ptr pError;
  if (!bFailed) {
    try {
      // Every file of the batch on the disk, then their names: one flush for each file
      // system the batch's folders are on (a mount below the destination has its own).
      std::vector<ULONGLONG> synced = {m_dest.GetFileSystemId()};
      m_dest.SyncFileSystem();
      const CFolder* pLast = &m_dest;
      for (CEntryTask* pTask : tasks) {
        if (pTask->pFolder.get() == pLast) continue;
        pLast = pTask->pFolder.get();
        const ULONGLONG nId = pLast->GetFileSystemId();
        if (std::find(synced.begin(), synced.end(), nId) != synced.end()) continue;
        synced.push_back(nId);
        pTask->pFolder->SyncFileSystem();
      }
      for (CEntryTask* pTask : tasks) m_items.PutInPlace(*pTask);
    } catch (...) {
      pError = std::current_exception();
    }
  }
  std::lock_guard<std::mutex> lock(m_mutex);
  if (pError && !m_pError) m_pError = pError;
  m_nCommitted = nBatch + 1;
  m_wake.notify_all();
}

void CDurableCommits::Report(bool bAll) {
  while (!m_waiting.empty()) {
    CWaiting& front = m_waiting.front();
    if (front.bRenamed) {
      std::unique_lock<std::mutex> lock(m_mutex);
      if (front.nBatch >= m_nCommitted) {
        if (!bAll) return;
        m_wake.wait(lock, [&] { return front.nBatch < m_nCommitted; });
      }
    }
    // An output still unnamed after its batch: a commit failed before it.
    if (front.task.output && !front.task.bPlaced)
      m_items.Record(front.task, keltoStopped, "stopped");
    else
      m_items.Report(front.task);
    m_waiting.pop_front();
  }
}

void CDurableCommits::Complete() {
  CloseBatch();
  Report(true);
  std::exception_ptr pError;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    pError = m_pError;
    m_pError = nullptr;
  }
  if (pError) std::rethrow_exception(pError);
}

void CDurableCommits::Stop() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bQuit = true;
  }
  m_wake.notify_all();
  if (m_committer.joinable()) m_committer.join();
}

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
  // Small entries go to the workers in batches. A durable restore's entry holds its file
  // open from its Work until its batch is flushed: its batches are as large as the
  // descriptors left allow for every entry of the window.
  unsigned nPerBatch = kSmallPerBatch;
  if (context.pDest && options.bDurable) {
    const unsigned nSlots = 2 * ThreadCountFor(nThreads) * CJobRunner::kItemsPerThread;
    nPerBatch = std::max(1u, std::min(kSmallPerBatch, KeltoFreeDescriptors(2 * nSlots * kSmallPerBatch) / (2 * nSlots)));
  }
  CJobRunner runner(nThreads, options.progress, CJobRunner::kItemsPerThread, nPerBatch);
  if (context.bSeekable)
    runner.SetTotals(nBytesTotal, static_cast<DWORD>(context.selected.size()));
  else if (options.members.empty() && context.walk.GetCount() > 0)
    runner.SetTotals(0, static_cast<DWORD>(context.walk.GetCount()));
  // A durable restore's batch holds its folders open until its renames: as many as the
  // descriptors left allow, a few at the least.
  constexpr unsigned kFoldersPerBatch = 64;
  const unsigned nFree = KeltoFreeDescriptors(4 * kFoldersPerBatch);
  CExtractItems items(context, runner, std::max(2u, std::min(kFoldersPerBatch, nFree / 4)));
  try {
    runner.Run(items);
  } catch (...) {
    // The entries that waited for their batch: committed and reported; the run's error stands.
    try {
      items.Complete();
    } catch (...) {
    }
    throw;
  }
  items.Complete();
}

}  // namespace kelto
