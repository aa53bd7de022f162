// PackJob.cpp - the pack job: source files in, one .qzr archive out; the naming rules.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "Archive.h"
#include "EntryTail.h"
#include "JobSupport.h"
#include "JobThreads.h"
#include "KeltoZip.h"
#include "PackSources.h"
#include "kelto/Buffer.h"
#include "kelto/platform/TreeWalk.h"

namespace kelto {
namespace {

// Bytes from the first dot of the path's final component to the end, the dot included; 0
// when the final component has no dot. The final component is the system's (KeltoNameOf:
// on Windows after the last "/" or "\\").
std::string::size_type DotPosition(const std::string& strPath) {
  const std::string::size_type nStart = strPath.size() - KeltoNameOf(strPath).size();
  std::string::size_type nDot = strPath.find('.', nStart);
  return nDot == std::string::npos ? 0 : strPath.size() - nDot;
}

[[noreturn]] void ThrowFor(const std::string& strPath, int cause, const std::string& strDescription) {
  AfxThrowFileException(cause, -1, strPath.empty() ? nullptr : strPath.c_str(), strDescription.c_str());
}

[[noreturn]] void ThrowTooLarge(const std::string& strSource) {
  ThrowFor(strSource, CFileException::invalidFile, "4 GiB or larger; archive lengths are 32-bit");
}

// The encoder for a level: the classic one (0), fast (1) or best (9), the last two coding
// one entry's segments on nThreads threads (the bytes do not depend on that count).
void CheckLevel(int nLevel) {
  if (nLevel != CLzssFile::levelClassic && nLevel != CLzssFile::levelFast && nLevel != CLzssFile::levelBest)
    ThrowFor("", CFileException::genericException, "no encoder level " + std::to_string(nLevel));
}

std::unique_ptr<CLzssFile> MakeEncoder(int nLevel, unsigned nThreads) {
  CheckLevel(nLevel);
  // The codec's window and tree make the object large: it lives on the heap.
  auto lzss = std::make_unique<CLzssFile>();
  lzss->SetEncoder(nLevel, nThreads);
  return lzss;
}

// Threads for one entry's own segments: the job's threads shared among the entries that can
// be in flight at once, so a single large file gets them all and many files one each.
unsigned ThreadsPerEntry(unsigned nJobThreads, std::size_t nEntries) {
  const unsigned nThreads = ThreadCountFor(nJobThreads);
  const std::size_t nInFlight = std::max<std::size_t>(1, std::min<std::size_t>(nThreads, nEntries));
  return std::max(1u, static_cast<unsigned>(nThreads / nInFlight));
}

// Incompressible data grows (a literal costs 9 bits): entries of at least this many bytes
// whose payload came out larger than their data are named in a warning, at most kGrewNamed.
constexpr ULONGLONG kGrewNoticed = 1024;
constexpr std::size_t kGrewNamed = 10;

// Sources of at most this many bytes are read whole and encoded in memory: their entry goes
// into the archive in one piece. Larger ones go through in chunks.
constexpr ULONGLONG kInMemory = kJobChunkSize;

// Each thread's room for reading a small source whole and encoding it: it stays with the
// thread from one source to the next, and only the entry's bytes stay with the entry.
struct CPackScratch {
  std::vector<BYTE> input;
  std::vector<BYTE> stream;
};
thread_local CPackScratch t_packScratch;

// Small sources handed to a worker at once.
constexpr unsigned kSmallPerBatch = 16;

// The entries of one pack. All of an entry's own work runs on any thread (Work): its source
// opened and read, and encoded. A small source is encoded in memory, and Finish, in order on
// the calling thread, writes its entry into the archive. A large one is encoded straight into
// the archive's file at its end when it is the entry next in order, whose earlier entries are
// all in the archive; ahead of its turn, into a stream file of its own in the archive's
// folder, which Finish then copies into the archive in order. With tails, each entry's tail
// follows its stream inside its data. Only the archive's bytes, the report and the messages
// are in order: the entries' reads and encodings overlap.
class CPackItems : public CJobItems {
 public:
  CPackItems(const CSources& sources, const CPackJobOptions& options, unsigned nEntryThreads, CFolder& folder,
             CFile& archive, const std::string& strUserName, CArchiveWriter& writer, CJobRunner& runner,
             CPackReport& report)
      : m_sources(sources),
        m_options(options),
        m_nEntryThreads(nEntryThreads),
        m_folder(folder),
        m_archive(archive),
        m_strUserName(strUserName),
        m_writer(writer),
        m_runner(runner),
        m_report(report),
        m_opener(sources, std::max<std::size_t>(kFoldersKept, runner.Batches())),
        m_slots(runner.Window()) {}

