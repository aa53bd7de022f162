// TempFiles.cpp - the temporary-file table and its signal-safe remover.
//
// A slot goes free -> filling -> ready under the table's mutex; the remover, which takes no
// lock, claims a ready slot (ready -> removing), unlinks its name and frees it. A slot's
// name and folder change only while it is filling, so whoever holds a ready or removing
// slot reads them whole, and Release never frees a slot the remover holds.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>

#include "TempRegistry.h"

namespace kelto {

namespace {

constexpr int kSlots = 256;
constexpr std::size_t kNameSize = 256;  // NAME_MAX and the terminator

enum SlotState : int { kFree, kFilling, kReady, kRemoving };

struct Slot {
  std::atomic<int> nState{kFree};
  std::atomic<int> hFolder{-1};
  char szName[kNameSize];
};

static_assert(std::atomic<int>::is_always_lock_free, "the remover runs in signal handlers");

Slot g_slots[kSlots];
std::mutex g_mutex;  // orders Register and Release; never taken by the remover

bool Holds(const Slot& slot, int hFolder, const char* pszName) {
  return slot.nState.load() == kReady && slot.hFolder.load() == hFolder &&
         std::strcmp(slot.szName, pszName) == 0;
}

}  // namespace

namespace temp {

void Register(int hFolder, const char* pszName) noexcept {
  const std::size_t nLength = std::strlen(pszName);
  if (nLength >= kNameSize) return;
  std::lock_guard<std::mutex> lock(g_mutex);
  for (Slot& slot : g_slots) {
    int nState = kFree;
    if (!slot.nState.compare_exchange_strong(nState, kFilling)) continue;
    std::memcpy(slot.szName, pszName, nLength + 1);
    slot.hFolder.store(hFolder);
    slot.nState.store(kReady);
    return;
  }
}

void Release(int hFolder, const char* pszName) noexcept {
  std::lock_guard<std::mutex> lock(g_mutex);
  for (Slot& slot : g_slots) {
    if (!Holds(slot, hFolder, pszName)) continue;
    int nState = kReady;
    slot.nState.compare_exchange_strong(nState, kFree);
    return;
  }
}

void ReleaseFolder(int hFolder) noexcept {
  std::lock_guard<std::mutex> lock(g_mutex);
  for (Slot& slot : g_slots) {
    if (slot.hFolder.load() != hFolder) continue;
    int nState = kReady;
    slot.nState.compare_exchange_strong(nState, kFree);
    // A remover on another thread still uses the descriptor: it may not be closed (and its
    // number reused) before that unlink is done.
    while (slot.nState.load() == kRemoving) std::this_thread::yield();
  }
}

}  // namespace temp

void RemoveTemporaryFiles() noexcept {
  const int nSavedErrno = errno;
  for (Slot& slot : g_slots) {
    int nState = kReady;
    if (!slot.nState.compare_exchange_strong(nState, kRemoving)) continue;
    ::unlinkat(slot.hFolder.load(), slot.szName, 0);
    slot.nState.store(kFree);
  }
  errno = nSavedErrno;
}

}  // namespace kelto
