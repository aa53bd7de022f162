// PackSources.h - the files a pack job packs: gathered from its sources (folders walked when
// the job writes tails), each with the name and path it is stored under, checked before
// anything is written, and opened for reading.
#ifndef KELTO_ZIP_PACKSOURCES_H_
#define KELTO_ZIP_PACKSOURCES_H_

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "FolderCache.h"
#include "KeltoZip.h"
#include "kelto/platform/File.h"
#include "kelto/platform/FileSystem.h"
#include "kelto/platform/TreeWalk.h"

namespace kelto {

// One file as the job packs it.
struct CSource {
  std::string strPath;      // what messages call it: the source as given, its folder's path
                            // joined, or the descriptor's name (kelto::DescriptorName)
  std::string strName;      // the stored name
  std::string strTailPath;  // with tails: the path its tail holds (stored bytes)
  ULONGLONG nSize = 0;      // when the job began; 0 when unknown
  int hInput = -1;          // >= 0: the source "-", read from this descriptor (CPackJobOptions::hInput)
  // Below a folder source: that folder (an index of CSources::roots), the folder holding the
  // file below it ("" for the source folder itself) and the file's name, local bytes.
  int nRoot = -1;
  std::string strFolder;
  std::string strLeaf;
};

struct CSources {
  std::vector<CSource> files;        // in packing order
  std::vector<std::string> roots;    // the folder sources, as given
  std::vector<std::string> folders;  // with tails: the folder record's folders (stored bytes)
  std::vector<std::string> warnings;
};

// The files of the sources, in order, with their stored names and paths. Without
// options.bTails every source is one file and a folder among them is refused; with it a
// folder source gives every file below it. With options.hInput, the source "-" is that
// descriptor (named once: its data can be read once). Everything that cannot be packed (a source or
// file that cannot be read, a name or path that cannot be stored, a path that two files or
// a file and a folder share, a file of 4 GiB or more) is named in one CFileException, the
// first such file's, before anything is written.
CSources GatherSources(const std::vector<std::string>& sources, const CPackJobOptions& options);

// A file of the sources, open for reading: a file source by its path, read as it comes; the
// descriptor source as it stands, never closed; a file below a folder through the folder's
// descriptor.
class COpenSource {
 public:
  CFile& File() { return m_file; }

 private:
  friend class CSourceOpener;
  CFile m_file;
};

// Opens the files of the sources, on any thread: a file source by its path as a command-line
// tool opens its operands (KeltoOpenForReading: a FIFO once a writer comes), the descriptor
// source as it stands, a file below a folder source through the descriptors of the folders
// above it (a symlink standing at a level or at the file is never followed), the last nKept
// folders reached kept open for the files after.
class CSourceOpener {
 public:
  CSourceOpener(const CSources& sources, std::size_t nKept) : m_sources(sources), m_nKept(nKept) {}
  // The file open for reading, and its kind, size, time and mode as it was opened in
  // *pStatus. Throws CFileException naming the file.
  std::unique_ptr<COpenSource> Open(const CSource& source, CTreeItem* pStatus);
  // Whether the file can be opened, FALSE with *pError when it cannot; a file source's size
  // goes to *pnSize. A file below a folder is asked about (IsReadableIn), not opened; a FIFO,
  // device or socket source is not opened either (a FIFO's writer would see a reader come and
  // go), nor is the descriptor source (its size stays unknown).
  BOOL Probe(const CSource& source, CFileException* pError, ULONGLONG* pnSize);

 private:
  // The folder holding a file below a folder source; throws CFileException naming the level
  // that cannot be opened.
  std::shared_ptr<CFolder> FolderOf(const CSource& source);

  const CSources& m_sources;
  const std::size_t m_nKept;
  std::mutex m_mutex;  // guards the roots and the list of caches
  std::vector<std::unique_ptr<CFolder>> m_roots;
  std::vector<std::unique_ptr<CFolderCache>> m_caches;  // by root
};

}  // namespace kelto

#endif  // KELTO_ZIP_PACKSOURCES_H_
