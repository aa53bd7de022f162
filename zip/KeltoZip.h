// KeltoZip.h - the .qzr archive: the pack and extract jobs and the two interactive commands.
//
// An archive is a 32-bit entry count followed by that many entries, each a name length, the
// file's bare name, a data length and the complete bytes of one LZSS stream file. All
// integers are 32-bit little-endian.
//
// The jobs hold the whole road; the commands run their dialogs and then call the same jobs.
// Every failure is raised as CFileException naming the file and the cause.
#ifndef KELTO_KELTOZIP_H_
#define KELTO_KELTOZIP_H_

#include <string>
#include <vector>

#include "kelto/KeltoCompress.h"

#if defined(KELTO_ZIP_BUILDING)
#define KELTO_ZIP_API __attribute__((visibility("default")))
#else
#define KELTO_ZIP_API
#endif

// The archive path that the compress command writes for a name chosen as strChosen, whose
// extension (after the last dot of its file name, without the dot) is strExtension: kept
// when the extension is "qzr" exactly (case matters), else everything from the first dot of
// the final component on is replaced by ".qzr" (".qzr" is added when there is no dot).
KELTO_ZIP_API std::string KeltoArchivePathFor(const std::string& strChosen, const std::string& strExtension);
// The extension of a path's file name: after its last dot, without the dot; empty for none.
KELTO_ZIP_API std::string KeltoFileExtOf(const std::string& strPath);
// The name stored for a source path: the bytes after its last "/".
KELTO_ZIP_API std::string KeltoStoredNameOf(const std::string& strSourcePath);

// What a pack job did.
struct KELTO_ZIP_API CPackReport {
  std::string strArchivePath;          // the archive written, after the naming rule
  std::vector<std::string> warnings;   // e.g. a stored name longer than older readers hold
  DWORD nEntries = 0;
  ULONGLONG nBytesIn = 0;              // source bytes
  ULONGLONG nBytesOut = 0;             // archive bytes
};

// Packs the sources, in order, into the archive named strChosenArchive after the naming
// rule above. The archive appears complete or not at all: an earlier file of that name stays
// as it was when the job fails. Throws CFileException.
KELTO_ZIP_API void KeltoPackFiles(const std::vector<std::string>& sources, const std::string& strChosenArchive,
                                  CPackReport* pReport = nullptr);

// What an extract job did.
struct KELTO_ZIP_API CExtractReport {
  std::vector<std::string> restored;   // stored names, in archive order
  std::vector<std::string> refused;    // "<name>: <reason>" for every entry not restored
  std::vector<std::string> warnings;   // e.g. bytes after the last entry, an empty archive
  ULONGLONG nBytesOut = 0;             // restored bytes
};

// Restores every entry of the archive into strFolder under its stored name. Entries that
// are damaged or hostile are refused and the job goes on; damage to the archive's structure
// stops it after the whole entries before it. Throws CFileException when anything was not
// restored (naming every such entry), after filling *pReport.
KELTO_ZIP_API void KeltoExtractArchive(const std::string& strArchive, const std::string& strFolder,
                                       CExtractReport* pReport = nullptr);

extern "C" {
// The compress command: the source dialog, the archive dialog, then the pack job.
KELTO_ZIP_API void KeltoCompressFile();
// The extract command: the archive dialog, the folder chooser, then the extract job.
KELTO_ZIP_API void KeltoUnCompressFile();
// Non-zero when the commands can run their dialogs: stdin and stdout are a terminal of a
// known type.
KELTO_ZIP_API int KeltoInteractiveAvailable();
}

#endif  // KELTO_KELTOZIP_H_
