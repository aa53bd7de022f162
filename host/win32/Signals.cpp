// Signals.cpp - Signals.h on Windows: console control events stand for the signals.
//
// Ctrl-C stands for SIGINT, Ctrl-Break for SIGTERM, closing the console, logging off and
// shutting down for SIGHUP: a verb a job of which they stopped returns 130, 143 or 129, as on
// POSIX. Windows runs the handler on a thread of its own, so it may wait: while a job runs it
// asks the job to stop and gives it the grace a POSIX alarm gives; outside a job, or once the
// grace is over, it removes the temporary files and ends the process. Standard output has no
// SIGPIPE: a write to a closed pipe fails, and the verb reports it.
//
// Ending by the signal itself is, on Windows, ending as the system's own handler of a console
// control event ends a process: with STATUS_CONTROL_C_EXIT (0xC000013A), by which cmd.exe and
// PowerShell tell a program the user interrupted (cmd then asks to end a batch job) from one
// that failed.
#define KELTO_NO_GLOBAL_TYPES
#ifndef NOMINMAX
#define NOMINMAX
#endif
#define WIN32_LEAN_AND_MEAN
#include "../Signals.h"

#include <kelto/platform/File.h>
#include <kelto/platform/TempFiles.h>
#include <windows.h>

#include <atomic>

namespace kelto {
namespace {

constexpr int kSigHup = 1;
constexpr int kSigInt = 2;
constexpr int kSigTerm = 15;
constexpr int kStandardError = 2;
// A job gets this long to stop before the handler acts itself.
constexpr ::DWORD kCancelGraceMilliseconds = 1000;
constexpr ::DWORD kPollMilliseconds = 20;

std::atomic<bool> g_bProgressShown{false};
std::atomic<bool> g_bJobRunning{false};
std::atomic<int> g_nPendingSignal{0};

[[noreturn]] void RemoveAndExit(int nSignal) {
  if (g_bProgressShown) KeltoSignalSafeWrite(kStandardError, "\n", 1);
  EndBySignal(nSignal);
}

int SignalOf(::DWORD dwEvent) {
  switch (dwEvent) {
    case CTRL_C_EVENT:
      return kSigInt;
    case CTRL_BREAK_EVENT:
      return kSigTerm;
    default:
      return kSigHup;
  }
}

BOOL WINAPI OnConsoleEvent(::DWORD dwEvent) {
  const int nSignal = SignalOf(dwEvent);
  int nNone = 0;
  if (g_bJobRunning && g_nPendingSignal.compare_exchange_strong(nNone, nSignal)) {
    // The job stops through its progress callback; the verb then ends the run itself.
    for (::DWORD dwWaited = 0; dwWaited < kCancelGraceMilliseconds; dwWaited += kPollMilliseconds) {
      if (!g_bJobRunning) return TRUE;
      Sleep(kPollMilliseconds);
    }
    if (!g_bJobRunning) return TRUE;
  }
  RemoveAndExit(g_nPendingSignal != 0 ? g_nPendingSignal.load() : nSignal);
}

}  // namespace

void InstallSignalHandlers() { SetConsoleCtrlHandler(OnConsoleEvent, TRUE); }

CCancellableJob::CCancellableJob() { g_bJobRunning = true; }

CCancellableJob::~CCancellableJob() { g_bJobRunning = false; }

int PendingSignal() { return g_nPendingSignal; }

void EndBySignal(int) {
  RemoveTemporaryFiles();
  ExitProcess(STATUS_CONTROL_C_EXIT);
}

void SetProgressShown(bool bShown) { g_bProgressShown = bShown; }

}  // namespace kelto
