// Signals.h - SIGINT, SIGTERM and SIGHUP end the run with its temporary files removed.
//
// While an archive job runs, a signal asks it to stop: its progress callback returns false,
// the job removes its temporary files and throws "cancelled", and the verb ends with 128 +
// the signal (130, 143, 129). A job that comes to its end all the same (the signal came
// after its last chance to stop) has put its output in place, and the verb ends as it would
// have without the signal: 128 + the signal always means the job stopped before its end. A job that does not
// stop within a second (it waits on a pipe), a second signal, or a signal outside a job makes the handler act
// itself: it removes every temporary file this run made and has not yet put in place or removed (all are made
// by CFolder::CreateUniqueFile, which registers them for kelto::RemoveTemporaryFiles), then ends the process
// by the signal (EndBySignal). A broken pipe on standard output (SIGPIPE) always does the latter, silently.
// Earlier files of the names being written are never touched: they are replaced only by a rename at the very
// end.
#ifndef KELTO_HOST_SIGNALS_H_
#define KELTO_HOST_SIGNALS_H_

#include <signal.h>

namespace kelto {

void InstallSignalHandlers();

// Marks the time an archive job runs, which a signal cancels through its progress callback.
class CCancellableJob {
 public:
  CCancellableJob();
  ~CCancellableJob();
  CCancellableJob(const CCancellableJob&) = delete;
  CCancellableJob& operator=(const CCancellableJob&) = delete;
};
// The signal that asked the running job to stop; 0 for none. A progress callback returns
// false once it is set, and the verb then returns 128 + it, which main ends by EndBySignal.
int PendingSignal();
// Removes every registered temporary file and ends the process by nSignal with its default
// action, so that the parent sees it killed by the signal (a shell's status 128 + nSignal).
// Async-signal-safe.
[[noreturn]] void EndBySignal(int nSignal);

// Whether a progress line is on standard error: the handler then ends it with a newline.
void SetProgressShown(bool bShown);

}  // namespace kelto

#endif  // KELTO_HOST_SIGNALS_H_
