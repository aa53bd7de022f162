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
#include "kelto/platform/Export.h"
#include "kelto/platform/WinTypes.h"

// The archive path that the compress command writes for a name chosen as strChosen, whose
// extension (after the last dot of its file name, without the dot) is strExtension: kept
// when the extension is "qzr" exactly (case matters), else everything from the first dot of
// the final component on is replaced by ".qzr" (".qzr" is added when there is no dot).
KELTO_ZIP_API std::string KeltoArchivePathFor(const std::string& strChosen, const std::string& strExtension);
// The extension of a path's file name: after its last dot, without the dot; empty for none.
KELTO_ZIP_API std::string KeltoFileExtOf(const std::string& strPath);
// The name stored for a source path: the bytes after its last "/".
KELTO_ZIP_API std::string KeltoStoredNameOf(const std::string& strSourcePath);

// One file a pack job stored.
struct KELTO_ZIP_API CPackEntry {
  std::string strSourcePath;
  std::string strName;     // the stored name
  kelto::ULONGLONG nBytesIn = 0;  // source bytes
  kelto::DWORD dwDataLength = 0;  // bytes of its stream file in the archive
};

// What a pack job did.
struct KELTO_ZIP_API CPackReport {
  std::string strArchivePath;         // the archive written, after the naming rule
  std::vector<CPackEntry> entries;    // in archive order
  std::vector<std::string> warnings;  // e.g. a stored name longer than older readers hold
  kelto::DWORD nEntries = 0;
  kelto::ULONGLONG nBytesIn = 0;   // source bytes
  kelto::ULONGLONG nBytesOut = 0;  // archive bytes
};

// Packs the sources, in order, into the archive named strChosenArchive after the naming
// rule above. The archive appears complete or not at all: it is written under a temporary
// name in its own folder and renamed into place at the end, so an earlier file of that name
// stays as it was when the job fails, and no temporary file remains. Each file's stream file
// is made under a unique name in the archive's folder; nothing beside the sources is
// touched. Refused before anything is written: a stored name that is empty or holds "\" or
// a control byte, two sources with one stored name, a source of 4 GiB or more (checked when
// the source is reached). Throws CFileException naming the file and the cause.
KELTO_ZIP_API void KeltoPackFiles(const std::vector<std::string>& sources,
                                  const std::string& strChosenArchive, CPackReport* pReport = nullptr);

// What an extract job did.
struct KELTO_ZIP_API CExtractReport {
  std::vector<std::string> restored;  // stored names, in archive order
  std::vector<std::string> refused;   // 'entry <k> "<name>": <reason>' for every entry not restored
  std::vector<std::string> warnings;  // e.g. bytes after the last entry, an empty archive
  std::string strDamage;              // the structural damage that stopped the job, if any
  kelto::LONG nEntryCount = 0;        // the count the archive records
  kelto::ULONGLONG nBytesOut = 0;     // restored bytes
  // Entries were refused or the archive's structure is damaged: the archive, not the
  // system, is at fault.
  bool IsDamaged() const { return !refused.empty() || !strDamage.empty(); }
};

// Restores every entry of the archive into strFolder under its stored name. Entries that
// are damaged or hostile are refused and the job goes on; damage to the archive's structure
// (a count or a length running past its end) stops it after the whole entries before it.
// Each file is decoded into a unique temporary file in strFolder and renamed into place only
// when it decoded whole, so a file of that name stays as it was unless the entry restored.
// A symlink at an entry's name is replaced itself, never written through; a folder at an
// entry's name refuses the entry. Names in messages show control bytes as \xNN.
// Throws CFileException when anything was not restored (naming every such entry), after
// filling *pReport, and at once on a failing file operation (disk full, unreadable archive).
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
