// sys/resource.h - for the Windows build of the tests: Windows has no resource limits.
#ifndef KELTO_TESTS_WIN32_SYS_RESOURCE_H_
#define KELTO_TESTS_WIN32_SYS_RESOURCE_H_

#include <errno.h>

typedef unsigned long long rlim_t;
struct rlimit {
  rlim_t rlim_cur;
  rlim_t rlim_max;
};
#define RLIMIT_FSIZE 1
#define RLIMIT_NOFILE 7
#define RLIM_INFINITY (~0ULL)

inline int getrlimit(int, struct rlimit*) {
  errno = ENOSYS;
  return -1;
}
inline int setrlimit(int, const struct rlimit*) {
  errno = ENOSYS;
  return -1;
}

#endif  // KELTO_TESTS_WIN32_SYS_RESOURCE_H_
