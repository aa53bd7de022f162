// JobThreadsTest.cpp - the ordered run of a job's items when one fails: the items before it
// still work to their end and finish in order, the items after it stop, and its error is
// the one raised; a run that stops abandons every item it did not finish.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "JobThreads.h"

namespace kelto_test {

using kelto::CJobItems;
using kelto::CJobRunner;

namespace {

// Item 2 fails at once; item 0 goes on working after that failure, item 3 works until it is
// told to stop.
class CFailingItems : public CJobItems {
 public:
  explicit CFailingItems(CJobRunner& runner) : m_runner(runner) {}

  Prepared Prepare(std::size_t nItem) override { return nItem < 4 ? kWork : kEnd; }
  void Work(std::size_t nItem) override {
    if (nItem == 2) {
      m_bFailed = true;
      AfxThrowFileException(CFileException::hardIO, EIO, "item 2");
    }
    if (nItem == 0) {
      while (!m_bFailed) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      // Long enough for the runner to have taken note of the failure.
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      m_runner.TickOrStop(1);
    }
    if (nItem == 3)
      for (;;) {
        m_runner.TickOrStop(0);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
  }
  void Finish(std::size_t nItem) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_finished.push_back(nItem);
  }

  std::vector<std::size_t> m_finished;

 private:
  CJobRunner& m_runner;
  std::atomic<bool> m_bFailed{false};
  std::mutex m_mutex;
};

TEST(JobRunner, ItemsBeforeAFailedOneStillFinish) {
  CJobRunner runner(4, nullptr);
  CFailingItems items(runner);
  try {
    runner.Run(items);
    ADD_FAILURE() << "the run succeeded";
  } catch (const CFileException& e) {
    EXPECT_EQ(e.m_strFileName, "item 2");
  }
  EXPECT_EQ(items.m_finished, (std::vector<std::size_t>{0, 1}));
}

// Preparing item 2 fails on the calling thread while items 0 and 1 are still worked on:
// they finish, and the error is item 2's.
class CFailingPrepare : public CJobItems {
 public:
  Prepared Prepare(std::size_t nItem) override {
    if (nItem == 2) AfxThrowFileException(CFileException::hardIO, EIO, "prepare 2");
    return kWork;
  }
  void Work(std::size_t) override { std::this_thread::sleep_for(std::chrono::milliseconds(30)); }
  void Finish(std::size_t nItem) override { m_finished.push_back(nItem); }

  std::vector<std::size_t> m_finished;
};

TEST(JobRunner, ItemsInFlightFinishWhenALaterPrepareFails) {
  CJobRunner runner(4, nullptr);
  CFailingPrepare items;
  try {
    runner.Run(items);
    ADD_FAILURE() << "the run succeeded";
  } catch (const CFileException& e) {
    EXPECT_EQ(e.m_strFileName, "prepare 2");
  }
  EXPECT_EQ(items.m_finished, (std::vector<std::size_t>{0, 1}));
}

// Items 0 to 5; item nFailAt fails at once. With several threads the items before it wait
// for that failure, the items after it (and, without a failure, every item but the first)
// work until told to stop. Abandon may itself throw.
class CStoppedItems : public CJobItems {
 public:
  CStoppedItems(CJobRunner& runner, std::size_t nFailAt, bool bThrowInAbandon)
      : m_runner(runner), m_nFailAt(nFailAt), m_bThrowInAbandon(bThrowInAbandon) {}

