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

template <typename T>
T* AllocateObject() noexcept {
  if (fault::Fails(FaultPlan::kAlloc)) return nullptr;
  return new (std::nothrow) T();
}

}  // namespace kelto

#endif  // KELTO_PLATFORM_ALLOCATE_H_
