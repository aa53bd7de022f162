// ListJob.cpp - the list job, and opening an archive source for every reading job.
#include <cerrno>

#include "Archive.h"
#include "JobSupport.h"
#include "KeltoZip.h"

namespace kelto {

// Lists an archive's entries, and opens the path or descriptor that an archive is read from. The
// listing opens its source, walks the entries while copying each into a plain record, then takes
// the damage found and the archive's folders into the report. Damage is thrown only after entries
// and report are with the caller, who can catch it and still use what was read.
std::unique_ptr<CFile> SharedDescriptorFile(int hFile, const std::string& strName) {
  auto pFile = std::make_unique<CFile>();
  if (!pFile->AttachShared(hFile, strName.c_str()))
    AfxThrowFileException(CFileException::OsErrorToException(errno), errno, strName.c_str());
  return pFile;
}

std::string ArchiveSourceName(const CArchiveSource& source) {
  if (source.hFile < 0) return source.strPath;
  // "-" means standard input only beside a descriptor; with hFile below 0 it is returned as it
  // stands and opened as a path.
  return source.strPath == "-"     ? kStandardInput
         : source.strPath.empty() ? DescriptorName(source.hFile)
                                  : source.strPath;
}

COpenedSource OpenArchiveSource(const CArchiveSource& source) {
  COpenedSource opened;
  opened.strName = ArchiveSourceName(source);
  if (source.hFile >= 0) {
    opened.pFile = SharedDescriptorFile(source.hFile, opened.strName);
  } else {
    opened.pFile = std::make_unique<CFile>();
    CFileException error;
    if (!opened.pFile->Open(source.strPath.c_str(), CFile::modeRead, &error)) throw error;
  }
  // A pipe or a terminal is read strictly forward.
  opened.bSeekable = opened.pFile->IsSeekable() != FALSE;
  return opened;
}

void ApplyDamage(const CArchiveDamage& damage, CExtractReport& report) {
  report.strDamage = damage.strDamage;
  // An empty description means no damage, and the offset is then -1 whatever nOffset holds.
  report.nDamageOffset = damage.strDamage.empty() ? -1 : damage.nOffset;
  report.bNotArchive = damage.bNotArchive;
  if (!damage.strWarning.empty()) report.warnings.push_back(damage.strWarning);
}

CEntryInfo InfoOf(const CWalkEntry& entry) {
  CEntryInfo info;
  info.strName = entry.head.strName;
  info.nOffset = entry.head.nOffset;
  info.dwDataLength = entry.head.dwDataLength;
  info.bHeader = entry.bLzss;
  info.dwLength = entry.dwLength;
  info.dwCompressed = entry.dwCompressed;
  const ExtensionState state = entry.tail.state;
  // In other states the path, time and mode keep their defaults.
  if (state == ExtensionState::kWhole || state == ExtensionState::kLaterVersion) {
    info.bTail = true;
    info.strPath = entry.tail.tail.strPath;
    info.llModified = entry.tail.tail.llModified;
    info.dwMode = entry.tail.tail.dwMode;
  }
  return info;
}

}  // namespace kelto

void KeltoListArchive(const CArchiveSource& source, std::vector<CEntryInfo>* pEntries,
                      CExtractReport* pReport) {
  CExtractReport local;
  CExtractReport& report = pReport ? *pReport : local;
  report = CExtractReport();
  std::vector<CEntryInfo> entries;
  kelto::COpenedSource opened;
  try {
    // The name is worked out from source again, since memory may run out before opened is filled.
    kelto::NamingJobMemory([&source] { return kelto::ArchiveSourceName(source); }, "reading it", [&] {
      opened = kelto::OpenArchiveSource(source);
      kelto::CArchiveReader reader(*opened.pFile, opened.bSeekable);
      kelto::CArchiveWalk walk(reader);
      walk.ReadTails(true);
      if (walk.Begin()) {
        report.nEntryCount = walk.GetCount();
        for (kelto::CWalkEntry entry; walk.Next(&entry);) entries.push_back(kelto::InfoOf(entry));
      }
      // Asked once the loop has ended, so damage met at a later entry counts too; a failed Begin
      // also comes here.
      kelto::ApplyDamage(walk.Damage(), report);
      const kelto::ExtensionState state = walk.Record().state;
      if (state == kelto::ExtensionState::kWhole || state == kelto::ExtensionState::kLaterVersion)
        report.folders = walk.Record().record.folders;
    });
  } catch (...) {
    report.bStopped = true;
    // Entries gathered before the failure replace what the caller's vector held, then the same
    // exception goes on.
    if (pEntries) *pEntries = std::move(entries);
    throw;
  }
  if (pEntries) *pEntries = std::move(entries);
  // Tested before plain damage, because strDamage may be set here too. Both throws stand outside
  // the try, so they leave bStopped alone.
  if (report.bNotArchive)
    AfxThrowFileException(CFileException::invalidFile, -1, opened.strName.c_str(),
                          ("not a .qzr archive: " + report.strDamage).c_str());
  if (!report.strDamage.empty())
    AfxThrowFileException(CFileException::invalidFile, -1, opened.strName.c_str(),
                          ("the archive is damaged at " + report.strDamage).c_str());
}
