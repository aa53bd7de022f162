// ExtractJob.cpp - the extract job: one .qzr archive in, its files restored into a folder
// (or only tested, or written to a descriptor). The entries' own steps are in
// ExtractItems.cpp.
#include <algorithm>
#include <memory>
#include <set>
#include <vector>

#include "Archive.h"
#include "ExtractItems.h"
#include "ExtractPlaces.h"
#include "JobSupport.h"
#include "KeltoZip.h"
#include "kelto/platform/TreeWalk.h"

namespace kelto {
namespace {

// What the summary needs besides the report.
struct CRunResult {
  std::string strName;      // the archive as errors call it
  std::size_t nTaken = 0;   // entries selected and dealt with
  LONG nDamagedEntry = -1;  // the first entry lost to structural damage
  LONG nBeyondCount = 0;    // salvaged: entries found past the count
};

// What the walk found wrong with the archive's structure, once it has ended.
void NoteDamage(const CArchiveWalk& walk, CExtractReport& report, CRunResult& result) {
  ApplyDamage(walk.Damage(), report);
  result.nDamagedEntry = walk.Damage().nEntry;
  result.nBeyondCount = walk.Damage().nBeyondCount;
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
void ScanWhole(CArchiveWalk& walk, const CExtractJobOptions& options, CScan& scan, std::set<std::string>& matched,
               CExtractReport& report, CRunResult& result) {
  for (CWalkEntry entry; walk.Next(&entry);) scan.entries.push_back(std::move(entry));
  NoteDamage(walk, report, result);
  if (report.bNotArchive) return;
  for (std::size_t i = 0; i < scan.entries.size(); ++i) {
    if (!MatchMembers(options, scan.entries[i], &matched)) continue;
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

// Every member that no entry or folder matched, once.
void NoteMissing(const CExtractJobOptions& options, const std::set<std::string>& matched,
                 CExtractReport& report) {
  for (const std::string& strMember : options.members)
    if (!matched.count(strMember) &&
        std::find(report.missing.begin(), report.missing.end(), strMember) == report.missing.end())
      report.missing.push_back(strMember);
}

// Whether the members take a folder of the record: it, or a folder above it, is one.
bool FolderSelected(const CExtractJobOptions& options, const std::string& strPath, std::set<std::string>& matched) {
  if (options.members.empty()) return true;
  bool bTaken = false;
  for (const std::string& strMember : options.members) {
    if (strPath == strMember || (strPath.size() > strMember.size() && strPath[strMember.size()] == '/' &&
                                 strPath.compare(0, strMember.size(), strMember) == 0)) {
      matched.insert(strMember);
      bTaken = true;
    }
  }
  return bTaken;
}

// One folder of the folder record: its local path checked, and made when the job restores.
void TakeFolder(CExtractContext& c, const std::string& strPath, ULONGLONG nOffset) {
  CExtractReport& report = c.report;
  const std::string strLabel = "folder \"" + PrintableName(strPath) + "\" of the folder record";
  std::string strLocal, strWhy;
  bool bConverted = true;
  if (!LocalPathOf(strPath, c.options.mapName, c.nNameMax, &strLocal, &strWhy, &bConverted)) {
    (bConverted ? report.refused : report.unconverted)
        .push_back(strLabel + ": " + strWhy + (bConverted ? " (offset " + std::to_string(nOffset) + ")" : ""));
    return;
  }
  if (c.pDest) {
    CDestination::Blocked blocked = CDestination::kNotBlocked;
    if (!c.pDest->FolderAt(strLocal, true, &blocked, &strWhy)) {
      if (blocked == CDestination::kThroughLink)
        report.refused.push_back(strLabel + ": its path leads through " + strWhy + " (offset " +
                                 std::to_string(nOffset) + ")");
      else
        report.existing.push_back(strLabel + ": " + KeltoPathIn(c.strFolder, strLocal) + " cannot be made: " + strWhy);
      return;
    }
  }
  report.folders.push_back(strLocal);
}

// The folders of the folder record, made last (a -c job has none to make).
void TakeFolders(CExtractContext& c) {
  const CRecordRead& record = c.walk.Record();
  if (c.pOutput || (record.state != ExtensionState::kWhole && record.state != ExtensionState::kLaterVersion)) return;
  for (const std::string& strPath : record.record.folders)
    if (FolderSelected(c.options, strPath, c.matched)) TakeFolder(c, strPath, c.walk.RecordOffset());
}

// Restores, tests or writes the entries the walk hands out, and the record's folders.
void TakeEntries(const CArchiveSource& source, const std::string& strFolder, CExtractContext& context,
                 CScan& scan, CRunResult& result) {
  const CExtractJobOptions& options = context.options;
  // Only restored files are made, in the destination: the streams are read in place.
  const bool bRestore = !options.bTestOnly && options.hOutput < 0;
  CFolder dest;
  context.nNameMax = OpenDestination(source, strFolder, bRestore, dest);
  // Folders kept open for the entries after: one per batch of entries in flight, as the
  // descriptors allow, a few at the least.
  constexpr unsigned kFoldersKept = 64;
  CDestination destination(dest, std::max(8u, std::min(kFoldersKept, KeltoFreeDescriptors(8 * kFoldersKept) / 8)));
  if (bRestore) context.pDest = &destination;
  std::unique_ptr<CFile> pOutput;
  if (!options.bTestOnly && options.hOutput >= 0)
    pOutput = SharedDescriptorFile(options.hOutput, DescriptorName(options.hOutput));
  context.pOutput = pOutput.get();
  // Read forward, each entry's data is copied aside before it is decoded (in the temporary
  // folder, as a packed archive for standard output is), so that its tail is read before
  // its file is made and its stream read without the tail.
  CTempFile staging;
  if (!context.bSeekable) {
    staging.Create(std::string(), context.strArchive);
    context.pStaging = &staging;
  }
  context.pScanned = &scan.entries;
  context.selected = std::move(scan.selected);
  context.strFolder = strFolder;
  ExtractEntries(context, scan.nBytesTotal);
  if (!context.bSeekable) NoteDamage(context.walk, context.report, result);
  TakeFolders(context);
  NoteMissing(options, context.matched, context.report);
  // The last renames and the folders made, on the disk: one flush of the destination's file
  // system stands for a flush of every folder that an entry went into.
  if (bRestore && options.bDurable) dest.SyncFileSystem();
}

// The whole job but its closing summary; throws only on a failing operation or a cancel.
void RunExtract(const CArchiveSource& source, const std::string& strFolder, const CExtractJobOptions& options,
                CExtractReport& report, CRunResult& result) {
  COpenedSource opened = OpenArchiveSource(source);
  result.strName = opened.strName;
  CArchiveReader reader(*opened.pFile, opened.bSeekable);
  CArchiveWalk walk(reader);
  // An archive that can seek is walked whole first, tails and all; one read forward has each
  // entry's tail read from its staged copy.
  walk.ReadTails(opened.bSeekable);
  walk.Salvage(options.bSalvage);
  if (!walk.Begin()) {
    ApplyDamage(walk.Damage(), report);
    return;
  }
  report.nEntryCount = walk.GetCount();
  CExtractContext context(options, report, walk);
  context.bSeekable = opened.bSeekable;
  context.hArchive = opened.pFile->m_hFile;
  context.nBase = reader.GetBase();
  context.strArchive = opened.strName;
  CScan scan;
  if (opened.bSeekable) {
    ScanWhole(walk, options, scan, context.matched, report, result);
    if (report.bNotArchive) return;
  }
  TakeEntries(source, strFolder, context, scan, result);
  result.nTaken = report.restored.size() + report.refused.size() + report.existing.size() +
                  report.kept.size() + report.unconverted.size() + report.salvaged.size();
}

// Raises the error that names everything not done, when anything was not.
void ThrowIfIncomplete(const CExtractReport& report, const std::string& strArchive,
                       const CExtractJobOptions& options, const CRunResult& result) {
  if (report.bNotArchive)
    AfxThrowFileException(CFileException::invalidFile, -1, strArchive.c_str(),
                          ("not a .qzr archive: " + report.strDamage).c_str());
  std::vector<std::string> parts = report.refused;
  parts.insert(parts.end(), report.existing.begin(), report.existing.end());
  parts.insert(parts.end(), report.unconverted.begin(), report.unconverted.end());
  std::size_t nNotDone = parts.size() + report.salvaged.size();
  for (const std::string& strLocal : report.salvaged)
    parts.push_back("\"" + PrintableName(strLocal) + "\": " + (options.bTestOnly ? "decoded" : "restored") +
                    " in part");
  for (const std::string& strMember : report.missing)
    parts.push_back("\"" + PrintableName(strMember) + "\": not in the archive");
  // Entries lost to the damage: the damaged one and every one after it.
  const LONG nCount = std::max<LONG>(report.nEntryCount, 0);
  std::size_t nTotal =
      options.members.empty() ? static_cast<std::size_t>(nCount + result.nBeyondCount) : result.nTaken;
  const LONG nDamagedEntry = result.nDamagedEntry;
  if (!report.strDamage.empty()) {
    parts.push_back("the archive is damaged at " + report.strDamage);
    if (options.members.empty() && nDamagedEntry >= 0 && nDamagedEntry < nCount) {
      const LONG nLost = nCount - nDamagedEntry;
      nNotDone += static_cast<std::size_t>(nLost);
      if (nLost > 1)
        parts.push_back("entries " + std::to_string(nDamagedEntry + 1) + " to " + std::to_string(nCount) +
                        " are missing");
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
  auto archiveName = [&source] { return kelto::ArchiveSourceName(source); };
  try {
    kelto::NamingJobMemory(archiveName, "reading it",
                           [&] { kelto::RunExtract(source, strFolder, options, report, result); });
  } catch (...) {
    report.bStopped = true;
    throw;
  }
  // RunExtract named the archive in result.
  kelto::NamingJobMemory(archiveName, "reading it",
                         [&] { kelto::ThrowIfIncomplete(report, result.strName, options, result); });
}

void KeltoExtractArchive(const std::string& strArchive, const std::string& strFolder,
                         CExtractReport* pReport) {
  CArchiveSource source;
  source.strPath = strArchive;
  KeltoExtractArchiveEx(source, strFolder, CExtractJobOptions(), pReport);
}
