// PackJob.cpp - the pack job: source files in, one .qzr archive out; the naming rules.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "Archive.h"
#include "JobSupport.h"
#include "JobThreads.h"
#include "KeltoZip.h"

using namespace kelto;

namespace {

// Bytes from the first dot of the path's final component to the end, the dot included; 0
// when the final component has no dot.
std::string::size_type DotPosition(const std::string& strPath) {
  std::string::size_type nStart = strPath.rfind('/');
  nStart = nStart == std::string::npos ? 0 : nStart + 1;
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
  ULONGLONG nSize = 0;  // when the job began
};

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
    const std::string strLocal = KeltoStoredNameOf(strSource);
    std::string strName = options.storedNames.empty() ? strLocal : options.storedNames[i];
    if (strName.empty()) ThrowFor(strSource, CFileException::badPath, "no file name to store");
    if (strLocal.find('\\') != std::string::npos)
      ThrowFor(strSource, CFileException::badPath,
               "its name holds \"\\\", which Windows readers take for a folder");
    if (strName == "." || strName == ".." || strName.find('/') != std::string::npos)
      ThrowFor(strSource, CFileException::badPath, "its stored name \"" + strName + "\" is no file name");
    for (char ch : strName)
      if (IsControlByte(ch)) ThrowFor(strSource, CFileException::badPath, "its name holds a control byte");
    auto [it, bNew] = seen.emplace(strName, strSource);
    if (!bNew)
      ThrowFor(strSource, CFileException::badPath,
               "its stored name \"" + strName + "\" is also that of " + it->second +
                   "; one would replace the other");
    if (strName.size() > kOldReaderNameLimit)
      report.warnings.push_back(strSource + ": its stored name is " + std::to_string(strName.size()) +
                                " bytes long; readers that hold names in " +
                                std::to_string(kOldReaderNameLimit) + " bytes cannot restore it");
    checked.push_back({strSource, std::move(strName), 0});
  }

  std::vector<std::string> folders;
  for (const CSource& source : checked) {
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
    CFile file;
    CFileException error;
    if (!file.Open(source.strPath.c_str(), CFile::modeRead, &error)) throw error;
    source.nSize = file.GetLength64();
    if (source.nSize > kMaxFileSize) ThrowTooLarge(source.strPath);
    file.Close();
  }
  return checked;
}

