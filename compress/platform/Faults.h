// Faults.h - fault injection for tests (internal): makes chosen file operations and allocations
// of the library fail, as a full or failing disk and an exhausted heap would.
//
// A test hook, not for production use. While a plan is armed, every open/openat,
// write/pwrite, fsync, close, rename, fstat of an open file and every allocation of a library
// buffer (stream buffer, overflow buffer, dictionary blocks, codec state) is counted by kind,
// and the k-th one of a kind fails with the plan's errno: the call is not made (a close still
// releases its descriptor). A write quota makes writes fail with ENOSPC once that many bytes were
// written in total; the write that reaches it is cut short there. The plan is process-wide;
// arm it only while no other thread uses the library. The library does not export it: tests
// reach it through KeltoCompressTesting, the same objects as a static library.
#ifndef KELTO_PLATFORM_FAULTS_H_
#define KELTO_PLATFORM_FAULTS_H_

#include "WinTypes.h"

namespace kelto {

struct FaultPlan {
  enum Op { kOpen, kWrite, kFsync, kClose, kRename, kAlloc, kStat, kCount_ };
  int nFailAt[kCount_];   // 0: never; k: the k-th such operation since arming fails
  int nErrno;             // what a failing operation reports; 0: EIO
  ULONGLONG nWriteQuota;  // ENOSPC once this many bytes were written; 0: no quota
};

// Arms a copy of *pPlan and sets every count to 0; null disarms.
void SetFaultPlan(const FaultPlan* pPlan);
// The operations of the kind seen since the plan was armed, the failing one included.
int FaultCount(FaultPlan::Op op);

}  // namespace kelto

#endif  // KELTO_PLATFORM_FAULTS_H_
