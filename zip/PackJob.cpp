// PackJob.cpp - the pack job: source files in, one .qzr archive out; the naming rules.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "Archive.h"
#include "JobSupport.h"
#include "JobThreads.h"
#include "KeltoZip.h"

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

// One source as the job packs it.
struct CSource {
  std::string strPath;
  std::string strName;  // the stored name
  ULONGLONG nSize = 0;  // when the job began; 0 when unknown
  int hInput = -1;      // >= 0: the data comes from this descriptor (CPackJobOptions::hInput)
  std::string strShown;  // what errors name: the path, or the descriptor's name
};

// The source "-" when the job reads it from a descriptor.
bool IsDescriptorSource(const std::string& strSource, const CPackJobOptions& options) {
  return options.hInput >= 0 && strSource == "-";
}

// The sources and their stored names, refused before anything is written when a name could
// not be restored as this file: one that is empty, "." or "..", holds "/" or a control byte,
// whose local name holds a "\" (a Windows reader takes it for a folder separator), or that is
// stored twice (the second would replace the first on restore); then every folder among the
// sources, in one error; then a source that cannot be opened or is too large.
std::vector<CSource> CheckedSources(const std::vector<std::string>& sources, const CPackJobOptions& options,
                                    CPackReport& report) {
  if (!options.storedNames.empty() && options.storedNames.size() != sources.size())
    ThrowFor("", CFileException::genericException, "the stored names do not match the sources one for one");
  std::vector<CSource> checked;
  std::map<std::string, std::string> seen;
  for (std::size_t i = 0; i < sources.size(); ++i) {
    const std::string& strSource = sources[i];
    const int hInput = IsDescriptorSource(strSource, options) ? options.hInput : -1;
    const std::string strShown = hInput >= 0 ? DescriptorName(hInput) : strSource;
    const std::string strLocal = KeltoStoredNameOf(strSource);
    std::string strName = options.storedNames.empty() ? strLocal : options.storedNames[i];
    if (strName.empty()) ThrowFor(strShown, CFileException::badPath, "no file name to store");
#ifndef _WIN32
    // (On Windows KeltoNameOf took every "\\" for a separator already, and a double-byte
    // character's second byte 0x5C is none: it is stored as it stands.)
    if (strLocal.find('\\') != std::string::npos)
      ThrowFor(strShown, CFileException::badPath,
               "its name holds \"\\\", which Windows readers take for a folder");
#endif
    if (strName == "." || strName == ".." || strName.find('/') != std::string::npos)
      ThrowFor(strShown, CFileException::badPath, "its stored name \"" + strName + "\" is no file name");
    for (char ch : strName)
      if (IsControlByte(ch)) ThrowFor(strShown, CFileException::badPath, "its name holds a control byte");
    auto [it, bNew] = seen.emplace(strName, strShown);
    if (!bNew)
      ThrowFor(strShown, CFileException::badPath,
               "its stored name \"" + strName + "\" is also that of " + it->second +
                   "; one would replace the other");
    if (strName.size() > kOldReaderNameLimit)
      report.warnings.push_back(strShown + ": its stored name is " + std::to_string(strName.size()) +
                                " bytes long; readers that hold names in " +
                                std::to_string(kOldReaderNameLimit) + " bytes cannot restore it");
    checked.push_back({strSource, std::move(strName), 0, hInput, strShown});
  }

  std::vector<std::string> folders;
  for (const CSource& source : checked) {
    if (source.hInput >= 0) continue;
    CFolder probe;
    if (probe.Open(source.strPath.c_str())) folders.push_back(source.strPath);
  }
  if (!folders.empty()) {
    std::string strWhy = "Is a directory";
    for (std::size_t i = 1; i < folders.size(); ++i) strWhy += (i == 1 ? ", as are " : ", ") + folders[i];
    strWhy += "; folders are not packed";
    AfxThrowFileException(CFileException::accessDenied, EISDIR, folders[0].c_str(), strWhy.c_str());
  }

  for (CSource& source : checked) {
    // A FIFO or a device is opened only when its turn comes: an open now would meet a FIFO's
    // writer and leave it without a reader.
    if (source.hInput >= 0 || KeltoTypeOfPath(source.strPath) == CFolder::entryOther) continue;
    CFile file;
    CFileException error;
    if (!file.Open(source.strPath.c_str(), CFile::modeRead, &error)) throw error;
    source.nSize = file.GetLength64();
    if (source.nSize > kMaxFileSize) ThrowTooLarge(source.strPath);
    file.Close();
  }
  return checked;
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

// The entries of one pack. Each source is encoded on any thread (Work): the entry next in
// order, whose earlier entries are all in the archive, straight into the archive's file at
// its end; an entry encoded ahead of its turn into a stream file of its own in the archive's
// folder, which Finish then copies into the archive in order. With one thread every entry
// is next in order: the compressed data are written once.
class CPackItems : public CJobItems {
 public:
  CPackItems(const std::vector<CSource>& sources, int nLevel, unsigned nEntryThreads, CFolder& folder,
             CFile& archive, const std::string& strUserName, CArchiveWriter& writer, CJobRunner& runner,
             CPackReport& report)
      : m_sources(sources),
        m_nLevel(nLevel),
        m_nEntryThreads(nEntryThreads),
        m_folder(folder),
        m_archive(archive),
        m_strUserName(strUserName),
        m_writer(writer),
        m_runner(runner),
        m_report(report),
        m_slots(runner.Window()) {}

  Prepared Prepare(std::size_t nItem) override {
    if (nItem >= m_sources.size()) return kEnd;
    m_runner.SetName(nItem, m_sources[nItem].strPath);
    return kWork;
  }

  void Work(std::size_t nItem) override {
    CEncoded& encoded = Slot(nItem);
    encoded = CEncoded();
    // Only item nItem can see this count equal to it, and the calling thread touches the
    // archive again only in this item's Finish.
    NamingMemory(m_sources[nItem].strShown, "packing it", [&] {
      if (m_nWritten.load() == nItem)
        EncodeInPlace(m_sources[nItem], encoded);
      else
        EncodeStaged(m_sources[nItem], encoded);
    });
  }

  void Finish(std::size_t nItem) override {
    const CSource& source = m_sources[nItem];
    CEncoded& encoded = Slot(nItem);
    if (encoded.pStaged) NamingMemory(source.strShown, "packing it", [&] { CopyStaged(source, encoded); });
    m_nWritten.store(nItem + 1);

    CPackEntry entry;
    entry.strSourcePath = source.strPath;
    entry.strName = source.strName;
    entry.nBytesIn = encoded.nBytesIn;
    entry.dwDataLength = encoded.dwDataLength;
    m_report.entries.push_back(entry);
    m_report.nBytesIn += encoded.nBytesIn;
    encoded = CEncoded();
  }

 private:
  // A source encoded: its data length in the archive, and, when it was staged, its stream
  // file, open until the entry is in the archive.
  struct CEncoded {
    std::unique_ptr<CTempFile> pStaged;
    DWORD dwDataLength = 0;
    ULONGLONG nBytesIn = 0;
  };

  CEncoded& Slot(std::size_t nItem) { return m_slots[nItem % m_slots.size()]; }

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

  // Compresses one source, read in chunks, into a stream created at offset nStart of the
  // target's descriptor, which must end there. Returns the stream's length, once its header
  // is found to describe what was written and nothing else follows it.
  DWORD EncodeInto(const CSource& source, CFile& target, ULONGLONG nStart, CEncoded& encoded) const {
    // Read as a command-line tool reads its operands: a FIFO waits for its writer.
    CFile file;
    CFileException error;
    if (source.hInput >= 0) {
      if (!file.AttachShared(source.hInput, source.strShown.c_str()))
        AfxThrowFileException(CFileException::OsErrorToException(errno), errno, source.strShown.c_str());
    } else if (!KeltoOpenForReading(file, source.strPath.c_str(), &error)) {
      throw error;
    }
    if (file.GetLength64() > kMaxFileSize) ThrowTooLarge(source.strShown);

    std::unique_ptr<CLzssFile> lzss = MakeEncoder(m_nLevel, m_nEntryThreads);
    if (!lzss->OpenRange(target.m_hFile, m_strUserName.c_str(), nStart, CFile::kToEnd,
                         kelto::FlagsOf(kelto::OpenMode::create), &error))
      throw error;
    std::vector<BYTE> chunk = ChunkFor(source.nSize);
    // A short read is the end: one Ctrl-D ends data typed at a terminal.
    for (UINT nGot = static_cast<UINT>(chunk.size()); nGot == chunk.size();) {
      nGot = file.Read(chunk.data(), static_cast<UINT>(chunk.size()));
      if (nGot == 0) break;
      encoded.nBytesIn += nGot;
      // The file may have grown since its length was taken.
      if (encoded.nBytesIn > kMaxFileSize) ThrowTooLarge(source.strShown);
      lzss->Write(chunk.data(), nGot);
      m_runner.TickOrStop(nGot);
    }
    file.Close();
    lzss->Close();
    lzss.reset();

    const ULONGLONG nStreamSize = target.GetLength64() - nStart;
    if (nStreamSize > kMaxFileSize)
      ThrowFor(source.strShown, CFileException::invalidFile,
               "its stream is 4 GiB or larger; archive lengths are 32-bit");
    // The header must describe what was written; anything else would make a damaged entry.
    BYTE header[kStreamHeaderSize] = {};
    CFile written;
    if (!written.Attach(target.m_hFile, m_strUserName.c_str(), nStart, kStreamHeaderSize))
      AfxThrowFileException(CFileException::OsErrorToException(errno), errno, m_strUserName.c_str());
    if (written.Read(header, kStreamHeaderSize) != kStreamHeaderSize ||
        std::memcmp(header, kStreamMagic[TypeIndexOf(Codec::lzss)], kStreamMagicSize) != 0 ||
        LoadLE32(header + 8) != encoded.nBytesIn ||
        LoadLE32(header + 12) + ULONGLONG{kStreamHeaderSize} != nStreamSize)
      ThrowFor(m_strUserName, CFileException::genericException,
               "the stream of " + source.strShown + " does not match the data written");
    return static_cast<DWORD>(nStreamSize);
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

  const std::vector<CSource>& m_sources;
  const int m_nLevel;
  const unsigned m_nEntryThreads;
  CFolder& m_folder;                 // the archive's, where staged streams go
  CFile& m_archive;                  // the archive's temporary file
  const std::string& m_strUserName;  // what errors about the archive and its staged streams name
  CArchiveWriter& m_writer;
  CJobRunner& m_runner;
  CPackReport& m_report;
  std::vector<CEncoded> m_slots;
  std::vector<BYTE> m_copy;
  // Entries complete in the archive: the next one in order may write into it.
  std::atomic<std::size_t> m_nWritten{0};
};

// Writes the whole archive into archive (a new file at offset 0, open for reading and
// writing): the count, the entries, the real count. Staged stream files are made in folder;
// errors about either name strUserName.
void PackInto(CFile& archive, const std::vector<CSource>& sources, CFolder& folder,
              const std::string& strUserName, const CPackJobOptions& options, CPackReport& report) {
  CArchiveWriter writer(archive);
  writer.Begin();
  // An entry in flight holds its source and, ahead of its turn, its staged stream open.
  CJobRunner runner(ThreadCountWithin(options.nThreads, 2), options.progress);
  ULONGLONG nTotal = 0;
  for (const CSource& source : sources) nTotal += source.nSize;
  runner.SetTotals(nTotal, static_cast<DWORD>(sources.size()));
  CPackItems items(sources, options.nLevel, ThreadsPerEntry(options.nThreads, sources.size()), folder,
                   archive, strUserName, writer, runner, report);
  runner.Run(items);
  writer.Finish();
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

}  // namespace
}  // namespace kelto

using kelto::CheckArchiveName;
using kelto::CheckedSources;
using kelto::CheckLevel;
using kelto::CSource;
using kelto::DescriptorName;
using kelto::DotPosition;
using kelto::IsControlByte;
using kelto::kJobChunkSize;
using kelto::PackInto;
using kelto::SharedDescriptorFile;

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
  report = CPackReport();
  report.strArchivePath = strArchive;
  CheckLevel(options.nLevel);
  const std::vector<CSource> checked = CheckedSources(sources, options, report);

  CFolder folder;
  CFileException error;
  if (!folder.Open(KeltoFolderOf(strArchive).c_str(), &error)) throw error;
  const std::string strArchiveName = KeltoNameOf(strArchive);
  CheckArchiveName(folder, strArchiveName, strArchive, options.existing);

  // Written under a temporary name and renamed into place once complete.
  CTempFile temp;
  temp.Create(folder, strArchive, 0666);
  PackInto(temp.File(), checked, folder, strArchive, options, report);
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

void KeltoPackToDescriptor(const std::vector<std::string>& sources, int hOutput,
                           const std::string& strTempFolder, const CPackJobOptions& options,
                           CPackReport* pReport) {
  CPackReport local;
  CPackReport& report = pReport ? *pReport : local;
  report = CPackReport();
  CheckLevel(options.nLevel);
  const std::vector<CSource> checked = CheckedSources(sources, options, report);

  CFolder folder;
  CFileException error;
  if (!folder.Open(strTempFolder.c_str(), &error)) throw error;
  // The archive and its staged streams are written in the staging folder, whose name errors
  // about them carry (it is that folder that is full); errors of the copy name the output.
  const std::string strOutput = DescriptorName(hOutput);
  CTempFile temp;
  temp.Create(folder, strTempFolder);
  PackInto(temp.File(), checked, folder, strTempFolder, options, report);

  std::unique_ptr<CFile> pOutput = SharedDescriptorFile(hOutput, strOutput);
  CFile staged;
  if (!staged.Attach(temp.Descriptor(), strTempFolder.c_str(), 0, report.nBytesOut))
    AfxThrowFileException(CFileException::OsErrorToException(errno), errno, strTempFolder.c_str());
  std::vector<BYTE> chunk(kJobChunkSize);
  KeltoCopyBytes(staged, *pOutput, report.nBytesOut, chunk.data(), static_cast<UINT>(chunk.size()));
  temp.Close(FALSE);
}

void KeltoPackFiles(const std::vector<std::string>& sources, const std::string& strChosenArchive,
                    CPackReport* pReport) {
  KeltoPackArchive(sources, KeltoArchivePathFor(strChosenArchive, KeltoFileExtOf(strChosenArchive)),
                   CPackJobOptions(), pReport);
}
