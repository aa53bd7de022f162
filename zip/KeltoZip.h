// KeltoZip.h - the .qzr archive: the pack and extract jobs and the two interactive commands.
//
// An archive is a 32-bit entry count followed by that many entries, each a name length, the
// file's bare name, a data length and the complete bytes of one LZSS stream file. All
// integers are 32-bit little-endian. With the archive extension (CPackJobOptions::bTails),
// each entry's data also holds a tail after its stream (the file's path in the packed tree,
// its time, permission bits and checksums), and a folder record after the last entry lists
// the folders that hold no file; readers that know only the stream restore every file flat.
//
// The jobs hold the whole road; the commands run their dialogs and then call the same jobs.
// Every failure is raised as CFileException naming the file and the cause; a cancel and a
// name the job may not take as the types derived from it below (CJobCancelled, CFileExists).
// Memory that cannot be had too (ENOMEM): named by the entry whose work it was ("out of
// memory while packing it", "... restoring it", "... decoding it"), else by the archive
// ("out of memory while writing it", "... reading it"); no std::bad_alloc leaves a job.
// What became of each entry an extract or test job took is an outcome of KeltoEntryOutcome.
#ifndef KELTO_KELTOZIP_H_
#define KELTO_KELTOZIP_H_

#include <functional>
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
// Why strName cannot be the name of one file in a folder, as the end of a sentence about the
// name: "is empty", "is \".\"" or "is \"..\"", "holds \"/\"", "holds a NUL byte", "holds a
// control byte" (C0 or DEL), or what the system itself refuses (KeltoSystemNameFault: on
// Windows "holds \"\\\"", "holds \":\"", "ends in a dot or a space", "is the name of a
// device"); empty when it can be. The extract job refuses an entry whose
// name breaks the rule; a program that converts names checks what the conversion made by it.
KELTO_ZIP_API std::string KeltoFileNameFault(const std::string& strName);

// One file a pack job stored.
struct KELTO_ZIP_API CPackEntry {
  std::string strSourcePath;
  std::string strName;     // the stored name
  std::string strPath;     // with tails: the path its tail holds (stored bytes); empty without
  kelto::ULONGLONG nBytesIn = 0;  // source bytes
  kelto::DWORD dwDataLength = 0;  // bytes of its stream file (and tail) in the archive
};

// What a pack job did.
struct KELTO_ZIP_API CPackReport {
  std::string strArchivePath;         // the archive written (after the naming rule of KeltoPackFiles)
  std::vector<CPackEntry> entries;    // in archive order
  std::vector<std::string> warnings;  // a stored name longer than older readers hold, a file
                                      // skipped or changing while read, entries that grew
  std::vector<std::string> folders;   // with tails: the folders of the folder record (stored bytes)
  kelto::DWORD nEntries = 0;
  kelto::ULONGLONG nBytesIn = 0;   // source bytes
  kelto::ULONGLONG nBytesOut = 0;  // archive bytes
};

// What a job reports to its progress callback.
struct KELTO_ZIP_API CJobProgress {
  kelto::ULONGLONG nBytesDone = 0;   // source bytes read (pack), bytes restored or tested (extract)
  kelto::ULONGLONG nBytesTotal = 0;  // 0 when unknown
  kelto::DWORD nEntriesDone = 0;
  kelto::DWORD nEntriesTotal = 0;  // 0 when unknown (an archive read from a pipe)
  std::string strCurrent;   // the source path or stored name being worked on
};
// Called on the job's calling thread only, at least once per MiB of data and after every
// entry. Returning false cancels: the job stops as soon as it can, removes every temporary
// file, leaves every earlier file as it was, and throws CJobCancelled.
using KeltoProgressFn = std::function<bool(const CJobProgress&)>;

// The two signals of the jobs that a caller acts on rather than reports are exception types
// of their own, derived from CFileException: a handler for CFileException still takes them,
// with the cause and the text they always had, and a caller that must tell them apart
// catches the type, never compares the text.
//
// A job cancelled by its progress callback: cause CFileException::none, no file, the
// description "cancelled". A cancel is the caller's choice, no fault of the system or the
// archive.
class KELTO_ZIP_API CJobCancelled : public CFileException {
 public:
  CJobCancelled();
  ~CJobCancelled() override;
};

