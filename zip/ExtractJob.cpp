// ExtractJob.cpp - the extract job: one .qzr archive in, its files restored into a folder.
#include <cstring>
#include <memory>
#include <vector>

#include "Archive.h"
#include "JobSupport.h"
#include "KeltoZip.h"

using namespace kelto;

namespace {

// Why an entry's name cannot be a file of the destination folder; empty when it can. A
// name is one path component, as the writer stores it; it is refused, never repaired.
std::string CheckName(const CArchiveEntry& entry, ULONGLONG nNameMax) {
  if (!entry.bNameHeld || entry.dwNameLength > nNameMax)
    return "its name of " + std::to_string(entry.dwNameLength) + " bytes is too long for the file system";
  const std::string& strName = entry.strName;
  if (strName.empty()) return "its name is empty";
  if (strName == "." || strName == "..") return "its name is \"" + strName + "\"";
  if (strName.find('/') != std::string::npos) return "its name holds \"/\"";
  if (strName.find('\0') != std::string::npos) return "its name holds a NUL byte";
  for (char ch : strName)
    if (IsControlByte(ch)) return "its name holds a control byte";
  return std::string();
}

// What the entries of one job share: the chunk buffer and one temporary stream file,
// rewritten in place for every entry, so that its pages are reused rather than made and
// freed entry by entry. The file is made when the first entry needs it and removed with
// this object.
class CEntryScratch {
 public:
  explicit CEntryScratch(CFolder& folder) : m_folder(folder), m_chunk(kJobChunkSize) {}

  // Fills the stream file with the header and the rest of the entry's data; returns its path.
  std::string WriteStream(CArchiveReader& reader, const BYTE* pHeader, DWORD dwDataLength) {
    if (!m_pStreamName)
      m_pStreamName = std::make_unique<CTempName>(m_folder, m_folder.CreateUniqueFile(m_stream, kTempPrefix));
    m_stream.Seek64(0, CFile::begin);
    m_stream.Write(pHeader, kStreamHeaderSize);
    reader.CopyData(m_stream, m_chunk.data(), static_cast<UINT>(m_chunk.size()));
    KeltoSetLength(m_stream, dwDataLength);
    return m_folder.PathOf(m_pStreamName->Name());
  }
  std::vector<BYTE>& Chunk() { return m_chunk; }

 private:
  CFolder& m_folder;
  std::vector<BYTE> m_chunk;
  CFile m_stream;
  std::unique_ptr<CTempName> m_pStreamName;
};

// Restores the entry whose head was just read: its stream bytes go to a temporary stream
// file, which is decoded into a temporary output file; that one takes the entry's name
// only when the stream decoded whole. Returns why the entry is refused, empty when it was
// restored. Failing file operations throw; the temporary files go in either case.
std::string RestoreEntry(CArchiveReader& reader, const CArchiveEntry& entry, CFolder& folder,
                         CEntryScratch& scratch, ULONGLONG* pnBytesOut) {
  if (folder.TypeOf(entry.strName) == CFolder::entryFolder)
    return "a folder of that name is in the destination";

  // The stream header is checked before anything is written for the entry.
  const DWORD dwDataLength = entry.dwDataLength;
  if (dwDataLength < kStreamHeaderSize)
    return "its data of " + std::to_string(dwDataLength) + " bytes is too short for a stream header";
  BYTE header[kStreamHeaderSize];
  reader.ReadData(header, sizeof header);
  if (std::memcmp(header, kStreamMagic[1], kStreamMagicSize) != 0) return "it holds no LZSS stream";
  const DWORD dwLength = LoadLE32(header + 8);
  const DWORD dwCompressed = LoadLE32(header + 12);
  if (ULONGLONG{dwCompressed} + kStreamHeaderSize != dwDataLength)
    return "its data length " + std::to_string(dwDataLength) +
           " disagrees with its stream's compressed length " + std::to_string(dwCompressed);
  // LZSS gives at most 17 bytes per 17-bit item: 8 bytes per payload byte.
  if (ULONGLONG{dwLength} > 8 * ULONGLONG{dwCompressed})
    return "its stream claims " + std::to_string(dwLength) + " bytes, more than its payload can hold";

  const std::string strStreamPath = scratch.WriteStream(reader, header, dwDataLength);
  std::vector<BYTE>& chunk = scratch.Chunk();
  auto lzss = std::make_unique<CLzssFile>();
  CFileException error;
  if (!lzss->Open(strStreamPath.c_str(), CFile::modeRead, &error)) throw error;
  CFile output;
  CTempName outputName(folder, folder.CreateUniqueFile(output, kTempPrefix, 0666));
  ULONGLONG nLeft = lzss->GetLength();
  while (nLeft != 0) {
    UINT nAsk = nLeft < chunk.size() ? static_cast<UINT>(nLeft) : static_cast<UINT>(chunk.size());
    UINT nGot = lzss->Read(chunk.data(), nAsk);
    if (lzss->IsDamaged()) break;
    output.Write(chunk.data(), nGot);
    nLeft -= nGot;
    if (nGot < nAsk) break;
  }
  std::string strReason;
  if (nLeft != 0 || lzss->IsDamaged()) {
    strReason = "its stream is damaged or cut short: it gave " + std::to_string(dwLength - nLeft) + " of " +
                std::to_string(dwLength) + " bytes";
  } else {
    // The end code must follow the last byte: more data means the header's length is wrong.
    BYTE extra;
    if (lzss->Read(&extra, 1) != 0 || lzss->IsDamaged())
      strReason = "its stream has no end code after its data";
  }
  lzss->Close();
  lzss.reset();
  output.Close();
  if (!strReason.empty()) return strReason;

  // renameat replaces a file or a symlink standing at the name, never what a link names.
  folder.Rename(outputName.Name(), entry.strName);
  outputName.Release();
  *pnBytesOut += dwLength;
  return std::string();
}

std::string EntryLabel(LONG nIndex, const CArchiveEntry& entry) {
  std::string strLabel = "entry " + std::to_string(nIndex + 1);
  if (entry.bNameHeld) strLabel += " \"" + PrintableName(entry.strName) + "\"";
  return strLabel;
}

}  // namespace

