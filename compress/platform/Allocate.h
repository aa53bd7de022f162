// Allocate.h - the one way the library allocates its buffers and codec state (internal).
//
// Both return null when the memory cannot be had, or when the armed fault plan fails the
// allocation; what they return is freed with delete[] and delete as usual.
#ifndef KELTO_PLATFORM_ALLOCATE_H_
#define KELTO_PLATFORM_ALLOCATE_H_

#include <cstddef>
#include <new>

#include "FaultPoints.h"
#include "WinTypes.h"

namespace kelto {

template <typename T>
T* AllocateArray(std::size_t nCount) noexcept {
  if (fault::Fails(FaultPlan::kAlloc)) return nullptr;
  return new (std::nothrow) T[nCount];
}

inline BYTE* AllocateBytes(std::size_t nCount) noexcept { return AllocateArray<BYTE>(nCount); }

// An object that cannot be built (its constructor throws) cannot be had either.
template <typename T, typename... Args>
T* AllocateObject(Args&&... args) noexcept {
  if (fault::Fails(FaultPlan::kAlloc)) return nullptr;
  try {
    return new (std::nothrow) T(static_cast<Args&&>(args)...);
  } catch (...) {
    return nullptr;
  }
}

}  // namespace kelto

#endif  // KELTO_PLATFORM_ALLOCATE_H_