// A file stands at a name the job may not replace (the pack job's archive unless
// keltoReplace): cause CFileException::accessDenied, errno EEXIST, the path, the description
// "exists".
class KELTO_ZIP_API CFileExists : public CFileException {
 public:
  explicit CFileExists(const std::string& strPath);
  ~CFileExists() override;
};

// What a job does with a file that already stands at a name it writes.
enum KeltoExisting { keltoRefuse = 0, keltoReplace = 1, keltoKeep = 2 };

struct KELTO_ZIP_API CPackJobOptions {
  unsigned nThreads = 1;  // entries encoded at once; 0: one per core. The archive is the same for any.
  int nLevel = kelto::LevelNumberOf(kelto::Level::classic);  // the LZSS encoder (kelto::Level)
  KeltoExisting existing = keltoReplace;  // keltoRefuse (and keltoKeep): an existing archive is an error
  bool bDurable = true;                   // flush the archive before its rename, the folder after
  std::vector<std::string> storedNames;   // per source, the name bytes to store; empty: KeltoStoredNameOf
  // The archive extension: a tail in every entry and a folder record for folders without
  // files; folders among the sources are packed with everything below them. Off: the
  // classic writer's bytes.
  bool bTails = false;
  // Converts a local name (one path component) to the bytes stored for it; false with
  // *pstrWhy, the reason as a sentence about the file ("its name cannot be stored as ..."),
  // when it cannot: the file is then refused. Empty: the bytes as they are. Applies to every
  // component of a tail's path and to stored names not given by storedNames.
  std::function<bool(const std::string& strLocal, std::string* pstrStored, std::string* pstrWhy)> mapName;
  KeltoProgressFn progress;
  // >= 0: the source "-" is the data read from this open descriptor (not closed), strictly
  // forward to its end, and errors name it as kelto::DescriptorName does; its stored name is
  // that of storedNames (else "-"). -1: "-" is a path like any other.
  int hInput = -1;
  // Each entry once it is in the archive, in archive order, on the calling thread.
  std::function<void(const CPackEntry&)> onEntry;
};

// Packs the sources, in order, into exactly strArchive (no naming rule). The archive appears
// complete or not at all: it is written under a temporary name in its own folder and renamed
// into place at the end, so an earlier file of that name stays as it was when the job fails,
// and no temporary file remains. Unless options.existing is keltoReplace, the rename takes
// the name only where nothing stands, so of several jobs packing to one name at once one
// succeeds and the others fail with CFileExists. Entries are opened, read and encoded on up
// to options.nThreads threads at once (up to four entries per thread are in flight, and of
// small sources, handed over sixteen at a time, up to four such batches per thread) and
// written in order: a source of up to 1 MiB is encoded in memory, a larger one next in order
// straight into the archive's temporary file, ahead of its turn first into a stream file of
// its own in the archive's folder; the archive's bytes never depend on the thread count.
// With bDurable the archive is sent to the disk as it is written and flushed before its
// rename. Nothing beside the sources is touched. A source that is a FIFO is read as it
// comes, once a writer opens it.
// Refused before anything is written: an existing archive under keltoRefuse (CFileExists), a
// folder, a device or a FIFO at the archive's name (never replaced: KeltoPackToDescriptor
// writes into one), every source that is a folder (all named in one error), a
// source that cannot be opened or is 4 GiB or larger, a stored name that is empty, ".", ".."
// or holds "/" or a control byte, a local name holding "\", two sources with one stored name.
// With bTails a folder is packed instead: each file below it in the walk's order (bytes of
// the names, depth first), its path in the tail being the folder's last component (none for
// ".", ".." or "/"), "/" and the file's path below it; a file source's path is its bare name.
// Files that share a bare name are stored under derived unique names (stem~N.ext, the least
// N of 2 or more that no file of the archive bears), folders without files go into the
// folder record, and links, devices, sockets and FIFOs below a folder are skipped with a
// warning. A "\" that mapName makes is kept in a tail's path as in a stored name, but a
// local name holding "\" (a file's, or a folder's below a folder source) is refused before
// any conversion. Refused then, all in one error: every source or file below one that cannot be
// read, whose path cannot be stored, or whose path another file or folder of the archive
// takes. A file whose size changes while it is read is stored as read, with a warning; one
// whose entry would pass 32-bit lengths is refused. The report warns of entries whose stream
// came out larger than their data (incompressible data grows). Errors name the user's files,
// never a temporary one. Throws CFileException.
KELTO_ZIP_API void KeltoPackArchive(const std::vector<std::string>& sources, const std::string& strArchive,
                                    const CPackJobOptions& options, CPackReport* pReport = nullptr);
