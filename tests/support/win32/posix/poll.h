// poll.h - for the Windows build of the tests: the FIFOs and pipes that POSIX tests poll are
// POSIX's, and those tests skip on Windows before they poll (KELTO_POSIX_ONLY).
#ifndef KELTO_TESTS_WIN32_POLL_H_
#define KELTO_TESTS_WIN32_POLL_H_

#include <errno.h>

#define POLLIN 0x001
#define POLLOUT 0x004
#define POLLERR 0x008
#define POLLHUP 0x010

struct pollfd {
  int fd;
  short events;
  short revents;
};

inline int poll(struct pollfd*, unsigned long, int) {
  errno = ENOSYS;
  return -1;
}

#endif  // KELTO_TESTS_WIN32_POLL_H_