// The encoder for a level: the described one (0), fast (1) or best (9), the last two coding
// one entry's segments on nThreads threads (the bytes do not depend on that count).
std::unique_ptr<CLzssFile> MakeEncoder(int nLevel, unsigned nThreads) {
  if (nLevel != CLzssFile::levelDescribed && nLevel != CLzssFile::levelFast && nLevel != CLzssFile::levelBest)
    ThrowFor("", CFileException::genericException, "no encoder level " + std::to_string(nLevel));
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

// The entries of one pack: each source is encoded (Work, on any thread) into a stream file
// of its own in the staging folder, which is then copied into the archive in order (Finish).
class CPackItems : public CJobItems {
 public:
  CPackItems(const std::vector<CSource>& sources, int nLevel, unsigned nEntryThreads, CFolder& staging,
             const std::string& strUserName, CArchiveWriter& writer, CJobRunner& runner, CPackReport& report)
      : m_sources(sources),
        m_nLevel(nLevel),
        m_nEntryThreads(nEntryThreads),
        m_staging(staging),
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
  void Work(std::size_t nItem) override { m_slots[nItem % m_slots.size()] = Encode(m_sources[nItem]); }
  void Finish(std::size_t nItem) override { WriteEntry(m_sources[nItem], m_slots[nItem % m_slots.size()]); }

 private:
  // A source encoded: its stream file, and what its header says.
  struct CEncoded {
    std::unique_ptr<CTempName> stream;
    BYTE header[kStreamHeaderSize] = {};
    DWORD dwDataLength = 0;
    ULONGLONG nBytesIn = 0;
  };

  // Compresses one source into a stream file in the staging folder, the source read and the
  // stream written in chunks.
  CEncoded Encode(const CSource& source) const {
    CFile file;
    CFileException error;
    if (!file.Open(source.strPath.c_str(), CFile::modeRead, &error)) throw error;
    if (file.GetLength64() > kMaxFileSize) ThrowTooLarge(source.strPath);

    CEncoded encoded;
    CFile created;
    auto stream = std::make_unique<CTempName>(m_staging, NamingUserFile(m_strUserName, [&] {
                                                return m_staging.CreateUniqueFile(created, kTempPrefix);
                                              }));
    const std::string strStreamPath = m_staging.PathOf(stream->Name());
    NamingUserFile(m_strUserName, [&] {
      created.Close();
      std::unique_ptr<CLzssFile> lzss = MakeEncoder(m_nLevel, m_nEntryThreads);
      if (!lzss->Open(strStreamPath.c_str(), CFile::modeCreate | CFile::modeWrite, &error)) throw error;
      std::vector<BYTE> chunk = ChunkFor(source.nSize);
      for (;;) {
        const UINT nGot = file.Read(chunk.data(), static_cast<UINT>(chunk.size()));
        if (nGot == 0) break;
        encoded.nBytesIn += nGot;
        // The file may have grown since its length was taken.
        if (encoded.nBytesIn > kMaxFileSize) ThrowTooLarge(source.strPath);
        lzss->Write(chunk.data(), nGot);
        m_runner.TickOrStop(nGot);
      }
      file.Close();
      lzss->Close();
      lzss.reset();

      CFile streamFile;
      if (!streamFile.Open(strStreamPath.c_str(), CFile::modeRead, &error)) throw error;
      const ULONGLONG nStreamSize = streamFile.GetLength64();
      if (nStreamSize > kMaxFileSize)
        ThrowFor(source.strPath, CFileException::invalidFile,
                 "its stream file is 4 GiB or larger; archive lengths are 32-bit");
      // The header must describe what was written; anything else would make a damaged entry.
      if (streamFile.Read(encoded.header, kStreamHeaderSize) != kStreamHeaderSize ||
          std::memcmp(encoded.header, kStreamMagic[1], kStreamMagicSize) != 0 ||
          LoadLE32(encoded.header + 8) != encoded.nBytesIn ||
          LoadLE32(encoded.header + 12) + ULONGLONG{kStreamHeaderSize} != nStreamSize)
        ThrowFor(m_strUserName, CFileException::genericException,
                 "the stream file of " + source.strPath + " does not match the data written");
      encoded.dwDataLength = static_cast<DWORD>(nStreamSize);
    });
    encoded.stream = std::move(stream);
    return encoded;
  }

  // Writes the entry of an encoded source into the archive, and removes its stream file.
  void WriteEntry(const CSource& source, CEncoded& encoded) {
    NamingUserFile(m_strUserName, [&] {
      m_writer.WriteEntryHead(source.strName, encoded.dwDataLength);
      m_writer.WriteData(encoded.header, kStreamHeaderSize);
      CFile streamFile;
      CFileException error;
      if (!streamFile.Open(m_staging.PathOf(encoded.stream->Name()).c_str(), CFile::modeRead, &error))
        throw error;
      streamFile.Seek(kStreamHeaderSize, CFile::begin);
      if (m_copy.empty()) m_copy.resize(kJobChunkSize);
      for (DWORD dwLeft = encoded.dwDataLength - kStreamHeaderSize; dwLeft != 0;) {
        const UINT nTake = dwLeft < m_copy.size() ? dwLeft : static_cast<UINT>(m_copy.size());
        if (streamFile.Read(m_copy.data(), nTake) != nTake)
          AfxThrowFileException(CFileException::endOfFile, -1, streamFile.GetFilePath().c_str());
        m_writer.WriteData(m_copy.data(), nTake);
        dwLeft -= nTake;
        m_runner.TickOrStop(0);
      }
    });
    encoded.stream.reset();

    CPackEntry entry;
    entry.strSourcePath = source.strPath;
    entry.strName = source.strName;
    entry.nBytesIn = encoded.nBytesIn;
    entry.dwDataLength = encoded.dwDataLength;
    m_report.entries.push_back(entry);
    m_report.nBytesIn += encoded.nBytesIn;
  }

  const std::vector<CSource>& m_sources;
  const int m_nLevel;
  const unsigned m_nEntryThreads;
  CFolder& m_staging;
  const std::string& m_strUserName;  // what errors about the archive and its staging name
  CArchiveWriter& m_writer;
  CJobRunner& m_runner;
  CPackReport& m_report;
  std::vector<CEncoded> m_slots;
  std::vector<BYTE> m_copy;
};

// Writes the whole archive into archive (a new file at offset 0): the count, the entries,
// the real count. Stream files are made in staging; errors about either name strUserName.
void PackInto(CFile& archive, const std::vector<CSource>& sources, CFolder& staging,
              const std::string& strUserName, const CPackJobOptions& options, CPackReport& report) {
  CArchiveWriter writer(archive);
  NamingUserFile(strUserName, [&] { writer.Begin(); });
  CJobRunner runner(options.nThreads, options.progress);
  ULONGLONG nTotal = 0;
  for (const CSource& source : sources) nTotal += source.nSize;
  runner.SetTotals(nTotal, static_cast<DWORD>(sources.size()));
  CPackItems items(sources, options.nLevel, ThreadsPerEntry(options.nThreads, sources.size()), staging,
                   strUserName, writer, runner, report);
  runner.Run(items);
  NamingUserFile(strUserName, [&] { writer.Finish(); });
  report.nEntries = static_cast<DWORD>(writer.GetEntryCount());
  report.nBytesOut = writer.GetSize();
}

// What stands at the archive's name may not be replaced: a folder never, a file only under
// keltoReplace.
void CheckArchiveName(CFolder& folder, const std::string& strName, const std::string& strArchive,
                      KeltoExisting existing) {
  const CFolder::EntryType type = folder.TypeOf(strName);
  if (type == CFolder::entryFolder)
    ThrowFor(strArchive, CFileException::accessDenied, "a folder stands at the archive's name");
  if (type != CFolder::entryNone && existing != keltoReplace)
    AfxThrowFileException(CFileException::accessDenied, EEXIST, strArchive.c_str(), "exists");
}

}  // namespace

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