  Prepared Prepare(std::size_t nItem) override {
    if (nItem >= m_sources.files.size()) return kEnd;
    m_runner.SetName(nItem, m_sources.files[nItem].strPath);
    Slot(nItem).Reset();
    return kWork;
  }

  // A file of a folder or a named file, small when the job began, is read whole and encoded
  // in memory: small sources go to the workers in batches.
  ULONGLONG CostOf(std::size_t nItem) override {
    const CSource& source = m_sources.files[nItem];
    return source.hInput < 0 && source.nSize <= kInMemory ? source.nSize : kAlone;
  }

  void Work(std::size_t nItem) override {
    CEncoded& encoded = Slot(nItem);
    const CSource& source = m_sources.files[nItem];
    NamingMemory(source.strPath, "packing it", [&] {
      Open(source, encoded);
      if (ReadWhole(encoded)) {
        EncodeInMemory(source, encoded);
        return;
      }
      // Only item nItem can see this count equal to it, and the calling thread touches the
      // archive again only in this item's Finish.
      if (m_nWritten.load() == nItem)
        EncodeInPlace(source, encoded);
      else
        EncodeStaged(source, encoded);
    });
  }

  void Finish(std::size_t nItem) override {
    const CSource& source = m_sources.files[nItem];
    CEncoded& encoded = Slot(nItem);
    if (encoded.bInMemory) {
      m_writer.WriteEntryHead(source.strName, encoded.dwDataLength);
      m_writer.WriteData(encoded.bytes.data(), encoded.dwDataLength);
    } else if (encoded.pStaged) {
      NamingMemory(source.strPath, "packing it", [&] { CopyStaged(source, encoded); });
    }
    m_nWritten.store(nItem + 1);

    CPackEntry entry;
    entry.strSourcePath = source.strPath;
    entry.strName = source.strName;
    if (m_options.bTails) entry.strPath = source.strTailPath;
    entry.nBytesIn = encoded.nBytesIn;
    entry.dwDataLength = encoded.dwDataLength;
    m_report.entries.push_back(entry);
    m_report.nBytesIn += encoded.nBytesIn;
    // As tar does: the entry holds what was read, and the change is told.
    if (encoded.status.kind == TreeItemKind::kFile && encoded.nBytesIn != encoded.status.nSize)
      m_report.warnings.push_back(source.strPath + ": its size changed while it was read (" +
                                  std::to_string(encoded.status.nSize) + " bytes when opened, " +
                                  std::to_string(encoded.nBytesIn) + " read); the entry holds what was read");
    if (encoded.nBytesIn >= kGrewNoticed && encoded.dwStreamLength - kStreamHeaderSize > encoded.nBytesIn)
      m_grew.push_back(source.strPath);
    encoded.Reset();
    if (m_options.onEntry) m_options.onEntry(entry);
  }

  // One warning for the entries that grew.
  void NoteGrowth() {
    if (m_grew.empty()) return;
    std::string strNames;
    for (std::size_t i = 0; i < m_grew.size() && i < kGrewNamed; ++i) strNames += (i ? ", " : "") + m_grew[i];
    if (m_grew.size() > kGrewNamed) strNames += " and " + std::to_string(m_grew.size() - kGrewNamed) + " more";
    m_report.warnings.push_back(strNames + (m_grew.size() == 1 ? ": its stream is" : ": their streams are") +
                                " larger than the data (data that does not compress grows by up to 12.5 %, "
                                "and the format has no stored mode)");
  }

 private:
  // Folders below a folder source kept open at least, whatever the thread count.
  static constexpr std::size_t kFoldersKept = 4;

