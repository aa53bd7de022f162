// Signals.cpp - the signal handler and the table of temporary files it removes.
//
// Everything the handler does is async-signal-safe: system calls on fixed tables filled
// before the signal, no allocation, no stdio.
#include "Signals.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

namespace kelto {
namespace {

constexpr int kSlots = 64;
constexpr std::size_t kNameSize = 256;

struct CSlot {
  std::atomic<int> nState{0};  // 0 free, 1 being filled, 2 registered
  int hFolder = -1;
  bool bFolder = false;
  char szName[kNameSize] = {};
};

CSlot g_slots[kSlots];
volatile sig_atomic_t g_bProgressShown = 0;

const int kHandled[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

void HandledSet(sigset_t* pSet) {
  sigemptyset(pSet);
  for (int nSignal : kHandled) sigaddset(pSet, nSignal);
}

// Calls fn(name) for every entry of the folder open as hFolder but "." and "..".
template <typename Fn>
void ForEachEntry(int hFolder, Fn fn) {
  alignas(8) char buffer[4096];
  for (;;) {
    long nGot = syscall(SYS_getdents64, hFolder, buffer, sizeof buffer);
    if (nGot <= 0) return;
    for (long nAt = 0; nAt < nGot;) {
      // struct linux_dirent64: d_ino (8), d_off (8), d_reclen (2), d_type (1), d_name.
      unsigned short nLength;
      std::memcpy(&nLength, buffer + nAt + 16, sizeof nLength);
      const char* pszName = buffer + nAt + 19;
      if (std::strcmp(pszName, ".") != 0 && std::strcmp(pszName, "..") != 0) fn(pszName);
      nAt += nLength;
    }
  }
}

void RemoveRegistered() {
  for (CSlot& slot : g_slots) {
    if (slot.nState.load() != 2) continue;
    if (slot.bFolder) {
      int hInner = ::openat(slot.hFolder, slot.szName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (hInner >= 0) {
        // Removing entries while reading the folder may hide some from the pass: read again
        // until a pass finds none.
        for (bool bRemoved = true; bRemoved;) {
          bRemoved = false;
          ::lseek(hInner, 0, SEEK_SET);
          ForEachEntry(hInner, [hInner, &bRemoved](const char* pszName) {
            if (::unlinkat(hInner, pszName, 0) == 0) bRemoved = true;
          });
        }
        ::close(hInner);
      }
      ::unlinkat(slot.hFolder, slot.szName, AT_REMOVEDIR);
    } else {
      ::unlinkat(slot.hFolder, slot.szName, 0);
    }
  }
}

// The archive jobs' own temporary files: the ones this process holds open for writing whose
// name is the pattern of every temporary name, ".kelto-tmp-" and 12 letters or digits. Only
// a file this run created can be open so in it.
bool IsJobTemporaryName(const char* pszPath) {
  const char* pszName = std::strrchr(pszPath, '/');
  pszName = pszName ? pszName + 1 : pszPath;
  static const char kPrefix[] = ".kelto-tmp-";
  constexpr std::size_t kPrefixLength = sizeof kPrefix - 1;
  if (std::strncmp(pszName, kPrefix, kPrefixLength) != 0 || std::strlen(pszName) != kPrefixLength + 12)
    return false;
  for (const char* p = pszName + kPrefixLength; *p; ++p) {
    char c = *p;
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
  }
  return true;
}

void RemoveOpenJobTemporaries() {
  int hFds = ::open("/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (hFds < 0) return;
  ForEachEntry(hFds, [hFds](const char* pszFd) {
    int nFd = 0;
    for (const char* p = pszFd; *p; ++p) {
      if (*p < '0' || *p > '9') return;
      nFd = nFd * 10 + (*p - '0');
    }
    if (nFd == hFds) return;
    int nFlags = ::fcntl(nFd, F_GETFL);
    if (nFlags < 0 || (nFlags & O_ACCMODE) == O_RDONLY) return;
    char szPath[4096];
    ssize_t nLength = ::readlinkat(hFds, pszFd, szPath, sizeof szPath - 1);
    if (nLength <= 0 || szPath[0] != '/') return;
    szPath[nLength] = '\0';
    if (IsJobTemporaryName(szPath)) ::unlink(szPath);
  });
  ::close(hFds);
}

volatile sig_atomic_t g_bJobRunning = 0;
volatile sig_atomic_t g_nPendingSignal = 0;
// A job gets this long to stop before the handler acts itself.
constexpr unsigned kCancelGraceSeconds = 1;

[[noreturn]] void RemoveAndExit(int nSignal) {
  if (g_bProgressShown && nSignal != SIGPIPE) {
    ssize_t nIgnored = ::write(STDERR_FILENO, "\n", 1);
    (void)nIgnored;
  }
  RemoveRegistered();
  // Until the library removes its own temporary files here, the host finds them.
  RemoveOpenJobTemporaries();
  ::_exit(128 + nSignal);
}

void OnSignal(int nSignal) {
  if (nSignal != SIGPIPE && g_bJobRunning && g_nPendingSignal == 0) {
    g_nPendingSignal = nSignal;
    ::alarm(kCancelGraceSeconds);
    return;
  }
  RemoveAndExit(g_nPendingSignal != 0 && nSignal != SIGPIPE ? g_nPendingSignal : nSignal);
}

// The job did not stop in time.
void OnAlarm(int) {
  if (g_nPendingSignal != 0) RemoveAndExit(g_nPendingSignal);
}

}  // namespace

void InstallSignalHandlers() {
  // A file grown past RLIMIT_FSIZE then fails its write with EFBIG, which the run reports and
  // cleans up after, instead of ending the process on the spot.
  ::signal(SIGXFSZ, SIG_IGN);
  struct sigaction action {};
  action.sa_handler = OnSignal;
  HandledSet(&action.sa_mask);
  for (int nSignal : kHandled) {
    // A signal ignored when the run began (nohup, a shell's background job) stays ignored.
    struct sigaction previous {};
    if (::sigaction(nSignal, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN && nSignal != SIGPIPE)
      continue;
    ::sigaction(nSignal, &action, nullptr);
  }
  struct sigaction alarmAction {};
  alarmAction.sa_handler = OnAlarm;
  HandledSet(&alarmAction.sa_mask);
  ::sigaction(SIGALRM, &alarmAction, nullptr);
}

CCancellableJob::CCancellableJob() { g_bJobRunning = 1; }

CCancellableJob::~CCancellableJob() { g_bJobRunning = 0; }

int PendingSignal() { return g_nPendingSignal; }

int RegisterTemporary(int hFolder, const std::string& strName, bool bFolder) {
  if (strName.size() >= kNameSize) return -1;
  for (int i = 0; i < kSlots; ++i) {
    int nFree = 0;
    if (!g_slots[i].nState.compare_exchange_strong(nFree, 1)) continue;
    CSlot& slot = g_slots[i];
    slot.hFolder = ::fcntl(hFolder, F_DUPFD_CLOEXEC, 0);
    if (slot.hFolder < 0) {
      slot.nState.store(0);
      return -1;
    }
    slot.bFolder = bFolder;
    std::memcpy(slot.szName, strName.c_str(), strName.size() + 1);
    slot.nState.store(2);
    return i;
  }
  return -1;
}

void ReleaseTemporary(int nSlot) {
  if (nSlot < 0 || nSlot >= kSlots) return;
  CSlot& slot = g_slots[nSlot];
  slot.nState.store(1);
  ::close(slot.hFolder);
  slot.hFolder = -1;
  slot.nState.store(0);
}

CSignalBlock::CSignalBlock() {
  sigset_t set;
  HandledSet(&set);
  ::pthread_sigmask(SIG_BLOCK, &set, &m_previous);
}

CSignalBlock::~CSignalBlock() { ::pthread_sigmask(SIG_SETMASK, &m_previous, nullptr); }

void SetProgressShown(bool bShown) { g_bProgressShown = bShown ? 1 : 0; }

}  // namespace kelto
