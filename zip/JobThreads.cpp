// JobThreads.cpp - the ordered run of a job's items over worker threads.
#include "JobThreads.h"

#include "JobSupport.h"

namespace kelto {

namespace {

// The item this thread is working on, preparing or finishing: a stop caused by a later
// item's failure lets it go on.
thread_local std::size_t t_nItem = 0;
// Looks at the queue a worker takes before it sleeps.
constexpr int kSpinsBeforeSleep = 50;

}  // namespace

unsigned ThreadCountFor(unsigned nThreads) {
  if (nThreads != 0) return nThreads;
  const unsigned nCores = std::thread::hardware_concurrency();
  return nCores != 0 ? nCores : 1;
}

unsigned ThreadCountWithin(unsigned nThreads, unsigned nPerItem) {
  // What the job and the program open besides the items' files.
  constexpr unsigned kSpare = 4;
  const unsigned nWanted = ThreadCountFor(nThreads);
  if (nWanted == 1) return 1;
  const unsigned nFree = KeltoFreeDescriptors(nWanted * nPerItem + kSpare);
  const unsigned nFits = nFree > kSpare ? (nFree - kSpare) / nPerItem : 0;
  // Under a limit of address space, each worker's stack and the memory of its entries in
  // flight, past what the job keeps for itself.
  constexpr ULONGLONG kJobReserve = 16ull << 20, kPerWorker = 1ull << 20;
  const ULONGLONG nSpace = KeltoFreeAddressSpace();
  const ULONGLONG nRoom = nSpace > kJobReserve ? (nSpace - kJobReserve) / (KeltoThreadStackSize() + kPerWorker) : 0;
  const unsigned nRoomFor = static_cast<unsigned>(std::min<ULONGLONG>(nRoom, nWanted));
  return std::max(1u, std::min({nWanted, nFits, nRoomFor}));
}

CJobRunner::CJobRunner(unsigned nThreads, KeltoProgressFn progress, unsigned nPerThread, unsigned nPerBatch)
    : m_nThreads(ThreadCountFor(nThreads)),
      m_nPerBatch(m_nThreads > 1 ? std::max(1u, nPerBatch) : 1),
      m_nBatchLimit(m_nThreads > 1 ? m_nThreads * std::max(1u, nPerThread) : 1),
      m_nWindow(m_nBatchLimit * m_nPerBatch),
      m_progress(std::move(progress)),
      m_callingThread(std::this_thread::get_id()),
      m_nWorkerLimit(m_nThreads),
      m_nInFlight(m_nWindow),
      m_names(m_nWindow),
      m_endsBatch(m_nWindow, 0),
      m_done(m_nWindow) {
  for (std::atomic<char>& done : m_done) done.store(kNotDone);
}

CJobRunner::~CJobRunner() { StopAndJoin(); }

void CJobRunner::SetTotals(ULONGLONG nBytesTotal, DWORD nEntriesTotal) {
  m_nBytesTotal = nBytesTotal;
  m_nEntriesTotal = nEntriesTotal;
}

void CJobRunner::SetName(std::size_t nItem, std::string strName) {
  m_names[nItem % m_nWindow] = std::move(strName);
}

bool CJobRunner::Tick(ULONGLONG nBytes) {
  const ULONGLONG nDone = m_nBytesDone.fetch_add(nBytes) + nBytes;
  if (std::this_thread::get_id() == m_callingThread) {
    ReportIfDue();
  } else if ((nDone - nBytes) / kJobChunkSize != nDone / kJobChunkSize) {
    // Another MiB is done: the calling thread reports it.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bProgressDue = true;
    m_wakeCaller.notify_one();
  }
  return !m_bStopping.load() || t_nItem < m_nStopBefore.load();
}

void CJobRunner::ReportIfDue() {
  if (m_nBytesDone.load() - m_nBytesReported >= kJobChunkSize) Report();
}

void CJobRunner::Report() {
  m_nBytesReported = m_nBytesDone.load();
  if (!m_progress || m_bCancelled) return;
  CJobProgress progress;
  progress.nBytesDone = m_nBytesReported;
  progress.nBytesTotal = m_nBytesTotal;
  progress.nEntriesDone = m_nEntriesDone;
  progress.nEntriesTotal = m_nEntriesTotal;
  progress.strCurrent = m_names[m_nOldest % m_nWindow];
  if (m_progress(progress)) return;
  m_bCancelled = true;
  std::lock_guard<std::mutex> lock(m_mutex);
  m_nStopBefore = 0;
  m_bStopping = true;
  m_wakeWorkers.notify_all();
}

void CJobRunner::Fail(std::size_t nItem, std::exception_ptr pError) {
  bool bStopped = false;
  try {
    std::rethrow_exception(pError);
  } catch (const CJobStopped&) {
    bStopped = true;
  } catch (...) {
  }
  std::lock_guard<std::mutex> lock(m_mutex);
  // The earliest item's error is the one raised, whichever thread met its error first.
  if (!bStopped && (!m_pError || nItem < m_nFailedItem)) {
    m_pError = pError;
    m_nFailedItem = nItem;
    if (nItem < m_nStopBefore.load()) m_nStopBefore = nItem;
  }
  m_bStopping = true;
  m_wakeCaller.notify_all();
  m_wakeWorkers.notify_all();
}

void CJobRunner::WorkOnQueued(std::unique_lock<std::mutex>& lock) {
  const auto [nFirst, nCount] = m_queue.front();
  m_queue.pop_front();
  m_nQueued.store(m_queue.size());
  // Workers wake one another for the batches left: the calling thread, which queues them,
  // goes on with the items' order instead.
  if (!m_queue.empty() && m_nIdle != 0) m_wakeWorkers.notify_one();
  lock.unlock();
  for (std::size_t nItem = nFirst; nItem < nFirst + nCount; ++nItem) {
    // Items queued before a stop are passed over, unless they come before a failed one.
    bool bWorked = false;
    t_nItem = nItem;
    if (nItem < m_nStopBefore.load()) {
      try {
        m_pItems->Work(nItem);
        bWorked = true;
      } catch (...) {
        Fail(nItem, std::current_exception());
      }
    }
    // Marked without the lock, so that many workers ending small items do not queue on it;
    // only the item the calling thread sleeps for takes it, to wake that thread.
    m_done[nItem % m_nWindow].store(bWorked ? kWorked : kPassedOver);
    if (nItem == m_nAwaited.load()) {
      std::lock_guard<std::mutex> wake(m_mutex);
      m_wakeCaller.notify_one();
    }
  }
  lock.lock();
}

void CJobRunner::WorkerLoop() {
  std::unique_lock<std::mutex> lock(m_mutex);
  --m_nStarting;
  for (;;) {
    if (m_queue.empty() && !m_bQuit) {
      // A short look before sleeping: the next item most often comes within microseconds,
      // and a sleeping thread costs the one that wakes it more than the look.
      ++m_nLooking;
      lock.unlock();
      for (int nSpins = 0; nSpins < kSpinsBeforeSleep && m_nQueued.load(std::memory_order_relaxed) == 0; ++nSpins)
        std::this_thread::yield();
      lock.lock();
      --m_nLooking;
    }
    ++m_nIdle;
    m_wakeWorkers.wait(lock, [this] { return m_bQuit || !m_queue.empty(); });
    --m_nIdle;
    if (m_queue.empty()) return;
    WorkOnQueued(lock);
  }
}

void CJobRunner::StopAndJoin() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bQuit = true;
  }
  m_wakeWorkers.notify_all();
  for (std::thread& worker : m_workers) worker.join();
  m_workers.clear();
}