  // A source on its way: open until it is read; what was read of it (a small source whole,
  // in the thread's scratch); its data length in the archive, and its entry's data in
  // memory, or, when it was staged, its stream file, open until the entry is in the archive.
  struct CEncoded {
    std::unique_ptr<COpenSource> pSource;
    CTreeItem status;  // the source's size, time and mode when it was opened
    UINT nInput = 0;   // bytes of input read into the thread's scratch, not yet encoded
    std::vector<BYTE> bytes;
    bool bInMemory = false;
    std::unique_ptr<CTempFile> pStaged;
    DWORD dwDataLength = 0;
    DWORD dwStreamLength = 0;  // 16 and the compressed length
    ULONGLONG nBytesIn = 0;

    void Reset() {
      pSource.reset();
      pStaged.reset();
      std::vector<BYTE>().swap(bytes);
      status = CTreeItem();
      nInput = 0;
      bInMemory = false;
      dwDataLength = dwStreamLength = 0;
      nBytesIn = 0;
    }
  };

  CEncoded& Slot(std::size_t nItem) { return m_slots[nItem % m_slots.size()]; }

  // Opens the source; its status is taken as it was opened.
  void Open(const CSource& source, CEncoded& encoded) {
    encoded.pSource = m_opener.Open(source, &encoded.status);
    // A descriptor is read from where it stands: what lies before is not the source's.
    if (source.hInput >= 0 && encoded.status.kind == TreeItemKind::kFile)
      encoded.status.nSize -= std::min(encoded.status.nSize, encoded.pSource->File().Seek64(0, CFile::current));
    if (encoded.status.nSize > kMaxFileSize) ThrowTooLarge(source.strPath);
  }

  // A small regular file read whole, in one call when its size is as it was when opened (a
  // byte more is asked for, so that a short count tells the end). False for any other
  // source, with what was read of it in the thread's scratch for the streaming path.
  bool ReadWhole(CEncoded& encoded) {
    if (encoded.status.kind != TreeItemKind::kFile || encoded.status.nSize > kInMemory) return false;
    const UINT nAsk = static_cast<UINT>(encoded.status.nSize) + 1;
    std::vector<BYTE>& input = t_packScratch.input;
    if (input.size() < nAsk) input.resize(nAsk);
    const UINT nGot = KeltoReadSome(encoded.pSource->File(), input.data(), nAsk);
    encoded.nInput = nGot;
    // The file grew since it was opened: the rest streams after what came.
    if (nGot == nAsk) return false;
    m_runner.TickOrStop(nGot);
    return true;
  }

  // The entry of a source read whole, encoded in memory: its stream, then with tails its tail.
  void EncodeInMemory(const CSource& source, CEncoded& encoded) {
    encoded.pSource.reset();
    const UINT nSize = encoded.nInput;
    encoded.nBytesIn = nSize;
    const std::vector<BYTE>& input = t_packScratch.input;
    std::vector<BYTE>& stream = t_packScratch.stream;
    const std::size_t nBound = EncodedSizeBound(Codec::lzss, nSize);
    if (stream.size() < nBound) stream.resize(nBound);
    const std::size_t nStream =
        EncodeBuffer(Codec::lzss, input.data(), nSize, stream.data(), nBound, static_cast<Level>(m_options.nLevel));
    const BYTE* pStream = stream.data();
    if (nStream < kStreamHeaderSize || LoadLE32(pStream + 8) != nSize ||
        LoadLE32(pStream + 12) + ULONGLONG{kStreamHeaderSize} != nStream)
      ThrowFor(m_strUserName, CFileException::genericException,
               "the stream of " + source.strPath + " does not match the data written");
    encoded.dwStreamLength = static_cast<DWORD>(nStream);
    std::vector<BYTE> tail;
    if (m_options.bTails) {
      CChecksum content, payload;
      content.Update(input.data(), nSize);
      payload.Update(pStream + kStreamHeaderSize, nStream - kStreamHeaderSize);
      tail = MakeTail(source, encoded, content.Digest(), payload.Digest());
    }
    // The entry keeps its own bytes, no more, until its Finish.
    encoded.bytes.reserve(nStream + tail.size());
    encoded.bytes.assign(pStream, pStream + nStream);
    encoded.bytes.insert(encoded.bytes.end(), tail.begin(), tail.end());
    encoded.dwDataLength = static_cast<DWORD>(encoded.bytes.size());
    encoded.bInMemory = true;
  }

