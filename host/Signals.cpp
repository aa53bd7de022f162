// Signals.cpp - the signal handler: the running job cancelled, or the temporary files
// removed and the run ended.
//
// Everything the handler does is async-signal-safe: system calls, the library's remover of
// temporary files (a fixed table filled before the signal), no allocation, no stdio.
#include "Signals.h"

#include <kelto/platform/File.h>
#include <kelto/platform/TempFiles.h>
#include <unistd.h>

namespace kelto {
namespace {

volatile sig_atomic_t g_bProgressShown = 0;

const int kHandled[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

void HandledSet(sigset_t* pSet) {
  sigemptyset(pSet);
  for (int nSignal : kHandled) sigaddset(pSet, nSignal);
}

volatile sig_atomic_t g_bJobRunning = 0;
volatile sig_atomic_t g_nPendingSignal = 0;
// A job gets this long to stop before the handler acts itself.
constexpr unsigned kCancelGraceSeconds = 1;

[[noreturn]] void RemoveAndExit(int nSignal) {
  if (g_bProgressShown && nSignal != SIGPIPE) KeltoSignalSafeWrite(STDERR_FILENO, "\n", 1);
  EndBySignal(nSignal);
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

CCancellableJob::~CCancellableJob() {
  g_bJobRunning = 0;
  // The job is over, stopped or not: the verb now ends the run itself, without the grace.
  if (g_nPendingSignal != 0) ::alarm(0);
}

int PendingSignal() { return g_nPendingSignal; }

void EndBySignal(int nSignal) {
  RemoveTemporaryFiles();
  // The default action, unblocked, ends the process by the signal itself: a shell that runs
  // kelto in a loop sees it killed by SIGINT and stops, as it does for any other program.
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  ::sigaction(nSignal, &action, nullptr);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, nSignal);
  ::raise(nSignal);
  ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  // Only a signal that does not end a process by default could come back here.
  ::_exit(128 + nSignal);
}

void SetProgressShown(bool bShown) { g_bProgressShown = bShown ? 1 : 0; }

}  // namespace kelto