void CJobRunner::Run(CJobItems& items) {
  m_pItems = &items;
  m_nPrepared = m_nFinished = m_nAt = 0;
  m_bEnd = false;
  m_nOpenCount = 0;
  m_nOpenCost = 0;
  m_nBatchesOut = 0;
  try {
    for (;;) {
      FillWindow();
      if (m_nFinished == m_nPrepared) break;
      if (AwaitOldest()) FinishOldest();
    }
  } catch (...) {
    Fail(m_nAt, std::current_exception());
  }
  StopAndJoin();
  AbandonUnfinished();
  m_pItems = nullptr;
  if (m_pError) std::rethrow_exception(m_pError);
  if (m_bCancelled) throw CJobCancelled();
}

void CJobRunner::FillWindow() {
  while (!m_bEnd && MayPrepare() && !m_bStopping.load()) m_bEnd = !PrepareNext();
  // What was prepared is on its way before this thread waits for anything.
  CloseBatch();
}

bool CJobRunner::MayPrepare() const {
  const std::size_t nOut = m_nPrepared - m_nFinished;
  if (nOut >= m_nInFlight) return false;
  if (m_nOpenCount != 0) return true;
  if (m_nBatchesOut >= m_nBatchLimit) return false;
  // One item freed at a time would make batches of one: the window refills a batch at a
  // time, unless the workers have nothing left to take.
  return m_nInFlight - nOut >= std::min(m_nPerBatch, m_nInFlight) || m_nQueued.load() == 0;
}

void CJobRunner::CloseBatch() {
  if (m_nOpenCount == 0) return;
  const std::size_t nFirst = m_nOpenFirst, nCount = m_nOpenCount;
  m_nOpenCount = 0;
  m_nOpenCost = 0;
  if (Queue(nFirst, nCount)) return;
  // No worker to be had: the items are worked on here, in order.
  for (std::size_t nItem = nFirst; nItem < nFirst + nCount; ++nItem) {
    t_nItem = m_nAt = nItem;
    m_pItems->Work(nItem);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_done[nItem % m_nWindow] = kWorked;
  }
}