// As KeltoPackArchive, the archive written to a temporary file in strTempFolder and then
// copied to the open descriptor hOutput (which stays open), for an output that cannot seek.
// Errors while the archive is written name strTempFolder, those of the copy the output (as
// kelto::DescriptorName names hOutput).
KELTO_ZIP_API void KeltoPackToDescriptor(const std::vector<std::string>& sources, int hOutput,
                                         const std::string& strTempFolder, const CPackJobOptions& options,
                                         CPackReport* pReport = nullptr);

// Packs the sources, in order, into the archive named strChosenArchive after the naming
// rule above, replacing a file of that name: KeltoPackArchive with the default options.
KELTO_ZIP_API void KeltoPackFiles(const std::vector<std::string>& sources,
                                  const std::string& strChosenArchive, CPackReport* pReport = nullptr);

// Where an archive is read from.
struct KELTO_ZIP_API CArchiveSource {
  std::string strPath;  // the path, and the name errors carry ("-" shows as "standard input")
  int hFile = -1;       // >= 0: this open descriptor instead (not closed), read strictly forward when
                        // it cannot seek (a pipe); the archive starts at its current position
};

// One entry as listed.
struct KELTO_ZIP_API CEntryInfo {
  std::string strName;     // the stored bytes
  kelto::ULONGLONG nOffset = 0;   // archive offset of the entry's head
  kelto::DWORD dwDataLength = 0;  // m
  kelto::DWORD dwLength = 0;      // the uncompressed length from its stream header (0 without one)
  kelto::DWORD dwCompressed = 0;  // the compressed length from its stream header
  bool bHeader = false;    // the data begins with an LZSS stream header
  // A whole tail follows its stream: its path in the packed tree (stored bytes), its
  // modification time (nanoseconds since 1970-01-01 00:00 UTC) and permission bits.
  bool bTail = false;
  std::string strPath;
  long long llModified = 0;
  kelto::DWORD dwMode = 0;
};

// What became of one selected entry of an extract or test job. The values are fixed: new
// ones are only ever added.
enum KeltoEntryOutcome {
  keltoRestored = 0,         // restored under its local name
  keltoTested = 1,           // bTestOnly: decoded whole, nothing written
  keltoWritten = 2,          // hOutput: its data written to the descriptor
  keltoKept = 3,             // keltoKeep: something stands at its name, left as it was
  keltoRefusedExisting = 4,  // keltoRefuse: a file stands at its name
  keltoRefusedFolder = 5,    // a folder stands at its name, which is never replaced
  keltoRefusedName = 6,      // its name cannot be a file here: hostile, or too long for the file system
  keltoDamaged = 7,          // its stream header or its stream is damaged
  keltoNotConverted = 8,     // mapName could not convert its name
  keltoCancelled = 9,        // the job was cancelled before the entry was done
  keltoStopped = 10,         // an error (a failing file operation) stopped the job before the entry was done
  keltoSalvaged = 11,        // bSalvage: the archive ends inside it; what decoded before the cut was restored
};