  // The entry's head, then its stream written straight into the archive at its end, then
  // its data length patched into the head.
  void EncodeInPlace(const CSource& source, CEncoded& encoded) const {
    m_writer.BeginEntry(source.strName);
    encoded.dwDataLength = EncodeInto(source, m_archive, m_writer.GetSize(), encoded);
    m_writer.EndEntry(encoded.dwDataLength);
  }

  // The entry's stream in a new stream file, kept open for Finish.
  void EncodeStaged(const CSource& source, CEncoded& encoded) const {
    encoded.pStaged = std::make_unique<CTempFile>();
    encoded.pStaged->Create(m_folder, m_strUserName);
    encoded.dwDataLength = EncodeInto(source, encoded.pStaged->File(), 0, encoded);
  }

  // Compresses one source, what was read of it first and the rest read in chunks, into a
  // stream created at offset nStart of the target's descriptor, which must end there, and
  // with tails writes the entry's tail after it. Returns the entry's data length.
  DWORD EncodeInto(const CSource& source, CFile& target, ULONGLONG nStart, CEncoded& encoded) const {
    CFile& file = encoded.pSource->File();
    std::unique_ptr<CLzssFile> lzss = MakeEncoder(m_options.nLevel, m_nEntryThreads);
    CFileException error;
    if (!lzss->OpenRange(target.m_hFile, m_strUserName.c_str(), nStart, CFile::kToEnd,
                         kelto::FlagsOf(kelto::OpenMode::create), &error))
      throw error;
    std::unique_ptr<CChecksum> pContent;
    if (m_options.bTails) pContent = std::make_unique<CChecksum>();
    auto encode = [&](const BYTE* pData, UINT nGot) {
      encoded.nBytesIn += nGot;
      // The file may have grown since its length was taken.
      if (encoded.nBytesIn > kMaxFileSize) ThrowTooLarge(source.strPath);
      if (pContent) pContent->Update(pData, nGot);
      lzss->Write(pData, nGot);
      m_runner.TickOrStop(nGot);
    };
    if (encoded.nInput != 0) encode(t_packScratch.input.data(), encoded.nInput);
    std::vector<BYTE> chunk =
        ChunkFor(encoded.status.kind == TreeItemKind::kFile ? encoded.status.nSize : kJobChunkSize);
    // A short read is the end: one Ctrl-D ends data typed at a terminal.
    for (UINT nGot = static_cast<UINT>(chunk.size()); nGot == chunk.size();) {
      nGot = file.Read(chunk.data(), static_cast<UINT>(chunk.size()));
      if (nGot == 0) break;
      encode(chunk.data(), nGot);
    }
    encoded.pSource.reset();
    lzss->Close();
    lzss.reset();
    encoded.dwStreamLength = CheckedStream(source, target, nStart, encoded.nBytesIn);
    if (!pContent) return encoded.dwStreamLength;
    return WriteTail(source, target, nStart, encoded, pContent->Digest(), chunk);
  }

  // The length of the stream written at nStart of target, once its header is found to
  // describe what was written (nBytesIn bytes of data) and nothing else follows it.
  DWORD CheckedStream(const CSource& source, CFile& target, ULONGLONG nStart, ULONGLONG nBytesIn) const {
    const ULONGLONG nStreamSize = target.GetLength64() - nStart;
    if (nStreamSize > kMaxFileSize)
      ThrowFor(source.strPath, CFileException::invalidFile,
               "its stream is 4 GiB or larger; archive lengths are 32-bit");
    // The header must describe what was written; anything else would make a damaged entry.
    BYTE header[kStreamHeaderSize] = {};
    CFile written;
    if (!written.Attach(target.m_hFile, m_strUserName.c_str(), nStart, kStreamHeaderSize))
      AfxThrowFileException(CFileException::OsErrorToException(errno), errno, m_strUserName.c_str());
    if (written.Read(header, kStreamHeaderSize) != kStreamHeaderSize ||
        std::memcmp(header, kStreamMagic[TypeIndexOf(Codec::lzss)], kStreamMagicSize) != 0 ||
        LoadLE32(header + 8) != nBytesIn || LoadLE32(header + 12) + ULONGLONG{kStreamHeaderSize} != nStreamSize)
      ThrowFor(m_strUserName, CFileException::genericException,
               "the stream of " + source.strPath + " does not match the data written");
    return static_cast<DWORD>(nStreamSize);
  }