bool CJobRunner::PrepareNext() {
  t_nItem = m_nAt = m_nPrepared;
  CJobItems::Prepared prepared;
  try {
    prepared = m_pItems->Prepare(m_nAt);
  } catch (const CJobStopped&) {
    throw;
  } catch (...) {
    // An error of this item: the items in flight before it still finish, as when a worker
    // fails.
    Fail(m_nAt, std::current_exception());
    return false;
  }
  if (prepared == CJobItems::kEnd) return false;
  const std::size_t nItem = m_nPrepared++;
  m_endsBatch[nItem % m_nWindow] = 0;
  if (prepared == CJobItems::kWork && IsThreaded()) {
    const ULONGLONG nCost = m_nPerBatch > 1 ? m_pItems->CostOf(nItem) : CJobItems::kAlone;
    const bool bSmall = nCost < kBatchBytes;
    // A large item goes alone; a small one joins the batch being filled while it fits.
    if (!bSmall || m_nOpenCost + nCost > kBatchBytes) CloseBatch();
    if (m_nOpenCount == 0) m_nOpenFirst = nItem;
    ++m_nOpenCount;
    m_nOpenCost += bSmall ? nCost : kBatchBytes;
    if (!bSmall || m_nOpenCount >= m_nPerBatch) CloseBatch();
    return true;
  }
  // Items with nothing to work on are not batched: the batch before them goes on its way.
  CloseBatch();
  t_nItem = m_nAt = nItem;
  if (prepared == CJobItems::kWork) m_pItems->Work(m_nAt);
  std::lock_guard<std::mutex> lock(m_mutex);
  m_done[m_nAt % m_nWindow] = kWorked;
  return true;
}

bool CJobRunner::Queue(std::size_t nFirst, std::size_t nCount) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_nIdle == 0 && m_workers.size() < m_nWorkerLimit) {
    try {
      m_workers.emplace_back([this] { WorkerLoop(); });
      ++m_nStarting;
    } catch (...) {
      // No thread to be had (a limit of threads or of memory): the run goes on with the
      // workers it has, or on this thread alone, with one item in flight for each, since
      // what the last stack left may be all the memory there is.
      m_nWorkerLimit = m_workers.size();
      m_nInFlight = std::max<std::size_t>(1, m_workers.size());
    }
    if (m_workers.empty()) return false;
  }
  for (std::size_t nItem = nFirst; nItem < nFirst + nCount; ++nItem) m_done[nItem % m_nWindow] = kNotDone;
  m_endsBatch[(nFirst + nCount - 1) % m_nWindow] = 1;
  ++m_nBatchesOut;
  m_queue.emplace_back(nFirst, nCount);
  m_nQueued.store(m_queue.size());
  // A worker that takes an item wakes the next one: this thread wakes one only when none is
  // about to look at the queue.
  if (m_nIdle != 0 && m_nLooking == 0) m_wakeWorkers.notify_one();
  return true;
}

bool CJobRunner::AwaitOldest() {
  // Once a later item has failed, the items before it still finish if their work comes out
  // whole.
  bool bReady, bWorked, bFinishAnyway;
  {
    std::unique_lock<std::mutex> lock(m_mutex);
    const std::size_t nSlot = m_nFinished % m_nWindow;
    auto finishAnyway = [&] { return m_nFinished < m_nStopBefore.load(); };
    // While the oldest item is worked on, this thread works on a batch queued that no worker
    // is about to take, rather than wait to be woken for each item. One a worker would take
    // is left to it: this thread would not report, nor see a cancel, until its end.
    while (m_done[nSlot] == kNotDone && !m_bProgressDue && !(m_bStopping.load() && !finishAnyway())) {
      if (m_queue.size() > m_nIdle + m_nLooking + m_nStarting && !m_bStopping.load()) {
        WorkOnQueued(lock);
        continue;
      }
      // A worker that marked the item before it saw m_nAwaited is seen here.
      m_nAwaited.store(m_nFinished);
      if (m_done[nSlot].load() == kNotDone) m_wakeCaller.wait(lock);
      m_nAwaited.store(~std::size_t{0});
    }
    t_nItem = m_nAt = m_nFinished;
    m_bProgressDue = false;
    const char done = m_done[nSlot].load();
    bReady = done != kNotDone;
    bWorked = done == kWorked;
    bFinishAnyway = finishAnyway();
  }
  if (m_bStopping.load()) {
    if (bFinishAnyway && !bReady) return false;
    if (!bFinishAnyway || !bWorked) throw CJobStopped();
  }
  // The progress is reported while the oldest item is worked on.
  ReportIfDue();
  return bReady;
}

void CJobRunner::FinishOldest() {
  t_nItem = m_nAt = m_nFinished;
  m_pItems->Finish(m_nAt);
  if (m_endsBatch[m_nAt % m_nWindow]) --m_nBatchesOut;
  ++m_nFinished;
  ++m_nEntriesDone;
  m_nOldest = m_nFinished;
  Report();
}

void CJobRunner::AbandonUnfinished() {
  if (!m_bStopping.load()) return;
  // A run that failed stopped for its error, whether or not a cancel came too.
  const bool bCancelled = m_bCancelled && !m_pError;
  for (std::size_t nItem = m_nFinished; nItem < m_nPrepared; ++nItem) {
    try {
      m_pItems->Abandon(nItem, bCancelled);
    } catch (...) {
      if (!m_pError) m_pError = std::current_exception();
    }
  }
}

}  // namespace kelto
