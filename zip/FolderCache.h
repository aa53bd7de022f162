// FolderCache.h - the folders below one folder that a job's entries come from or go to,
// opened level by level through the one above (never through a link) and kept open for the
// entries after, on any thread.
#ifndef KELTO_ZIP_FOLDERCACHE_H_
#define KELTO_ZIP_FOLDERCACHE_H_

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kelto/platform/FileSystem.h"

namespace kelto {

// Holds at most nKept folders open (the least recently used goes first); a folder handed out
// stays open for as long as its holder keeps it, whatever the cache drops. Safe to use from
// several threads at once: the levels of a folder not held are opened outside the cache's
// lock, so that threads reaching different folders do not wait for one another, and a
// thread asking for a folder another is opening waits for it rather than open it again.
class CFolderCache {
 public:
  // base stays the caller's and must outlive the cache.
  CFolderCache(const CFolder& base, std::size_t nKept) : m_base(base), m_nKept(nKept) {}
  CFolderCache(const CFolderCache&) = delete;
  CFolderCache& operator=(const CFolderCache&) = delete;

  // The folder at strPath below base ("/" between components, none empty, "." or ".."),
  // each level missing made first with bCreate. Null, with *pError naming the level at
  // fault, when a level cannot be opened (a symlink or a file there: ENOTDIR) or made.
  std::shared_ptr<CFolder> Open(const std::string& strPath, bool bCreate, CFileException* pError);

 private:
  struct CKept {
    std::string strPath;
    std::shared_ptr<CFolder> pFolder;
    unsigned long long nUsed = 0;
  };
  // Under m_mutex: the kept folder at strPath, or null.
  std::shared_ptr<CFolder> Find(const std::string& strPath);
  // Under m_mutex: keeps the folder, handing back the one it drops (closed by the caller
  // once the lock is let go).
  std::shared_ptr<CFolder> Keep(const std::string& strPath, std::shared_ptr<CFolder> pFolder);

  const CFolder& m_base;
  const std::size_t m_nKept;
  std::mutex m_mutex;
  std::condition_variable m_opened;
  std::vector<std::string> m_opening;  // folders being opened by a thread, outside the lock
  std::vector<CKept> m_kept;
  unsigned long long m_nClock = 0;
};

}  // namespace kelto

#endif  // KELTO_ZIP_FOLDERCACHE_H_
