// sys/wait.h - for the Windows build of the tests: no child processes to wait for.
#ifndef KELTO_TESTS_WIN32_SYS_WAIT_H_
#define KELTO_TESTS_WIN32_SYS_WAIT_H_

#include <errno.h>
#include <sys/types.h>

#define WIFEXITED(status) (((status)&0x7f) == 0)
#define WEXITSTATUS(status) (((status) >> 8) & 0xff)
#define WIFSIGNALED(status) (((status)&0x7f) != 0)
#define WTERMSIG(status) ((status)&0x7f)

inline pid_t waitpid(pid_t, int*, int) {
  errno = ECHILD;
  return -1;
}

#endif  // KELTO_TESTS_WIN32_SYS_WAIT_H_
