// FaultPoints.h - where the platform layer asks the armed fault plan (internal).
//
// Each call counts one operation of its kind. Nothing here is exported.
#ifndef KELTO_PLATFORM_FAULTPOINTS_H_
#define KELTO_PLATFORM_FAULTPOINTS_H_

#include <cstddef>

#include "Faults.h"

namespace kelto {
namespace fault {

// True when this operation is to fail; errno then holds the plan's error.
bool Fails(FaultPlan::Op op) noexcept;
// The bytes of a write of nCount that may go to the file (nCount with no plan armed);
// 0 with errno set when the write is to fail.
std::size_t WriteAllowance(std::size_t nCount) noexcept;

}  // namespace fault
}  // namespace kelto

#endif  // KELTO_PLATFORM_FAULTPOINTS_H_
