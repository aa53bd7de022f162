// PackJob.cpp - the pack job: source files in, one .qzr archive out; the naming rules.
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "Archive.h"
#include "JobSupport.h"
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
  AfxThrowFileException(cause, -1, strPath.c_str(), strDescription.c_str());
}

// The stored names of the sources, refused before anything is written when a name could
// not be restored as this file: one that is empty, holds a control byte or a "\" (a Windows
// reader takes it for a folder separator), or is stored twice (the second would replace the
// first on restore).
std::vector<std::string> StoredNames(const std::vector<std::string>& sources, CPackReport& report) {
  std::vector<std::string> names;
  std::map<std::string, std::string> seen;
  for (const std::string& strSource : sources) {
    std::string strName = KeltoStoredNameOf(strSource);
    if (strName.empty()) ThrowFor(strSource, CFileException::badPath, "no file name to store");
    if (strName.find('\\') != std::string::npos)
      ThrowFor(strSource, CFileException::badPath,
               "its name holds \"\\\", which Windows readers take for a folder");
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
    names.push_back(std::move(strName));
  }
  return names;
}

// Compresses one source into a stream file in folder, then copies that file into the
// archive as one entry. The source is read and the stream written in chunks.
void PackOne(const std::string& strSource, const std::string& strName, CFolder& folder,
             CArchiveWriter& writer, std::vector<BYTE>& chunk, CPackReport& report) {
  CFile source;
  CFileException error;
  if (!source.Open(strSource.c_str(), CFile::modeRead, &error)) throw error;
  if (source.GetLength64() > kMaxFileSize)
    ThrowFor(strSource, CFileException::invalidFile, "4 GiB or larger; archive lengths are 32-bit");

  CFile created;
  CTempName stream(folder, folder.CreateUniqueFile(created, kTempPrefix));
  created.Close();
  const std::string strStreamPath = folder.PathOf(stream.Name());

  // The codec's window and tree make the object large: it lives on the heap.
  auto lzss = std::make_unique<CLzssFile>();
  if (!lzss->Open(strStreamPath.c_str(), CFile::modeCreate | CFile::modeWrite, &error)) throw error;
  ULONGLONG nBytesIn = 0;
  for (;;) {
    UINT nGot = source.Read(chunk.data(), static_cast<UINT>(chunk.size()));
    if (nGot == 0) break;
    nBytesIn += nGot;
    // The file may have grown since its length was taken.
    if (nBytesIn > kMaxFileSize)
      ThrowFor(strSource, CFileException::invalidFile, "4 GiB or larger; archive lengths are 32-bit");
    lzss->Write(chunk.data(), nGot);
  }
  source.Close();
  lzss->Close();
  lzss.reset();

  CFile streamFile;
  if (!streamFile.Open(strStreamPath.c_str(), CFile::modeRead, &error)) throw error;
  ULONGLONG nStreamSize = streamFile.GetLength64();
  if (nStreamSize > kMaxFileSize)
    ThrowFor(strSource, CFileException::invalidFile,
             "its stream file is 4 GiB or larger; archive lengths are 32-bit");
  // The header must describe what was written; anything else would make a damaged entry.
  BYTE header[kStreamHeaderSize];
  if (streamFile.Read(header, sizeof header) != sizeof header ||
      std::memcmp(header, kStreamMagic[1], kStreamMagicSize) != 0 || LoadLE32(header + 8) != nBytesIn ||
      LoadLE32(header + 12) + ULONGLONG{kStreamHeaderSize} != nStreamSize)
    ThrowFor(strStreamPath, CFileException::genericException,
             "the stream file does not match the data written");

  const DWORD dwDataLength = static_cast<DWORD>(nStreamSize);
  writer.WriteEntryHead(strName, dwDataLength);
  writer.WriteData(header, sizeof header);
  writer.CopyData(streamFile, dwDataLength - kStreamHeaderSize, chunk.data(),
                  static_cast<UINT>(chunk.size()));
  streamFile.Close();

  CPackEntry entry;
  entry.strSourcePath = strSource;
  entry.strName = strName;
  entry.nBytesIn = nBytesIn;
  entry.dwDataLength = dwDataLength;
  report.entries.push_back(entry);
  report.nBytesIn += nBytesIn;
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

void KeltoPackFiles(const std::vector<std::string>& sources, const std::string& strChosenArchive,
                    CPackReport* pReport) {
  CPackReport local;
  CPackReport& report = pReport ? *pReport : local;
  report = CPackReport();
  report.strArchivePath = KeltoArchivePathFor(strChosenArchive, KeltoFileExtOf(strChosenArchive));
  const std::string& strArchive = report.strArchivePath;
  std::vector<std::string> names = StoredNames(sources, report);

  CFolder folder;
  CFileException error;
  if (!folder.Open(KeltoFolderOf(strArchive).c_str(), &error)) throw error;
  const std::string strArchiveName = KeltoNameOf(strArchive);
  if (folder.TypeOf(strArchiveName) == CFolder::entryFolder)
    ThrowFor(strArchive, CFileException::accessDenied, "a folder stands at the archive's name");

  // Written under a temporary name and renamed into place once complete.
  CFile archive;
  CTempName temp(folder, folder.CreateUniqueFile(archive, kTempPrefix, 0666));
  std::vector<BYTE> chunk(kJobChunkSize);
  CArchiveWriter writer(archive);
  writer.Begin();
  for (std::size_t i = 0; i < sources.size(); ++i)
    PackOne(sources[i], names[i], folder, writer, chunk, report);
  writer.Finish();
  archive.Close();
  folder.Rename(temp.Name(), strArchiveName);
  temp.Release();

  report.nEntries = static_cast<DWORD>(writer.GetEntryCount());
  report.nBytesOut = writer.GetSize();
}
