// JobRunnerTest.cpp - the ordered run of a job's items when one fails: the items before it
// still work to their end and finish in order, the items after it stop, and its error is
// the one raised.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "JobThreads.h"

namespace kelto {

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

}  // namespace

}  // namespace kelto