  // The bytes of the entry's tail, refused when the entry would pass 32-bit lengths with it.
  std::vector<BYTE> MakeTail(const CSource& source, const CEncoded& encoded, ULONGLONG nContentSum,
                             ULONGLONG nPayloadSum) const {
    CEntryTail tail;
    tail.strPath = source.strTailPath;
    tail.llModified = encoded.status.llModified;
    tail.dwMode = encoded.status.nMode & kTailModeBits;
    tail.nSize = encoded.nBytesIn;
    tail.nContentSum = nContentSum;
    tail.nPayloadSum = nPayloadSum;
    std::vector<BYTE> bytes = MakeEntryTail(tail, source.strName);
    if (ULONGLONG{encoded.dwStreamLength} + bytes.size() > kMaxFileSize)
      ThrowFor(source.strPath, CFileException::invalidFile,
               "its entry is 4 GiB or larger with its tail; archive lengths are 32-bit");
    return bytes;
  }

  // Writes the tail after the stream at nStart of target; returns the data length, stream
  // and tail. The payload's checksum is taken from the bytes written.
  DWORD WriteTail(const CSource& source, CFile& target, ULONGLONG nStart, const CEncoded& encoded,
                  ULONGLONG nContentSum, std::vector<BYTE>& chunk) const {
    const DWORD dwStream = encoded.dwStreamLength;
    CFile view;
    if (!view.Attach(target.m_hFile, m_strUserName.c_str(), nStart + kStreamHeaderSize))
      AfxThrowFileException(CFileException::OsErrorToException(errno), errno, m_strUserName.c_str());
    CChecksum payload;
    for (DWORD dwLeft = dwStream - kStreamHeaderSize; dwLeft != 0;) {
      const UINT nTake = dwLeft < chunk.size() ? dwLeft : static_cast<UINT>(chunk.size());
      if (view.Read(chunk.data(), nTake) != nTake)
        AfxThrowFileException(CFileException::endOfFile, -1, m_strUserName.c_str());
      payload.Update(chunk.data(), nTake);
      dwLeft -= nTake;
    }
    const std::vector<BYTE> bytes = MakeTail(source, encoded, nContentSum, payload.Digest());
    view.Write(bytes.data(), static_cast<UINT>(bytes.size()));
    return dwStream + static_cast<DWORD>(bytes.size());
  }

  // Writes the entry of a staged source into the archive, read from its stream file's
  // descriptor.
  void CopyStaged(const CSource& source, CEncoded& encoded) {
    m_writer.WriteEntryHead(source.strName, encoded.dwDataLength);
    CFile staged;
    if (!staged.Attach(encoded.pStaged->Descriptor(), m_strUserName.c_str(), 0, encoded.dwDataLength))
      AfxThrowFileException(CFileException::OsErrorToException(errno), errno, m_strUserName.c_str());
    if (m_copy.empty()) m_copy.resize(kJobChunkSize);
    for (DWORD dwLeft = encoded.dwDataLength; dwLeft != 0;) {
      const UINT nTake = dwLeft < m_copy.size() ? dwLeft : static_cast<UINT>(m_copy.size());
      if (staged.Read(m_copy.data(), nTake) != nTake)
        AfxThrowFileException(CFileException::endOfFile, -1, m_strUserName.c_str());
      m_writer.WriteData(m_copy.data(), nTake);
      dwLeft -= nTake;
      m_runner.TickOrStop(0);
    }
  }

