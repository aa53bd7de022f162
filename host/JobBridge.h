// JobBridge.h - the archive jobs in the shape the kelto verbs call them, over the pack and
// extract jobs of this release (KeltoPackFiles, KeltoExtractArchive).
//
// The names and fields are those of the jobs' extended interface, in namespace kelto::job,
// so that the verbs move to the library's own by dropping the "job::" prefix. What the
// current jobs cannot do is refused with "not available yet" (listing, testing, levels,
// progress) or done around them: a pack under stored names other than the sources' names
// packs symlinks of those names; an extract restores into a temporary folder inside the
// destination and moves each file into place under the policy for existing files.
#ifndef KELTO_HOST_JOBBRIDGE_H_
#define KELTO_HOST_JOBBRIDGE_H_

#include <kelto/KeltoZip.h>

#include <functional>
#include <string>
#include <vector>

namespace kelto::job {

struct CJobProgress {
  ULONGLONG nBytesDone = 0, nBytesTotal = 0;
  DWORD nEntriesDone = 0, nEntriesTotal = 0;
  std::string strCurrent;
};
using KeltoProgressFn = std::function<bool(const CJobProgress&)>;

enum KeltoExisting { keltoRefuse = 0, keltoReplace = 1, keltoKeep = 2 };

struct CPackJobOptions {
  unsigned nThreads = 1;
  int nLevel = 0;
  KeltoExisting existing = keltoReplace;
  bool bDurable = true;
  std::vector<std::string> storedNames;
  KeltoProgressFn progress;
};

// Packs into exactly strArchive. Refuses an existing archive under keltoRefuse ("exists").
void KeltoPackArchive(const std::vector<std::string>& sources, const std::string& strArchive,
                      const CPackJobOptions& options, CPackReport* pReport = nullptr);
// Packs into a temporary file in strTempFolder and copies it to hOutput.
void KeltoPackToDescriptor(const std::vector<std::string>& sources, int hOutput,
                           const std::string& strTempFolder, const CPackJobOptions& options,
                           CPackReport* pReport = nullptr);

struct CArchiveSource {
  std::string strPath;
  int hFile = -1;
};

struct CEntryInfo {
  std::string strName;
  ULONGLONG nOffset = 0;
  DWORD dwDataLength = 0;
  DWORD dwLength = 0;
  DWORD dwCompressed = 0;
  bool bHeader = false;
};

struct CExtractJobOptions {
  std::vector<std::string> members;
  KeltoExisting existing = keltoReplace;
  unsigned nThreads = 1;
  bool bDurable = true;
  bool bTestOnly = false;
  int hOutput = -1;
  std::function<bool(const std::string& strStored, std::string* pstrLocal, std::string* pstrWhy)> mapName;
  KeltoProgressFn progress;
  std::function<void(const CEntryInfo&, const std::string& strOutcome)> onEntry;
};

struct CExtractReport {
  std::vector<std::string> restored;     // local names restored, in archive order
  std::vector<std::string> refused;      // 'entry <k> "<name>": <reason>' for damaged or hostile entries
  std::vector<std::string> kept;         // local names kept under keltoKeep
  std::vector<std::string> existing;     // 'entry "<name>": <path> exists' under keltoRefuse
  std::vector<std::string> unconverted;  // 'entry "<name>": <why>' for names mapName cannot convert
  std::vector<std::string> missing;      // members not in the archive (stored names)
  std::vector<std::string> warnings;
  std::string strDamage;
  long long nDamageOffset = -1;
  bool bNotArchive = false;
  bool bStopped = false;  // a failing file operation stopped the job
  LONG nEntryCount = 0;
  ULONGLONG nBytesOut = 0;
  bool IsDamaged() const { return !bStopped && (bNotArchive || !refused.empty() || !strDamage.empty()); }
};

// Restores the selected entries into strFolder. Throws CFileException as the extract job
// does: after filling *pReport when entries were refused or the archive is damaged, at once
// on a failing file operation. Existing files and missing members are left in the report.
void KeltoExtractArchiveEx(const CArchiveSource& source, const std::string& strFolder,
                           const CExtractJobOptions& options, CExtractReport* pReport);
void KeltoListArchive(const CArchiveSource& source, std::vector<CEntryInfo>* pEntries,
                      CExtractReport* pReport);

}  // namespace kelto::job

#endif  // KELTO_HOST_JOBBRIDGE_H_
