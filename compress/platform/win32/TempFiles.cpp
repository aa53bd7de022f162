// TempFiles.cpp - the temporary-file table, its remover, and the console handler that runs it.
//
// A slot goes free -> filling -> ready under the table's mutex; the remover, which takes no
// lock, claims a ready slot (ready -> removing), deletes its file and frees it. A slot's
// names change only while it is filling, so whoever holds a ready or removing slot reads
// them whole, and Release never frees a slot the remover holds.
//
// Win32 deletes by path, so a slot keeps the file's full path beside the folder's
// descriptor and the name, the key of Release; CFolder::Open tells the table the folder's
// full path (RememberFolder). The files are open sharing deletion: one still being written
// is deleted all the same, and goes when its last handle is closed.
//
// Windows has no signals: Ctrl-C, Ctrl-Break and the closing of the console reach a process
// as console control events, each on a thread of its own. The handler installed when the
// library is loaded removes the temporary files and passes the event on, so the system ends
// the process. Handlers run last registered first: one a program installs later (to cancel
// its job and clean up itself) is asked before, and the files go only when it lets the event
// through.
#define KELTO_NO_GLOBAL_TYPES
#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "../TempRegistry.h"
#include "Win32Calls.h"

namespace kelto {

namespace {

constexpr int kSlots = 256;
constexpr std::size_t kNameSize = 256;   // a name of the folder and the terminator
constexpr std::size_t kPathSize = 1024;  // the file's full path, prefixed, in UTF-16

enum SlotState : int { kFree, kFilling, kReady, kRemoving };

struct Slot {
  std::atomic<int> nState{kFree};
  std::atomic<int> hFolder{-1};
  char szName[kNameSize];
  wchar_t szPath[kPathSize];
};

static_assert(std::atomic<int>::is_always_lock_free, "the remover takes no lock");

Slot g_slots[kSlots];
std::mutex g_mutex;  // orders Register and Release; never taken by the remover

bool Holds(const Slot& slot, int hFolder, const char* pszName) {
  return slot.nState.load() == kReady && slot.hFolder.load() == hFolder &&
         std::strcmp(slot.szName, pszName) == 0;
}

// The full paths of the open folders, by descriptor; under g_mutex.
std::map<int, std::wstring> g_folderPaths;

// The full path of pszName in the folder of descriptor hFolder, into szPath, prefixed with
// "\\?\" so that no length cuts it; false when the folder is unknown or the path does not
// fit. Called under g_mutex.
bool FullPathOf(int hFolder, const char* pszName, wchar_t (&szPath)[kPathSize]) {
  const auto found = g_folderPaths.find(hFolder);
  std::wstring wstrName;
  if (found == g_folderPaths.end() || !win32::WidePath(pszName, wstrName)) return false;
  const std::wstring& wstrFolder = found->second;
  std::wstring wstrPath;
  if (wstrFolder.compare(0, 4, L"\\\\?\\") == 0)
    wstrPath = wstrFolder;
  else if (wstrFolder.compare(0, 2, L"\\\\") == 0)
    wstrPath = L"\\\\?\\UNC\\" + wstrFolder.substr(2);
  else
    wstrPath = L"\\\\?\\" + wstrFolder;
  if (wstrPath.back() != L'\\') wstrPath += L'\\';
  wstrPath += wstrName;
  if (wstrPath.size() + 1 > kPathSize) return false;
  std::memcpy(szPath, wstrPath.c_str(), (wstrPath.size() + 1) * sizeof(wchar_t));
  return true;
}

BOOL WINAPI RemoveOnConsoleEvent(::DWORD dwEvent) {
  switch (dwEvent) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      RemoveTemporaryFiles();
      break;
    default:
      break;
  }
  return FALSE;
}

// Installs the handler when the library is loaded, before a program's own handlers.
const bool g_bHandlerInstalled = SetConsoleCtrlHandler(RemoveOnConsoleEvent, TRUE) != 0;

}  // namespace

namespace temp {

void Register(int hFolder, const char* pszName) noexcept {
  const std::size_t nLength = std::strlen(pszName);
  if (nLength >= kNameSize) return;
  std::lock_guard<std::mutex> lock(g_mutex);
  static wchar_t szPath[kPathSize];  // under g_mutex
  try {
    if (!FullPathOf(hFolder, pszName, szPath)) return;
  } catch (...) {
    return;  // no memory for the path: the file stays unregistered
  }
  for (Slot& slot : g_slots) {
    int nState = kFree;
    if (!slot.nState.compare_exchange_strong(nState, kFilling)) continue;
    std::memcpy(slot.szName, pszName, nLength + 1);
    std::memcpy(slot.szPath, szPath, sizeof szPath);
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
  g_folderPaths.erase(hFolder);
  for (Slot& slot : g_slots) {
    if (slot.hFolder.load() != hFolder) continue;
    int nState = kReady;
    slot.nState.compare_exchange_strong(nState, kFree);
    // A remover on another thread still deletes the slot's file: the descriptor may not be
    // closed (and its number reused) before that is done.
    while (slot.nState.load() == kRemoving) std::this_thread::yield();
  }
}

}  // namespace temp

void win32::RememberFolder(int hFolder, const std::wstring& wstrFullPath) noexcept {
  std::lock_guard<std::mutex> lock(g_mutex);
  try {
    g_folderPaths[hFolder] = wstrFullPath;
  } catch (...) {
    g_folderPaths.erase(hFolder);  // no memory: files made there stay unregistered
  }
}

void RemoveTemporaryFiles() noexcept {
  const int nSavedErrno = errno;
  const ::DWORD dwSavedError = GetLastError();
  for (Slot& slot : g_slots) {
    int nState = kReady;
    if (!slot.nState.compare_exchange_strong(nState, kRemoving)) continue;
    // A file made read-only (SetPermissions) is deleted too.
    if (!DeleteFileW(slot.szPath)) {
      SetFileAttributesW(slot.szPath, FILE_ATTRIBUTE_NORMAL);
      DeleteFileW(slot.szPath);
    }
    slot.nState.store(kFree);
  }
  SetLastError(dwSavedError);
  errno = nSavedErrno;
}

}  // namespace kelto