  const CSources& m_sources;
  const CPackJobOptions& m_options;
  const unsigned m_nEntryThreads;
  CFolder& m_folder;                 // the archive's, where staged streams go
  CFile& m_archive;                  // the archive's temporary file
  const std::string& m_strUserName;  // what errors about the archive and its staged streams name
  CArchiveWriter& m_writer;
  CJobRunner& m_runner;
  CPackReport& m_report;
  CSourceOpener m_opener;
  std::vector<CEncoded> m_slots;
  std::vector<BYTE> m_copy;
  std::vector<std::string> m_grew;
  // Entries complete in the archive: the next one in order may write into it.
  std::atomic<std::size_t> m_nWritten{0};
};

// Writes the whole archive into archive (a new file at offset 0, open for reading and
// writing): the count, the entries, the folder record, the real count. Staged stream files
// are made in folder; errors about either name strUserName. With bWriteback the archive's
// bytes are sent on their way to the disk as they are written, so that its flush at the
// end has little left to wait for.
void PackInto(CFile& archive, const CSources& sources, CFolder& folder, const std::string& strUserName,
              const CPackJobOptions& options, bool bWriteback, CPackReport& report) {
  report.warnings = sources.warnings;
  CArchiveWriter writer(archive);
  writer.StartWriteback(bWriteback);
  writer.Begin();
  // An entry on a thread holds its source open and the folder its source is in; a large
  // entry done ahead of its turn holds its staged stream until its Finish.
  CJobRunner runner(ThreadCountWithin(options.nThreads, 2 + CJobRunner::kItemsPerThread), options.progress,
                    CJobRunner::kItemsPerThread, kSmallPerBatch);
  ULONGLONG nTotal = 0;
  for (const CSource& source : sources.files) nTotal += source.nSize;
  runner.SetTotals(nTotal, static_cast<DWORD>(sources.files.size()));
  CPackItems items(sources, options, ThreadsPerEntry(options.nThreads, sources.files.size()), folder, archive,
                   strUserName, writer, runner, report);
  runner.Run(items);
  if (options.bTails && !sources.folders.empty()) {
    writer.WriteAfterEntries(MakeFolderRecord(sources.folders));
    report.folders = sources.folders;
  }
  writer.Finish();
  items.NoteGrowth();
  report.nEntries = static_cast<DWORD>(writer.GetEntryCount());
  report.nBytesOut = writer.GetSize();
}

// What stands at the archive's name may not be replaced: a folder, a device or a FIFO never
// (a shell's redirection would write into the last two, not replace them), a file or a link
// only under keltoReplace.
void CheckArchiveName(CFolder& folder, const std::string& strName, const std::string& strArchive,
                      KeltoExisting existing) {
  const CFolder::EntryType type = folder.TypeOf(strName);
  if (type == CFolder::entryFolder)
    ThrowFor(strArchive, CFileException::accessDenied, "a folder stands at the archive's name");
  if (type == CFolder::entryOther)
    ThrowFor(strArchive, CFileException::accessDenied,
             "a device or a FIFO stands at the archive's name, which is never replaced by a file");
  if (type != CFolder::entryNone && existing != keltoReplace) throw CFileExists(strArchive);
}

// KeltoPackArchive, but for its errors of memory.
void PackToPath(const std::vector<std::string>& sources, const std::string& strArchive,
                const CPackJobOptions& options, CPackReport& report) {
  report = CPackReport();
  report.strArchivePath = strArchive;
  CheckLevel(options.nLevel);
  const CSources checked = GatherSources(sources, options);

  CFolder folder;
  CFileException error;
  if (!folder.Open(KeltoFolderOf(strArchive).c_str(), &error)) throw error;
  const std::string strArchiveName = KeltoNameOf(strArchive);
  CheckArchiveName(folder, strArchiveName, strArchive, options.existing);

  // Written under a temporary name and renamed into place once complete.
  CTempFile temp;
  temp.Create(folder, strArchive, 0666);
  PackInto(temp.File(), checked, folder, strArchive, options, options.bDurable, report);
  // Something may have come to the name while the archive was written. Unless it may be
  // replaced, the name is taken only where nothing stands, in one step that no other run
  // can come between: of several runs packing to one name, one wins and the rest say so.
  const bool bReplace = options.existing == keltoReplace;
  if (bReplace) CheckArchiveName(folder, strArchiveName, strArchive, options.existing);
  if (!temp.Commit(strArchiveName, bReplace, options.bDurable)) {
    CheckArchiveName(folder, strArchiveName, strArchive, options.existing);
    throw CFileExists(strArchive);
  }
}

// KeltoPackToDescriptor, but for its errors of memory.
void PackToDescriptor(const std::vector<std::string>& sources, int hOutput, const std::string& strTempFolder,
                      const CPackJobOptions& options, CPackReport& report) {
  report = CPackReport();
  CheckLevel(options.nLevel);
  const CSources checked = GatherSources(sources, options);

  CFolder folder;
  CFileException error;
  if (!folder.Open(strTempFolder.c_str(), &error)) throw error;
  // The archive and its staged streams are written in the staging folder, whose name errors
  // about them carry (it is that folder that is full); errors of the copy name the output.
  const std::string strOutput = DescriptorName(hOutput);
  CTempFile temp;
  temp.Create(folder, strTempFolder);
  PackInto(temp.File(), checked, folder, strTempFolder, options, false, report);

  std::unique_ptr<CFile> pOutput = SharedDescriptorFile(hOutput, strOutput);
  CFile staged;
  if (!staged.Attach(temp.Descriptor(), strTempFolder.c_str(), 0, report.nBytesOut))
    AfxThrowFileException(CFileException::OsErrorToException(errno), errno, strTempFolder.c_str());
  std::vector<BYTE> chunk(kJobChunkSize);
  KeltoCopyBytes(staged, *pOutput, report.nBytesOut, chunk.data(), static_cast<UINT>(chunk.size()));
  temp.Close(FALSE);
}

}  // namespace
}  // namespace kelto