  Prepared Prepare(std::size_t nItem) override { return nItem < 6 ? kWork : kEnd; }
  void Work(std::size_t nItem) override {
    if (nItem == m_nFailAt) {
      m_bFailed = true;
      AfxThrowFileException(CFileException::hardIO, EIO, "failing item");
    }
    if (nItem < m_nFailAt && (nItem == 0 || m_nFailAt != kNone)) {
      if (nItem == 0) m_bZeroWorked = true;
      if (!m_runner.IsThreaded() || m_nFailAt == kNone) return;
      while (!m_bFailed) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      // Long enough for the runner to have taken note of the failure.
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      return;
    }
    for (;;) {
      // The calling thread works on queued items while it waits for the oldest; one that
      // looped there would keep item 0 from finishing, so that no cancel ever came (the
      // callback runs as an item finishes). There it ends once item 0 is worked, unfinished.
      if (m_nFailAt == kNone && m_runner.IsThreaded() && std::this_thread::get_id() == m_caller && m_bZeroWorked)
        return;
      m_runner.TickOrStop(0);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  void Finish(std::size_t nItem) override { m_finished.push_back(nItem); }
  void Abandon(std::size_t nItem, bool bCancelled) override {
    m_abandoned.push_back(nItem);
    m_cancelled.push_back(bCancelled);
    if (m_bThrowInAbandon) AfxThrowFileException(CFileException::hardIO, EIO, "abandon");
  }

  static constexpr std::size_t kNone = ~std::size_t{0};
  std::vector<std::size_t> m_finished, m_abandoned;
  std::vector<bool> m_cancelled;

 private:
  CJobRunner& m_runner;
  const std::size_t m_nFailAt;
  const bool m_bThrowInAbandon;
  std::atomic<bool> m_bFailed{false};
  std::atomic<bool> m_bZeroWorked{false};
  const std::thread::id m_caller = std::this_thread::get_id();
};

// A run that stops abandons, in order and on the calling thread, exactly the items it
// prepared and did not finish, telling a cancel from a failure; it raises CJobCancelled for
// a cancel, the item's error for a failure, and an error of Abandon only in place of a cancel.
TEST(JobRunner, StoppedRunAbandonsEveryUnfinishedItemInOrder) {
  constexpr std::size_t kNone = CStoppedItems::kNone;
  const struct {
    const char* name;
    unsigned nThreads;
    std::size_t nFailAt;  // kNone: the progress callback cancels after the first item
    bool bThrowInAbandon;
    std::vector<std::size_t> finished, abandoned;
    const char* error;  // the file the error names; "" for a cancel
  } cases[] = {
      {"cancel, 4 threads", 4, kNone, false, {0}, {1, 2, 3}, ""},
      {"cancel, 1 thread", 1, kNone, false, {0}, {}, ""},
      {"failure, 4 threads", 4, 2, false, {0, 1}, {2, 3}, "failing item"},
      {"failure, 1 thread", 1, 2, false, {0, 1}, {2}, "failing item"},
      {"cancel, Abandon throws", 4, kNone, true, {0}, {1, 2, 3}, "abandon"},
      {"failure, Abandon throws", 4, 2, true, {0, 1}, {2, 3}, "failing item"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    KeltoProgressFn cancel;
    if (c.nFailAt == kNone) cancel = [](const CJobProgress&) { return false; };
    CJobRunner runner(c.nThreads, cancel);
    CStoppedItems items(runner, c.nFailAt, c.bThrowInAbandon);
    try {
      runner.Run(items);
      ADD_FAILURE() << "the run succeeded";
    } catch (const CFileException& e) {
      EXPECT_EQ(e.m_strFileName, c.error);
      EXPECT_EQ(dynamic_cast<const CJobCancelled*>(&e) != nullptr, *c.error == '\0') << e.what();
    }
    EXPECT_EQ(items.m_finished, c.finished);
    EXPECT_EQ(items.m_abandoned, c.abandoned);
    EXPECT_EQ(items.m_cancelled, std::vector<bool>(c.abandoned.size(), c.nFailAt == kNone));
  }
}

// Many items, most of them small enough to go to the workers in batches, some alone, some
// with nothing to work on; item nFailAt (when given) fails. Checks what the runner promises
// the job: each item worked once, after its Prepare and before its Finish, Finish in order,
// and no more than Window() items between Prepare and Finish (the slot of item i is free of
// item i - Window() when item i is prepared).
class CBatchedItems : public CJobItems {
 public:
  CBatchedItems(CJobRunner& runner, std::size_t nItems, std::size_t nFailAt)
      : m_worked(nItems), m_runner(runner), m_nItems(nItems), m_nFailAt(nFailAt), m_slots(runner.Window(), kFree) {}

  Prepared Prepare(std::size_t nItem) override {
    if (nItem >= m_nItems) return kEnd;
    if (m_slots[nItem % m_slots.size()] != kFree) ++m_nSlotClashes;
    m_slots[nItem % m_slots.size()] = nItem;
    return nItem % 37 == 5 ? kNoWork : kWork;
  }
  ULONGLONG CostOf(std::size_t nItem) override {
    return nItem % 11 == 3 ? kAlone : (nItem % 7) * (CJobRunner::kBatchBytes / 10);
  }
  void Work(std::size_t nItem) override {
    if (m_slots[nItem % m_slots.size()] != nItem) ++m_nSlotClashes;
    ++m_worked[nItem];
    if (nItem == m_nFailAt) AfxThrowFileException(CFileException::hardIO, EIO, "failing item");
    if (nItem % 5 == 0) std::this_thread::sleep_for(std::chrono::microseconds(50));
    m_runner.TickOrStop(1);
  }
  void Finish(std::size_t nItem) override {
    if (m_slots[nItem % m_slots.size()] != nItem) ++m_nSlotClashes;
    m_slots[nItem % m_slots.size()] = kFree;
    if (m_worked[nItem] != (nItem % 37 == 5 ? 0 : 1)) ++m_nUnworkedFinishes;
    m_finished.push_back(nItem);
  }

  std::vector<std::size_t> m_finished;
  std::vector<std::atomic<int>> m_worked;
  int m_nSlotClashes = 0;
  int m_nUnworkedFinishes = 0;  // or worked with nothing to work on

 private:
  static constexpr std::size_t kFree = ~std::size_t{0};
  CJobRunner& m_runner;
  const std::size_t m_nItems, m_nFailAt;
  std::vector<std::size_t> m_slots;
};

// Handing small items over in batches must keep every promise of the run: items worked
// once and finished in order within the window, and on a failure inside a batch the items
// before it finished, those after it (in its batch or later) never, its error raised.
TEST(JobRunner, BatchedItemsKeepTheOrderTheWindowAndTheEarliestError) {
  constexpr std::size_t kItems = 3000, kNone = ~std::size_t{0};
  const struct {
    const char* name;
    unsigned nThreads, nPerBatch;
    std::size_t nFailAt;
  } cases[] = {
      {"4 threads, batches of 16", 4, 16, kNone},
      {"15 threads, batches of 16", 15, 16, kNone},
      {"4 threads, batches of 1", 4, 1, kNone},
      {"1 thread, batches asked for", 1, 16, kNone},
      {"failure inside a batch", 4, 16, 1001},
      {"failure of the first item", 8, 16, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CJobRunner runner(c.nThreads, nullptr, CJobRunner::kItemsPerThread, c.nPerBatch);
    CBatchedItems items(runner, kItems, c.nFailAt);
    std::size_t nFinishedUpTo = kItems;
    try {
      runner.Run(items);
      EXPECT_EQ(c.nFailAt, kNone) << "the run succeeded";
    } catch (const CFileException& e) {
      EXPECT_EQ(e.m_strFileName, "failing item");
      nFinishedUpTo = c.nFailAt;
    }
    ASSERT_EQ(items.m_finished.size(), nFinishedUpTo);
    for (std::size_t i = 0; i < items.m_finished.size(); ++i) ASSERT_EQ(items.m_finished[i], i);
    EXPECT_EQ(items.m_nSlotClashes, 0);
    EXPECT_EQ(items.m_nUnworkedFinishes, 0);
    for (std::size_t i = 0; i < kItems; ++i) ASSERT_LE(items.m_worked[i].load(), 1) << "item " << i;
  }
}

}  // namespace

}  // namespace kelto_test
