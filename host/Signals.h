// Signals.h - SIGINT, SIGTERM and SIGHUP end the run with its temporary files removed.
//
// While an archive job runs, a signal asks it to stop: its progress callback returns false,
// the job removes its temporary files and throws "cancelled", and the verb ends with 128 +
// the signal (130, 143, 129). A job that does not stop within a second (it waits on a
// pipe), a second signal, or a signal outside a job makes the handler act itself: it
// removes every temporary file and folder this run made and has not yet put in place or
// removed, then exits with 128 + the signal. A broken pipe on standard output (SIGPIPE)
// always does the latter, silently, with 141. Earlier files of the names being written are
// never touched: they are replaced only by a rename at the very end.
#ifndef KELTO_HOST_SIGNALS_H_
#define KELTO_HOST_SIGNALS_H_

#include <signal.h>

#include <string>

namespace kelto {

void InstallSignalHandlers();

// Registers a temporary file (or, with bFolder, a folder and the files in it) named strName
// in the folder open as hFolder (the registry keeps a duplicate of the descriptor), for the
// handler to remove. Returns the slot for ReleaseTemporary; -1 when the table is full, and
// the entry is then left to its owner alone. Call with the signals blocked (CSignalBlock)
// from the creation of the entry to its registration, so that none is missed.
int RegisterTemporary(int hFolder, const std::string& strName, bool bFolder);
// Forgets a slot (the entry was renamed into place or removed); -1 is ignored.
void ReleaseTemporary(int nSlot);

// Blocks the handled signals while alive: what is done meanwhile (create and register, or
// remove and release) happens as one step for the handler.
class CSignalBlock {
 public:
  CSignalBlock();
  ~CSignalBlock();
  CSignalBlock(const CSignalBlock&) = delete;
  CSignalBlock& operator=(const CSignalBlock&) = delete;

 private:
  sigset_t m_previous;
};

// Marks the time an archive job runs, which a signal cancels through its progress callback.
class CCancellableJob {
 public:
  CCancellableJob();
  ~CCancellableJob();
  CCancellableJob(const CCancellableJob&) = delete;
  CCancellableJob& operator=(const CCancellableJob&) = delete;
};
// The signal that asked the running job to stop; 0 for none. A progress callback returns
// false once it is set, and the verb then exits with 128 + it.
int PendingSignal();

// Whether a progress line is on standard error: the handler then ends it with a newline.
void SetProgressShown(bool bShown);

}  // namespace kelto

#endif  // KELTO_HOST_SIGNALS_H_