using kelto::DescriptorName;
using kelto::DotPosition;
using kelto::IsControlByte;
using kelto::NamingJobMemory;
using kelto::PackToDescriptor;
using kelto::PackToPath;

std::string KeltoArchivePathFor(const std::string& strChosen, const std::string& strExtension) {
  if (strExtension == "qzr") return strChosen;
  return strChosen.substr(0, strChosen.size() - DotPosition(strChosen)) + ".qzr";
}

std::string KeltoFileExtOf(const std::string& strPath) {
  std::string strName = KeltoNameOf(strPath);
  std::string::size_type nDot = strName.rfind('.');
  return nDot == std::string::npos ? std::string() : strName.substr(nDot + 1);
}

std::string KeltoStoredNameOf(const std::string& strSourcePath) { return KeltoNameOf(strSourcePath); }

std::string KeltoFileNameFault(const std::string& strName) {
  if (strName.empty()) return "is empty";
  if (strName == "." || strName == "..") return "is \"" + strName + "\"";
  if (strName.find('/') != std::string::npos) return "holds \"/\"";
  if (strName.find('\0') != std::string::npos) return "holds a NUL byte";
  for (char ch : strName)
    if (IsControlByte(ch)) return "holds a control byte";
  return KeltoSystemNameFault(strName);
}

void KeltoPackArchive(const std::vector<std::string>& sources, const std::string& strArchive,
                      const CPackJobOptions& options, CPackReport* pReport) {
  CPackReport local;
  CPackReport& report = pReport ? *pReport : local;
  NamingJobMemory([&] { return strArchive; }, "writing it",
                  [&] { PackToPath(sources, strArchive, options, report); });
}

void KeltoPackToDescriptor(const std::vector<std::string>& sources, int hOutput,
                           const std::string& strTempFolder, const CPackJobOptions& options,
                           CPackReport* pReport) {
  CPackReport local;
  CPackReport& report = pReport ? *pReport : local;
  NamingJobMemory([hOutput] { return DescriptorName(hOutput); }, "writing it",
                  [&] { PackToDescriptor(sources, hOutput, strTempFolder, options, report); });
}

void KeltoPackFiles(const std::vector<std::string>& sources, const std::string& strChosenArchive,
                    CPackReport* pReport) {
  KeltoPackArchive(sources, KeltoArchivePathFor(strChosenArchive, KeltoFileExtOf(strChosenArchive)),
                   CPackJobOptions(), pReport);
}