void KeltoPackArchive(const std::vector<std::string>& sources, const std::string& strArchive,
                      const CPackJobOptions& options, CPackReport* pReport) {
  CPackReport local;
  CPackReport& report = pReport ? *pReport : local;
  report = CPackReport();
  report.strArchivePath = strArchive;
  MakeEncoder(options.nLevel, 1);
  const std::vector<CSource> checked = CheckedSources(sources, options, report);

  CFolder folder;
  CFileException error;
  if (!folder.Open(KeltoFolderOf(strArchive).c_str(), &error)) throw error;
  const std::string strArchiveName = KeltoNameOf(strArchive);
  CheckArchiveName(folder, strArchiveName, strArchive, options.existing);

  // Written under a temporary name and renamed into place once complete.
  CFile archive;
  CTempName temp(folder, NamingUserFile(strArchive,
                                        [&] { return folder.CreateUniqueFile(archive, kTempPrefix, 0666); }));
  PackInto(archive, checked, folder, strArchive, options, report);
  NamingUserFile(strArchive, [&] {
    SyncBeforeRename(archive, options.bDurable);
    archive.Close();
  });
  // Something may have come to the name while the archive was written.
  CheckArchiveName(folder, strArchiveName, strArchive, options.existing);
  folder.Rename(temp.Name(), strArchiveName);
  temp.Release();
  SyncFolder(folder, options.bDurable);
}

void KeltoPackToDescriptor(const std::vector<std::string>& sources, int hOutput,
                           const std::string& strTempFolder, const CPackJobOptions& options,
                           CPackReport* pReport) {
  CPackReport local;
  CPackReport& report = pReport ? *pReport : local;
  report = CPackReport();
  MakeEncoder(options.nLevel, 1);
  const std::vector<CSource> checked = CheckedSources(sources, options, report);

  CFolder folder;
  CFileException error;
  if (!folder.Open(strTempFolder.c_str(), &error)) throw error;
  CFile archive;
  CTempName temp(
      folder, NamingUserFile(strTempFolder, [&] { return folder.CreateUniqueFile(archive, kTempPrefix); }));
  PackInto(archive, checked, folder, strTempFolder, options, report);

  CDescriptorFile output(hOutput, hOutput == 1 ? "standard output" : "descriptor " + std::to_string(hOutput));
  NamingUserFile(strTempFolder, [&] {
    archive.Close();
    CFile staged;
    if (!staged.Open(folder.PathOf(temp.Name()).c_str(), CFile::modeRead, &error)) throw error;
    std::vector<BYTE> chunk(kJobChunkSize);
    KeltoCopyBytes(staged, output, report.nBytesOut, chunk.data(), static_cast<UINT>(chunk.size()));
  });
}

void KeltoPackFiles(const std::vector<std::string>& sources, const std::string& strChosenArchive,
                    CPackReport* pReport) {
  KeltoPackArchive(sources, KeltoArchivePathFor(strChosenArchive, KeltoFileExtOf(strChosenArchive)),
                   CPackJobOptions(), pReport);
}