void KeltoExtractArchive(const std::string& strArchive, const std::string& strFolder,
                         CExtractReport* pReport) {
  CExtractReport local;
  CExtractReport& report = pReport ? *pReport : local;
  report = CExtractReport();

  CFile archive;
  CFileException error;
  if (!archive.Open(strArchive.c_str(), CFile::modeRead, &error)) throw error;
  CArchiveReader reader(archive);
  LONG nCount = 0;
  if (!reader.ReadCount(&nCount))
    AfxThrowFileException(CFileException::invalidFile, -1, strArchive.c_str(),
                          "not an archive: too short to hold an entry count");
  report.nEntryCount = nCount;

  CFolder folder;
  if (!folder.Open(strFolder.c_str(), &error)) throw error;
  const ULONGLONG nNameMax = folder.GetNameMax();
  CEntryScratch scratch(folder);

  LONG nIndex = 0;
  for (; nIndex < nCount; ++nIndex) {
    CArchiveEntry entry;
    std::string strDamage;
    if (!reader.ReadEntryHead(&entry, &strDamage)) {
      report.strDamage = EntryLabel(nIndex, entry) + " of " + std::to_string(nCount) + ": " + strDamage;
      break;
    }
    std::string strReason = CheckName(entry, nNameMax);
    if (strReason.empty()) strReason = RestoreEntry(reader, entry, folder, scratch, &report.nBytesOut);
    if (strReason.empty())
      report.restored.push_back(entry.strName);
    else
      report.refused.push_back(EntryLabel(nIndex, entry) + ": " + strReason);
  }
  reader.SkipData();

  if (nCount <= 0) {
    std::string strWarning = "the archive records no entries";
    if (reader.GetBytesAfterEntry() != 0)
      strWarning += ", yet " + std::to_string(reader.GetBytesAfterEntry()) +
                    " bytes follow its count (a pack that stopped early leaves such a file)";
    report.warnings.push_back(strWarning);
  } else if (report.strDamage.empty() && reader.GetBytesAfterEntry() != 0) {
    report.warnings.push_back(std::to_string(reader.GetBytesAfterEntry()) +
                              " bytes after the last entry are ignored");
  }
  archive.Close();

  if (!report.IsDamaged()) return;
  // One line that names every entry not restored.
  std::vector<std::string> parts = report.refused;
  std::size_t nMissing = report.refused.size();
  if (!report.strDamage.empty()) {
    nMissing += static_cast<std::size_t>(nCount - nIndex);
    parts.push_back("the archive is damaged at " + report.strDamage);
    if (nCount - nIndex > 1)
      parts.push_back("entries " + std::to_string(nIndex + 1) + " to " + std::to_string(nCount) +
                      " are missing");
  }
  std::string strMessage =
      std::to_string(nMissing) + " of " + std::to_string(nCount) + " entries not restored: ";
  for (std::size_t i = 0; i < parts.size(); ++i) strMessage += (i ? "; " : "") + parts[i];
  AfxThrowFileException(CFileException::invalidFile, -1, strArchive.c_str(), strMessage.c_str());
}
