// JobThreads.h - the ordered run of a job's items: prepared and finished in order on the
// calling thread, worked on by up to N threads between, a few items per thread in flight,
// with progress and cancel.
#ifndef KELTO_ZIP_JOBTHREADS_H_
#define KELTO_ZIP_JOBTHREADS_H_

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "KeltoZip.h"

namespace kelto {

// A job split into items 0, 1, 2, ... (archive entries). Prepare and Finish run on the
// calling thread in item order; Work runs on a worker, or on the calling thread when the
// runner has one thread. At most Window() items are between their Prepare and their Finish,
// so the job may keep their state in Window() slots (item i in slot i % Window()). The
// window holds more items than there are threads, so that the workers go on with later
// items while an earlier, larger one is still worked on: what an item holds once its Work is
// over (memory, descriptors) counts for every item of the window.
class CJobItems {
 public:
  enum Prepared { kEnd, kNoWork, kWork };
  // kEnd: there is no item nItem (nor any after it); kNoWork: Finish follows without Work.
  virtual Prepared Prepare(std::size_t nItem) = 0;
  virtual void Work(std::size_t nItem) = 0;
  virtual void Finish(std::size_t nItem) = 0;
  // Called after Prepare said kWork: what the item's Work costs, in bytes of data, for a
  // runner that hands items over in batches (CJobRunner's nPerBatch): items of less than
  // kBatchBytes go to a worker together, up to nPerBatch of them or kBatchBytes in all.
  // kAlone (the default) keeps the item in a batch of its own.
  static constexpr ULONGLONG kAlone = ~ULONGLONG{0};
  virtual ULONGLONG CostOf(std::size_t /*nItem*/) { return kAlone; }
  // Once a run has stopped (bCancelled: by the progress callback; else by an error) and every
  // worker has ended: each item prepared and not finished, in order, whether its Work ran,
  // was cut short or never began. An error raised here is raised by the run only when the
  // run has none of its own.
  virtual void Abandon(std::size_t /*nItem*/, bool /*bCancelled*/) {}

 protected:
  ~CJobItems() = default;
};

// Thrown inside a job's items once the runner is stopping (cancelled, or another item
// failed); the runner then raises the reason instead.
struct CJobStopped {};

class CJobRunner {
 public:
  // nThreads 0: one per core. progress may be empty. With more than one thread, up to
  // nPerThread batches per thread are in flight, each of up to nPerBatch items (small ones,
  // CJobItems::CostOf): a worker takes a batch at a time, so that the hand-over and the
  // waking of a worker are not paid for each small item.
  CJobRunner(unsigned nThreads, KeltoProgressFn progress, unsigned nPerThread = 1, unsigned nPerBatch = 1);
  // Batches in flight per thread that keep the workers busy when items differ in size.
  static constexpr unsigned kItemsPerThread = 4;
  // The data of a batch of small items: enough work that a worker's hand-over and wake-up
  // are a small part of it, little enough that a batch does not hold up the items' order.
  static constexpr ULONGLONG kBatchBytes = 128 * 1024;
  CJobRunner(const CJobRunner&) = delete;
  CJobRunner& operator=(const CJobRunner&) = delete;
  ~CJobRunner();

  // The most items in flight: the thread count times the batches per thread times the items
  // per batch; 1 for one thread.
  std::size_t Window() const { return m_nWindow; }
  // The most batches in flight: the thread count times the batches per thread; 1 for one
  // thread. What a job keeps per batch (folders open) it keeps for this many.
  std::size_t Batches() const { return m_nBatchLimit; }
  bool IsThreaded() const { return m_nThreads > 1; }
  // What the progress shows as the totals (0: unknown).
  void SetTotals(ULONGLONG nBytesTotal, DWORD nEntriesTotal);
  // Calling thread, in Prepare: the name the progress shows while the item is the oldest in
  // flight.
  void SetName(std::size_t nItem, std::string strName);

  // Any thread: nBytes more are done. On the calling thread the progress is reported when
  // 1 MiB or more has been done since it last was; a worker wakes the calling thread for
  // that. Returns false once the run is stopping: the caller then throws CJobStopped.
  bool Tick(ULONGLONG nBytes);
  // Tick, throwing CJobStopped when stopping.
  void TickOrStop(ULONGLONG nBytes) {
    if (!Tick(nBytes)) throw CJobStopped();
  }

  // Runs the items until Prepare says kEnd and every item is finished. Raises the error of
  // the earliest failing item, once the items before it whose Work came out whole are
  // finished, or CJobCancelled when the progress callback returned false; every worker has
  // stopped, and the unfinished items are abandoned, when it returns or throws.
  void Run(CJobItems& items);

