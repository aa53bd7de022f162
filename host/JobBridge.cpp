// JobBridge.cpp - the extended job interface over the pack and extract jobs of this release.
#include "JobBridge.h"

#include <fcntl.h>
#include <kelto/platform/FileSystem.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <exception>
#include <set>

#include "Files.h"
#include "Report.h"
#include "TempFiles.h"

namespace kelto::job {
namespace {

// Carries out pack and extract requests, with policies for stored names and existing files, by
// staging around two simpler library jobs. Packing goes through PackInto, which may link the
// sources under other names, into a reserved temporary file that is then committed to the
// archive's name or copied to a descriptor. Extracting restores the archive into a temporary
// folder, then writes out or moves the wanted entries one by one and notes the outcomes in the
// report. Damage found by the extract job is held back until that is done. Levels, testing and
// listing end in NotYet, which throws.
[[noreturn]] void NotYet(const char* pszWhat) {
  AfxThrowFileException(CFileException::none, -1, nullptr,
                        (std::string(pszWhat) + " is not available yet in this build").c_str());
}

// With an nErrno the cause comes from that number; with 0 the exception is a generic one carrying
// -1, and pszWhy has to tell the reason.
[[noreturn]] void ThrowFor(const std::string& strPath, int nErrno, const char* pszWhy = nullptr) {
  AfxThrowFileException(
      nErrno ? CFileException::OsErrorToException(nErrno) : CFileException::genericException,
      nErrno ? nErrno : -1, strPath.c_str(), pszWhy);
}

// A relative symlink target is resolved from the folder of the link, not the current one, so
// "a.txt" under /work has to become "/work/a.txt".
std::string AbsolutePath(const std::string& strPath) {
  if (!strPath.empty() && strPath[0] == '/') return strPath;
  char szCwd[PATH_MAX];
  if (!::getcwd(szCwd, sizeof szCwd)) ThrowFor(strPath, errno);
  return std::string(szCwd) + "/" + strPath;
}

// The sources as the pack job takes them: under their own paths when their names are the
// names to store, else through symlinks of the stored names in a temporary folder.
std::vector<std::string> SourcesToPack(const std::vector<std::string>& sources,
                                       const std::vector<std::string>& storedNames, CTempFolder& links) {
  bool bRenamed = false;
  for (std::size_t i = 0; i < storedNames.size() && i < sources.size(); ++i)
    bRenamed = bRenamed || storedNames[i] != KeltoStoredNameOf(sources[i]);
  if (!bRenamed) return sources;
  links.Create(TemporaryFolder(), TemporaryFolder());
  std::vector<std::string> packed;
  for (std::size_t i = 0; i < sources.size(); ++i) {
    // Two sources stored as "a.txt" meet here: the second link fails with EEXIST, which is
    // reported as a clash of names and not as a system error.
    if (::symlinkat(AbsolutePath(sources[i]).c_str(), links.Descriptor(), storedNames[i].c_str()) != 0)
      ThrowFor(sources[i], errno == EEXIST ? 0 : errno,
               errno == EEXIST
                   ? "its stored name is also that of an earlier source; one would replace the other"
                   : nullptr);
    packed.push_back(links.Path() + "/" + storedNames[i]);
    ShowFileAs(packed.back(), sources[i]);
  }
  return packed;
}

void PackInto(const std::vector<std::string>& sources, CTempFile& reserved, const std::string& strShown,
              const CPackJobOptions& options, CPackReport& report) {
  if (options.nLevel != 0) NotYet("--fast and --best");
  // Must live until KeltoPackFiles returns, as the packed paths may run through its symlinks.
  CTempFolder links;
  std::vector<std::string> packed = SourcesToPack(sources, options.storedNames, links);
  // The job keeps a name that ends in ".qzr"; it renames its own temporary file over it.
  reserved.Close();
  // The job's own temporary files lie beside the archive.
  ShowFolderEntriesAs(KeltoFolderOf(reserved.Path()), ".kelto-", strShown);
  KeltoPackFiles(packed, reserved.Path(), &report);
  // The job may have been given link paths; the caller gets its own back. This relies on the
  // entries being in the order of the sources.
  for (std::size_t i = 0; i < report.entries.size() && i < sources.size(); ++i)
    report.entries[i].strSourcePath = sources[i];
}

}  // namespace

void KeltoPackArchive(const std::vector<std::string>& sources, const std::string& strArchive,
                      const CPackJobOptions& options, CPackReport* pReport) {
  CPackReport local;
  CPackReport& report = pReport ? *pReport : local;
  // Refusing early saves the work of packing. It does not settle the matter, since the file can
  // appear meanwhile; Commit, told not to replace, decides at the end.
  if (options.existing == keltoRefuse && KindOf(strArchive) != EntryKind::kNone)
    ThrowFor(strArchive, 0, "exists");
  CTempFile reserved;
  // The file lies in the archive's own folder, so giving it the final name stays within one file
  // system.
  reserved.Create(KeltoFolderOf(strArchive), strArchive, 0666, ".qzr");
  PackInto(sources, reserved, strArchive, options, report);
  if (!reserved.Commit(KeltoNameOf(strArchive), options.existing != keltoRefuse, options.bDurable))
    ThrowFor(strArchive, 0, "exists");
  report.strArchivePath = strArchive;
}

void KeltoPackToDescriptor(const std::vector<std::string>& sources, int hOutput,
                           const std::string& strTempFolder, const CPackJobOptions& options,
                           CPackReport* pReport) {
  CPackReport local;
  CPackReport& report = pReport ? *pReport : local;
  CTempFile reserved;
  reserved.Create(strTempFolder, kStandardOutput, 0600, ".qzr");
  PackInto(sources, reserved, kStandardOutput, options, report);
  // PackInto closed the reserved descriptor and the job renamed its own file over the path, so the
  // archive has to be opened anew by name.
  int hArchive = ::open(reserved.Path().c_str(), O_RDONLY | O_CLOEXEC);
  if (hArchive < 0) ThrowFor(kStandardOutput, errno);
  try {
    CopyWholeFile(hArchive, kStandardOutput, hOutput, kStandardOutput);
  } catch (...) {
    ::close(hArchive);
    throw;
  }
  ::close(hArchive);
  report.strArchivePath = "-";
}

namespace {

void ExtractInto(const CArchiveSource& source, const std::string& strFolder,
                 const CExtractJobOptions& options, CExtractReport& report) {
  // The current job reads archives by path: standard input is copied first.
  CTempFile staged;
  std::string strArchive = source.strPath;
  if (source.hFile >= 0) {
    staged.Create(std::string(), source.strPath == "-" ? kStandardInput : source.strPath);
    std::vector<char> buffer(1 << 20);
    while (std::size_t nGot = ReadFull(source.hFile, buffer.data(), buffer.size(), staged.Path()))
      WriteAll(staged.Descriptor(), buffer.data(), nGot, staged.Path());
    strArchive = staged.Path();
  }

  const bool bToOutput = options.hOutput >= 0;
  CFolder destination;
  CFileException error;
  if (!bToOutput && !destination.Open(strFolder.c_str(), &error)) throw error;
  CTempFolder staging;
  // Staging inside the destination keeps each move within one file system; entries bound for
  // hOutput are not moved and can wait in the general temporary folder.
  staging.Create(bToOutput ? TemporaryFolder() : strFolder, bToOutput ? TemporaryFolder() : strFolder);
  ShowFolderEntriesAs(staging.Path(), "", bToOutput ? kStandardOutput : strFolder);

  ::CExtractReport restored;
  std::exception_ptr pDamage;
  try {
    KeltoExtractArchive(strArchive, staging.Path(), &restored);
  } catch (const CFileException&) {
    // Without damage in the report the exception is a failed operation and ends the job. With
    // damage it waits in pDamage, so that the restored entries still reach their place; the last
    // statement of the function throws it.
    if (!restored.IsDamaged()) throw;
    pDamage = std::current_exception();
  }
  report.refused = restored.refused;
  report.warnings = restored.warnings;
  report.strDamage = restored.strDamage;
  report.nEntryCount = restored.nEntryCount;

  std::set<std::string> wanted(options.members.begin(), options.members.end());
  std::set<std::string> found;
  for (const std::string& strStored : restored.restored) {
    if (!wanted.empty() && wanted.count(strStored) == 0) continue;
    // Counted as found before any attempt to place it, so an entry that is kept, already exists or
    // cannot be converted is not also reported as missing.
    found.insert(strStored);
    CEntryInfo info;
    info.strName = strStored;
    if (bToOutput) {
      int hFile = ::openat(staging.Descriptor(), strStored.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
      if (hFile < 0) ThrowFor(strStored, errno);
      try {
        CopyWholeFile(hFile, strStored, options.hOutput, kStandardOutput);
      } catch (...) {
        ::close(hFile);
        throw;
      }
      info.dwLength = static_cast<DWORD>(::lseek(hFile, 0, SEEK_END));
      ::close(hFile);
      report.nBytesOut += info.dwLength;
      report.restored.push_back(strStored);
      if (options.onEntry) options.onEntry(info, "written");
      continue;
    }
    std::string strLocal = strStored, strWhy;
    if (options.mapName && !options.mapName(strStored, &strLocal, &strWhy)) {
      report.unconverted.push_back("entry \"" + strStored + "\": " + strWhy);
      if (options.onEntry) options.onEntry(info, strWhy);
      continue;
    }
    // Checked ahead of the policy, so a folder in the way is reported even under keltoReplace or
    // keltoKeep.
    if (destination.TypeOf(strLocal) == CFolder::entryFolder) {
      report.existing.push_back("entry \"" + strStored + "\": " + destination.PathOf(strLocal) +
                                " is a folder, never replaced");
      if (options.onEntry) options.onEntry(info, "is a folder, never replaced");
      continue;
    }
    struct stat st;
    // Taken before the move, while the name still stands in staging; a failed fstatat only makes
    // the size 0.
    ULONGLONG nSize = ::fstatat(staging.Descriptor(), strStored.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0
                          ? static_cast<ULONGLONG>(st.st_size)
                          : 0;
    info.dwLength = static_cast<DWORD>(nSize);
    bool bExists = false;
    if (!MoveEntry(staging.Descriptor(), strStored, destination.m_hFolder, strLocal,
                   options.existing == keltoReplace, &bExists)) {
      if (!bExists) ThrowFor(destination.PathOf(strLocal), errno);
      if (options.existing == keltoKeep) {
        report.kept.push_back(strLocal);
        if (options.onEntry) options.onEntry(info, "kept");
      } else {
        report.existing.push_back("entry \"" + strStored + "\": " + destination.PathOf(strLocal) + " exists");
        if (options.onEntry) options.onEntry(info, "exists");
      }
      continue;
    }
    report.nBytesOut += nSize;
    report.restored.push_back(strLocal);
    if (options.onEntry) options.onEntry(info, "restored");
  }
  if (!bToOutput && options.bDurable) SyncDescriptor(destination.m_hFolder, strFolder);
  for (const std::string& strMember : options.members) {
    if (found.count(strMember) != 0) continue;
    bool bRefused = false;
    // The quotes belong to the search: the member a.txt must match an entry named "a.txt" but not
    // one named "data.txt".
    for (const std::string& strRefused : restored.refused)
      bRefused = bRefused || strRefused.find("\"" + strMember + "\"") != std::string::npos;
    if (!bRefused) report.missing.push_back(strMember);
  }
  if (pDamage) std::rethrow_exception(pDamage);
}

}  // namespace

void KeltoExtractArchiveEx(const CArchiveSource& source, const std::string& strFolder,
                           const CExtractJobOptions& options, CExtractReport* pReport) {
  if (options.bTestOnly) NotYet("testing an archive");
  CExtractReport& report = *pReport;
  // pReport must not be null here, unlike in the pack functions. Clearing the report first keeps
  // the results of an earlier call out of this one.
  report = CExtractReport();
  try {
    ExtractInto(source, strFolder, options, report);
  } catch (const CFileException&) {
    // Anything but the damage the job reports after its whole run stopped it.
    if (!report.IsDamaged()) report.bStopped = true;
    throw;
  }
}

void KeltoListArchive(const CArchiveSource&, std::vector<CEntryInfo>*, CExtractReport*) {
  NotYet("listing an archive");
}

}  // namespace kelto::job
