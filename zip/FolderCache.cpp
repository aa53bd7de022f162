// FolderCache.cpp - folders below a base folder, opened once and shared by a job's threads.
#include "FolderCache.h"

#include <algorithm>

#include "kelto/platform/TreeWalk.h"

namespace kelto {

std::shared_ptr<CFolder> CFolderCache::Find(const std::string& strPath) {
  for (CKept& kept : m_kept) {
    if (kept.strPath != strPath) continue;
    kept.nUsed = ++m_nClock;
    return kept.pFolder;
  }
  return nullptr;
}

std::shared_ptr<CFolder> CFolderCache::Keep(const std::string& strPath, std::shared_ptr<CFolder> pFolder) {
  if (m_nKept == 0) return pFolder;
  if (Find(strPath)) return pFolder;  // another thread reached it meanwhile
  if (m_kept.size() < m_nKept) {
    m_kept.push_back({strPath, std::move(pFolder), ++m_nClock});
    return nullptr;
  }
  CKept* pOldest = &m_kept[0];
  for (CKept& kept : m_kept)
    if (kept.nUsed < pOldest->nUsed) pOldest = &kept;
  std::shared_ptr<CFolder> pDropped = std::move(pOldest->pFolder);
  *pOldest = {strPath, std::move(pFolder), ++m_nClock};
  return pDropped;
}

std::shared_ptr<CFolder> CFolderCache::Open(const std::string& strPath, bool bCreate, CFileException* pError) {
  std::unique_lock<std::mutex> lock(m_mutex);
  for (;;) {
    if (std::shared_ptr<CFolder> pFound = Find(strPath)) return pFound;
    if (std::find(m_opening.begin(), m_opening.end(), strPath) == m_opening.end()) break;
    m_opened.wait(lock);
  }
  // From the deepest level kept (or the base), one level at a time, each kept for the
  // folders beside it: entries of a tree come folder by folder.
  std::shared_ptr<CFolder> pAt;
  std::string::size_type nDone = strPath.size();
  for (;;) {
    nDone = strPath.rfind('/', nDone == 0 ? 0 : nDone - 1);
    if (nDone == std::string::npos || nDone == 0) {
      nDone = 0;
      break;
    }
    if ((pAt = Find(strPath.substr(0, nDone)))) break;
  }
  m_opening.push_back(strPath);
  lock.unlock();
  // However the opening ends, the threads waiting for the folder look again.
  struct COpening {
    CFolderCache& cache;
    const std::string& strPath;
    ~COpening() {
      {
        std::lock_guard<std::mutex> lock(cache.m_mutex);
        cache.m_opening.erase(std::find(cache.m_opening.begin(), cache.m_opening.end(), strPath));
      }
      cache.m_opened.notify_all();
    }
  } opening{*this, strPath};
  for (;;) {
    const std::string::size_type nStart = pAt ? nDone + 1 : 0;
    const std::string::size_type nEnd = std::min(strPath.find('/', nStart), strPath.size());
    auto pNext = std::make_shared<CFolder>();
    // Its path, and that of an error, is the level's as reached from the base.
    if (!OpenFolderBelow(pAt ? *pAt : m_base, strPath.substr(nStart, nEnd - nStart), *pNext, bCreate, pError))
      return nullptr;
    std::shared_ptr<CFolder> pDropped;
    {
      std::lock_guard<std::mutex> kept(m_mutex);
      pDropped = Keep(strPath.substr(0, nEnd), pNext);
    }
    // Closed outside the lock.
    pDropped.reset();
    pAt = std::move(pNext);
    nDone = nEnd;
    if (nEnd == strPath.size()) return pAt;
  }
}

}  // namespace kelto