// An entry's outcome: the kind decides, the text is for people. The texts: "restored",
// "tested", "written", "kept", "exists", "is a folder, never replaced", the reason it was
// refused (ending in its offset, as in CExtractReport::refused) or its name not converted,
// "cancelled", "stopped", and for keltoSalvaged how much of it decoded.
struct KELTO_ZIP_API CEntryOutcome {
  KeltoEntryOutcome kind = keltoRestored;
  std::string strText;
  // Where the entry goes (or would go) below the destination: its local path, "/" between
  // components; empty when it was refused before that was known.
  std::string strLocal;
  // The text, so that a callback taking the text alone still takes an outcome.
  operator const std::string&() const { return strText; }
};

// One selected entry as the job dealt with it.
struct KELTO_ZIP_API CEntryResult {
  CEntryInfo info;
  CEntryOutcome outcome;
};

// What an extract, test or list job did.
struct KELTO_ZIP_API CExtractReport {
  std::vector<std::string> restored;     // local names restored (tested, with bTestOnly), in archive order
  std::vector<std::string> refused;      // 'entry <k> "<name>": <reason> (offset <n>)' for every entry
                                         // refused as damaged or hostile
  std::vector<std::string> kept;         // local names of entries skipped under keltoKeep
  std::vector<std::string> existing;     // 'entry <k> "<name>": <path> exists' under keltoRefuse;
                                         // '... <path> is a folder, never replaced' unless keltoKeep
  std::vector<std::string> unconverted;  // 'entry <k> "<name>": <why>' for names mapName cannot convert
  std::vector<std::string> missing;      // member names not in the archive
  std::vector<std::string> warnings;     // e.g. an archive that records no entries, an entry
                                         // restored under a derived name, a salvaged entry
  std::vector<std::string> salvaged;     // local paths of entries restored in part (bSalvage)
  std::vector<std::string> folders;      // folders of the folder record made (tested, listed)
  std::string strDamage;  // the structural damage: 'offset <n>[, entry <k> "<name>" of <count>]: <what>';
                          // with bNotArchive, why the file is none
  long long nDamageOffset = -1;  // archive offset of the structural damage; -1 for none
  bool bNotArchive = false;      // the file is no .qzr archive: too short, or its count and its
                                 // first entry cannot be an archive's
  bool bStopped = false;         // a failing file operation (disk full, unreadable archive) or a
                                 // cancel stopped the job: the system's error, whatever else is listed
  kelto::LONG nEntryCount = 0;          // the count the archive records
  kelto::ULONGLONG nBytesOut = 0;       // restored (or tested) bytes
  // Every selected entry the job dealt with, in archive order, with its outcome: the lists
  // above by kind, and after a cancel or a failing operation the entries then on their way
  // (keltoCancelled, keltoStopped). An entry lost to structural damage has none.
  std::vector<CEntryResult> entries;
  // The archive, not the system, is at fault: it is no archive, its structure is damaged, or
  // entries were refused as damaged or hostile, and no failing operation stopped the job.
  // (existing, unconverted and missing are errors of the call, not damage.)
  bool IsDamaged() const { return !bStopped && (bNotArchive || !refused.empty() || !strDamage.empty()); }
};

struct KELTO_ZIP_API CExtractJobOptions {
  // Stored names or tail paths (raw bytes) to take, a path also taking what lies below it;
  // empty: all.
  std::vector<std::string> members;
  KeltoExisting existing = keltoReplace;
  unsigned nThreads = 1;   // entries decoded at once; 0: one per core (one for a forward-only source)
  // Every restored file on the disk before its rename, the folders' entries after: the files
  // wait under their temporary names in batches, each sent to the disk with one flush of the
  // file system (CFolder::SyncFileSystem) before its renames, and one more flush ends the job.
  bool bDurable = true;
  bool bTestOnly = false;  // decode every entry to nowhere and check it: nothing is restored
  // Reads on past an entry count of 0 or one lower than the entries present, up to the cut
  // of a truncated archive; the entry the cut falls in is restored as far as it decodes.
  bool bSalvage = false;
  int hOutput = -1;        // >= 0: the selected entries' data goes here, in archive order (not closed);
                           // a damaged entry's data up to its damage is written too
  // Converts a stored name to the local one; false with *pstrWhy when it cannot (the entry is
  // then not restored). The name checks run on the stored bytes and again on the local name.
  std::function<bool(const std::string& strStored, std::string* pstrLocal, std::string* pstrWhy)> mapName;
  KeltoProgressFn progress;
  // Each selected entry as it is done, in archive order, with its outcome: each record of
  // CExtractReport::entries as it is made, on the calling thread. A callback that takes the
  // text (const std::string&) in place of the outcome gets its text.
  std::function<void(const CEntryInfo&, const CEntryOutcome& outcome)> onEntry;
};