 private:
  // Calling thread, the steps of Run. Prepares items in order until the window is full, the
  // run stops or there is no next item (m_bEnd).
  void FillWindow();
  // Whether FillWindow prepares another item: the window has room, and when no batch is
  // being filled, room for a whole batch or no batch waiting for a worker.
  bool MayPrepare() const;
  // Prepares the next item, then works on it here or adds it to the batch being filled.
  // False when there is none, or preparing it failed.
  bool PrepareNext();
  // Hands the batch being filled to a worker, or works on it here when no worker runs.
  void CloseBatch();
  // Queues items nFirst.. nFirst + nCount - 1 for a worker as one batch, starting one when
  // none is idle and fewer than the limit run. A thread that cannot be started lowers the
  // limit to the workers running; false when none runs, and the caller then works on the
  // items itself.
  bool Queue(std::size_t nFirst, std::size_t nCount);
  // Waits until the oldest item in flight may be finished (true), or progress is due
  // (false); throws CJobStopped when the run stops before it.
  bool AwaitOldest();
  void FinishOldest();
  // After the stop: CJobItems::Abandon for every item prepared and not finished.
  void AbandonUnfinished();
  // Calling thread: reports the progress, noting a cancel.
  void Report();
  void ReportIfDue();
  void WorkerLoop();
  // Under the lock, which it lets go while it works: the Work of the first queued batch's
  // items, in order, on this thread.
  void WorkOnQueued(std::unique_lock<std::mutex>& lock);
  // Records the failure of item nItem (an exception in flight) and stops the run.
  void Fail(std::size_t nItem, std::exception_ptr pError);
  void StopAndJoin();

  std::size_t m_nThreads;
  std::size_t m_nPerBatch;
  std::size_t m_nBatchLimit;  // batches in flight at most: the thread count times the batches per thread
  std::size_t m_nWindow;
  KeltoProgressFn m_progress;
  std::thread::id m_callingThread;
  std::size_t m_nWorkerLimit;  // the thread count, or fewer once a thread could not be started
  std::size_t m_nInFlight;     // items prepared and not finished: the window, or one per worker once memory ran short

  std::atomic<ULONGLONG> m_nBytesDone{0};
  ULONGLONG m_nBytesReported = 0;
  ULONGLONG m_nBytesTotal = 0;
  DWORD m_nEntriesDone = 0;
  DWORD m_nEntriesTotal = 0;
  std::vector<std::string> m_names;  // by slot
  std::size_t m_nOldest = 0;         // the oldest item in flight

  std::atomic<bool> m_bStopping{false};
  // Once stopping: the items from this one on stop (all of them on a cancel, those from
  // the earliest failed item on a failure); the items before it go on to their Finish.
  std::atomic<std::size_t> m_nStopBefore{~std::size_t{0}};
  bool m_bCancelled = false;

  // Calling thread: the items prepared and finished so far, the item being prepared or
  // finished, and whether Prepare has said kEnd.
  std::size_t m_nPrepared = 0;
  std::size_t m_nFinished = 0;
  std::size_t m_nAt = 0;
  bool m_bEnd = false;
  // The batch being filled: its first item, its items and their cost; and the batches
  // queued and not yet finished (by slot: whether the item ends its batch).
  std::size_t m_nOpenFirst = 0;
  std::size_t m_nOpenCount = 0;
  ULONGLONG m_nOpenCost = 0;
  std::size_t m_nBatchesOut = 0;
  std::vector<char> m_endsBatch;

  // Shared with the workers, under m_mutex.
  std::mutex m_mutex;
  std::condition_variable m_wakeCaller;
  std::condition_variable m_wakeWorkers;
  CJobItems* m_pItems = nullptr;
  std::deque<std::pair<std::size_t, std::size_t>> m_queue;  // batches: first item, items
  std::atomic<std::size_t> m_nQueued{0};  // the queue's length, read without the lock
  // By slot: the item's Work is not over; over and whole (or not needed); over without it
  // (failed, or passed over in a stop). A worker marks its items without the lock; the
  // calling thread reads them under it.
  enum : char { kNotDone, kWorked, kPassedOver };
  std::vector<std::atomic<char>> m_done;
  bool m_bProgressDue = false;
  // The item the calling thread waits for: only its end wakes it. Set under the lock before
  // the calling thread looks at the item's mark a last time and sleeps; a worker that marks
  // that item then wakes it under the lock.
  std::atomic<std::size_t> m_nAwaited{~std::size_t{0}};
  bool m_bQuit = false;
  std::size_t m_nIdle = 0;
  std::size_t m_nLooking = 0;  // workers looking at the queue before they sleep
  std::size_t m_nStarting = 0;  // workers started that have not yet looked at the queue
  std::vector<std::thread> m_workers;
  std::size_t m_nFailedItem = 0;
  std::exception_ptr m_pError;
};

// The thread count nThreads stands for: itself, or the number of cores for 0.
unsigned ThreadCountFor(unsigned nThreads);
// ThreadCountFor(nThreads), lowered so that each item in flight can open nPerItem more
// descriptors with a few to spare: under a low limit of open files a job runs on fewer
// threads rather than fail. At least 1.
unsigned ThreadCountWithin(unsigned nThreads, unsigned nPerItem);

}  // namespace kelto

#endif  // KELTO_ZIP_JOBTHREADS_H_
