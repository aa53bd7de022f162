// ExtractItems.h - the entries of an extract, test or -c job on their way through the job's
// runner: what the run (ExtractJob.cpp) hands the entries' steps (ExtractItems.cpp).
#ifndef KELTO_ZIP_EXTRACTITEMS_H_
#define KELTO_ZIP_EXTRACTITEMS_H_

#include <set>
#include <string>
#include <vector>

#include "Archive.h"
#include "ExtractPlaces.h"
#include "KeltoZip.h"
#include "kelto/platform/TempFile.h"

namespace kelto {

// The shared state of one extract, test or -c job.
struct CExtractContext {
  CExtractContext(const CExtractJobOptions& jobOptions, CExtractReport& jobReport, CArchiveWalk& archiveWalk)
      : options(jobOptions), report(jobReport), walk(archiveWalk) {}

  const CExtractJobOptions& options;
  CExtractReport& report;
  CArchiveWalk& walk;
  bool bSeekable = true;
  int hArchive = -1;                                  // the archive's descriptor, which every stream reads
  ULONGLONG nBase = 0;                                // seekable: the file offset of archive offset 0
  std::string strArchive;                             // what errors about the archive call it
  const std::vector<CWalkEntry>* pScanned = nullptr;  // seekable: every whole entry, from the first pass
  std::vector<std::size_t> selected;                  // seekable: the indices taken from *pScanned
  CDestination* pDest = nullptr;                      // the destination; null when nothing is restored
  ULONGLONG nNameMax = 255;        // the longest name the destination's file system takes
  std::string strFolder;           // the destination as the user named it
  CFile* pOutput = nullptr;        // -c: the descriptor's file
  CTempFile* pStaging = nullptr;   // read forward: where each entry's data waits to be decoded
  std::set<std::string> matched;   // members found

  // What an entry that is not refused comes to.
  KeltoEntryOutcome DoneOutcome() const {
    return options.bTestOnly ? keltoTested : pOutput ? keltoWritten : keltoRestored;
  }
};

// Whether the job takes the entry: no members, or one of them is its stored name, its
// tail's path or a folder above that path; the members it matched go to *pMatched.
bool MatchMembers(const CExtractJobOptions& options, const CWalkEntry& entry, std::set<std::string>* pMatched);

// 'entry <k> "<name>"', with the tail's path when it has one.
std::string EntryLabel(const CWalkEntry& entry);

// Every selected entry through the job's runner: decoded on its threads from an archive that
// can seek, one at a time as it arrives from a forward-only source or for a descriptor,
// which takes the entries in order.
void ExtractEntries(CExtractContext& context, ULONGLONG nBytesTotal);

}  // namespace kelto

#endif  // KELTO_ZIP_EXTRACTITEMS_H_
