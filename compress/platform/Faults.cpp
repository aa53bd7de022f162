// Faults.cpp - the armed fault plan and its counters.
#include <atomic>
#include <cerrno>

#include "FaultPoints.h"

namespace kelto {

namespace {

// Lock-free atomics only: the points are reached from every thread of a job.
std::atomic<bool> g_bArmed{false};
std::atomic<int> g_nFailAt[FaultPlan::kCount_];
std::atomic<int> g_nSeen[FaultPlan::kCount_];
std::atomic<int> g_nErrno{EIO};
std::atomic<ULONGLONG> g_nQuota{0};
std::atomic<ULONGLONG> g_nWritten{0};

}  // namespace

void SetFaultPlan(const FaultPlan* pPlan) {
  // Disarmed first and armed last: an operation that starts while the fields are being replaced
  // passes straight through instead of meeting half of a plan.
  g_bArmed.store(false);
  for (int op = 0; op < FaultPlan::kCount_; ++op) {
    g_nFailAt[op].store(pPlan ? pPlan->nFailAt[op] : 0);
    g_nSeen[op].store(0);
  }
  g_nErrno.store(pPlan && pPlan->nErrno != 0 ? pPlan->nErrno : EIO);
  g_nQuota.store(pPlan ? pPlan->nWriteQuota : 0);
  g_nWritten.store(0);
  g_bArmed.store(pPlan != nullptr);
}

int FaultCount(FaultPlan::Op op) { return op >= 0 && op < FaultPlan::kCount_ ? g_nSeen[op].load() : 0; }

namespace fault {

bool Fails(FaultPlan::Op op) noexcept {
  if (!g_bArmed.load(std::memory_order_relaxed)) return false;
  // The count includes this operation, so it starts at 1 and an nFailAt of 0 never matches.
  // Equality makes the failure happen once: with nFailAt 2 the first call passes, the second fails
  // and the third passes again.
  const int nSeen = g_nSeen[op].fetch_add(1) + 1;
  if (nSeen != g_nFailAt[op].load()) return false;
  errno = g_nErrno.load();
  return true;
}

std::size_t WriteAllowance(std::size_t nCount) noexcept {
  if (!g_bArmed.load(std::memory_order_relaxed)) return nCount;
  if (Fails(FaultPlan::kWrite)) return 0;
  const ULONGLONG nQuota = g_nQuota.load();
  if (nQuota == 0) return nCount;
  ULONGLONG nWritten = g_nWritten.load();
  std::size_t nAllowed;
  // The share is claimed before the write is made. With a quota of 100 and 90 claimed, a write of
  // 30 gets 10 and the next one ENOSPC. A failed exchange reloads nWritten, so the share is worked
  // out anew.
  do {
    if (nWritten >= nQuota) {
      errno = ENOSPC;
      return 0;
    }
    nAllowed = nQuota - nWritten < nCount ? static_cast<std::size_t>(nQuota - nWritten) : nCount;
  } while (!g_nWritten.compare_exchange_weak(nWritten, nWritten + nAllowed));
  return nAllowed;
}

}  // namespace fault
}  // namespace kelto