// Restores the archive's entries (options.members, or all) into strFolder under their
// names; strFolder must exist (the job makes no folder: its caller does, as kelto extract -d
// does). Entries that are damaged or hostile are refused and the job goes on; damage to the
// archive's structure (a count or a length running past its end, a negative count, bytes
// after the last entry that are no folder record) ends it after restoring the whole entries
// before it. Each entry's stream is decoded where it lies in the archive into a unique
// temporary file in the folder it goes to, renamed into place only when it decoded whole,
// so a file of that name stays as it was unless the entry restored; beside its output the
// job needs no room on the disk but, for a source read strictly forward, room in the
// temporary folder (kelto::TemporaryFolder) for one entry's data, copied aside before it is
// decoded. Unless options.existing is keltoReplace, the rename
// takes the name only where nothing stands, so a file that comes to it while the job runs is
// never replaced. A symlink at an entry's name is replaced itself, never written through; a
// folder at an entry's name is never replaced. An entry whose name (or path) an earlier
// entry of the run took is restored under a derived name (stem~N.ext, the least free N of 2
// or more), with a warning: no entry replaces another.
// An entry with a tail is restored at its path below strFolder, each folder level made as
// needed through the level before it (a symlink or file standing at a level refuses the
// entry); before its rename its size and both checksums must match, then it gets the tail's
// permission bits (never set-user-id or set-group-id) and modification time. A tail that is
// damaged, a checksum that disagrees and a hostile path refuse the entry as damaged. The
// folder record's folders are made last. Entries without tails restore flat, as they always
// did. With bTestOnly or hOutput nothing is restored and no file
// is made; strFolder (empty: the archive's folder, or "." for a descriptor) then only gives
// the file system whose name limit the tested names must fit. On an archive that can seek,
// entries are decoded on up to nThreads threads (up to four entries per thread in flight,
// or four batches of small entries handed over together),
// each reading its own byte range, its folder made and its file renamed on its thread; a
// source read strictly forward is read once, in order, each entry decoded as it arrives.
// The path each entry takes (a derived one included) is decided in archive order; outcomes
// and reports follow archive order, renames need not. Names in messages show control bytes
// as \xNN. Throws CFileException after filling *pReport when anything was not restored (naming
// every such entry and member), when the file is no archive, when the structure is damaged
// (with bSalvage too, after what it salvaged), and at once on a failing file operation or a
// cancel (CJobCancelled), both with bStopped.
KELTO_ZIP_API void KeltoExtractArchiveEx(const CArchiveSource& source, const std::string& strFolder,
                                         const CExtractJobOptions& options,
                                         CExtractReport* pReport = nullptr);
// Every whole entry of the archive, in order, without decoding, with its tail when it has a
// whole one (a damaged tail is the extract and test jobs' to report); the folder record's
// folders go to pReport->folders.
// Throws as the extract job does when the file is no archive or its structure is damaged,
// after filling both.
KELTO_ZIP_API void KeltoListArchive(const CArchiveSource& source, std::vector<CEntryInfo>* pEntries,
                                    CExtractReport* pReport);
// KeltoExtractArchiveEx of the file strArchive with the default options (every entry, files
// replaced, one thread).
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
// How the last command ended: 1 when the user cancelled one of its dialogs (nothing was
// written), 0 when it ran its job (or no command has run). A failing job raises
// CFileException instead.
KELTO_ZIP_API int KeltoLastCommandResult();
}

#endif  // KELTO_KELTOZIP_H_
