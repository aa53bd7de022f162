// KeltoRun.h - running the kelto program built beside the tests, as a user runs it.
#ifndef KELTO_TESTS_HOST_KELTORUN_H_
#define KELTO_TESTS_HOST_KELTORUN_H_

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "PosixOnly.h"
#include "TestSupport.h"
#include "ZipTestSupport.h"

namespace kelto_test {

#if defined(__SANITIZE_ADDRESS__)
#define KELTO_TEST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KELTO_TEST_SANITIZED 1
#endif
#endif
#ifndef KELTO_TEST_SANITIZED
#define KELTO_TEST_SANITIZED 0
#endif

// The size of data for a run meant to last a while: a sanitized kelto (built as the tests
// are) encodes about ten times slower, so it gets an eighth.
constexpr std::size_t RunSized(std::size_t nBytes) { return KELTO_TEST_SANITIZED ? nBytes / 8 : nBytes; }

// <build>/host/kelto next to <build>/tests/; on Windows <build>/bin/kelto.exe beside the tests.
inline std::string KeltoBinary() {
#ifdef _WIN32
  return kelto_test_win32::ProgramFolder() + "\\kelto.exe";
#else
  namespace fs = std::filesystem;
  return (fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "host" / "kelto").string();
#endif
}

struct KeltoCall {
  std::vector<std::string> args;
  std::string cwd;               // empty: the test's own
  std::string stdinPath;         // empty: /dev/null
  std::vector<std::string> env;  // "NAME=value", added to the test's environment
};

struct KeltoResult {
  int status = -1;  // exit status, or 128 + the signal that ended the process (as a shell shows it)
  int signal = 0;   // the signal that ended the process; 0 when it exited
  std::string out, err;
};

inline std::string Text(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

inline std::size_t Lines(const std::string& text) {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

// The arguments of a run, for a trace.
inline std::string Label(const std::vector<std::string>& args) {
  std::string label;
  for (const auto& a : args) label += a + " ";
  return label;
}

// A kelto process with its standard output and error in files. The locale is C.UTF-8
// unless the call's environment says otherwise.
class KeltoProcess {
 public:
  explicit KeltoProcess(const KeltoCall& call) : m_outPath(m_dir.File("out")), m_errPath(m_dir.File("err")) {
    std::vector<std::string> argStrings{KeltoBinary()};
    argStrings.insert(argStrings.end(), call.args.begin(), call.args.end());
    // The call's variables first, then LC_ALL=C.UTF-8, then the test's own: the first of a
    // name is the one kelto sees.
    std::vector<std::string> envStrings = call.env;
    envStrings.push_back("LC_ALL=C.UTF-8");
    for (char** p = environ; *p; ++p) envStrings.push_back(*p);
    std::vector<std::string> unique;
    for (const std::string& entry : envStrings) {
      std::string name = entry.substr(0, entry.find('='));
      bool seen = std::any_of(unique.begin(), unique.end(),
                              [&](const std::string& u) { return u.substr(0, u.find('=')) == name; });
      if (!seen) unique.push_back(entry);
    }
    envStrings = unique;
#ifdef _WIN32
    m_hProcess = kelto_test_win32::StartProcess(argStrings, envStrings, call.cwd,
                                                call.stdinPath.empty() ? "NUL" : call.stdinPath, m_outPath, m_errPath);
    EXPECT_NE(m_hProcess, nullptr) << "kelto.exe did not start";
  }
  ~KeltoProcess() {
    if (!m_bWaited) {
      kelto_test_win32::EndProcess(m_hProcess, 137);
      Wait();
    }
  }
  KeltoProcess(const KeltoProcess&) = delete;
  KeltoProcess& operator=(const KeltoProcess&) = delete;

  KeltoResult Wait() {
    KeltoResult result;
    result.status = kelto_test_win32::WaitProcess(m_hProcess);
    m_bWaited = true;
    if (FileExists(m_outPath)) result.out = Text(ReadWholeFile(m_outPath));
    if (FileExists(m_errPath)) result.err = Text(ReadWholeFile(m_errPath));
    return result;
  }

 private:
  TempDir m_dir;
  std::string m_outPath, m_errPath;
  void* m_hProcess = nullptr;
  bool m_bWaited = false;
};
#else
    std::vector<char*> argv, envp;
    for (auto& s : argStrings) argv.push_back(s.data());
    for (auto& s : envStrings) envp.push_back(s.data());
    argv.push_back(nullptr);
    envp.push_back(nullptr);
    m_pid = fork();
    if (m_pid == 0) {
      if (!call.cwd.empty() && chdir(call.cwd.c_str()) != 0) _exit(126);
      int in = open(call.stdinPath.empty() ? "/dev/null" : call.stdinPath.c_str(), O_RDONLY);
      int out = open(m_outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      int err = open(m_errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (in < 0 || out < 0 || err < 0) _exit(126);
      dup2(in, 0);
      dup2(out, 1);
      dup2(err, 2);
      // The test may have ignored or blocked signals; kelto starts as from a shell.
      sigset_t none;
      sigemptyset(&none);
      sigprocmask(SIG_SETMASK, &none, nullptr);
      for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGXFSZ}) signal(sig, SIG_DFL);
      execve(argv[0], argv.data(), envp.data());
      _exit(127);
    }
  }
  ~KeltoProcess() {
    if (m_pid > 0 && !m_bWaited) {
      kill(m_pid, SIGKILL);
      Wait();
    }
  }
  KeltoProcess(const KeltoProcess&) = delete;
  KeltoProcess& operator=(const KeltoProcess&) = delete;

  pid_t Pid() const { return m_pid; }
  void Signal(int sig) { kill(m_pid, sig); }

  KeltoResult Wait() {
    int raw = 0;
    while (waitpid(m_pid, &raw, 0) < 0 && errno == EINTR) {
    }
    m_bWaited = true;
    KeltoResult result;
    result.signal = WIFSIGNALED(raw) ? WTERMSIG(raw) : 0;
    result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + result.signal;
    // A process killed before it opened them has neither.
    if (FileExists(m_outPath)) result.out = Text(ReadWholeFile(m_outPath));
    if (FileExists(m_errPath)) result.err = Text(ReadWholeFile(m_errPath));
    return result;
  }

 private:
  TempDir m_dir;
  std::string m_outPath, m_errPath;
  pid_t m_pid = -1;
  bool m_bWaited = false;
};
#endif

inline KeltoResult RunKelto(const KeltoCall& call) { return KeltoProcess(call).Wait(); }

// Runs kelto with args in the folder cwd.
inline KeltoResult RunKeltoIn(const std::string& cwd, const std::vector<std::string>& args) {
  return RunKelto(KeltoCall{args, cwd, "", {}});
}

// Whether RunShell has a POSIX shell: not on Windows, where the parts of a test that pipe
// through one are left out (if (kPosixShell) ...).
#ifdef _WIN32
constexpr bool kPosixShell = false;
#else
constexpr bool kPosixShell = true;
#endif

// Runs a shell command in cwd with $KELTO naming the program; the result of the pipeline.
// POSIX only (kPosixShell).
inline KeltoResult RunShell(const std::string& cwd, const std::string& command) {
  TempDir dir;
  std::string line = "cd '" + cwd + "' && KELTO='" + KeltoBinary() + "' LC_ALL=C.UTF-8 sh -c '" + command +
                     "' >'" + dir.File("out") + "' 2>'" + dir.File("err") + "'";
  int raw = std::system(line.c_str());
  KeltoResult result;
  result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  result.out = Text(ReadWholeFile(dir.File("out")));
  result.err = Text(ReadWholeFile(dir.File("err")));
  return result;
}

// A folder for the runs, and one for their $TMPDIR, so that leftovers of either show.
struct KeltoScene {
  TempDir dir, tmp;
  KeltoResult Run(const std::vector<std::string>& args, const std::string& stdinPath = "") {
    return RunKelto(KeltoCall{args, dir.path(), stdinPath, {"TMPDIR=" + tmp.path()}});
  }
  KeltoResult Shell(const std::string& command) {
    return RunShell(dir.path(), "TMPDIR=" + tmp.path() + "; export TMPDIR; " + command);
  }
  // No temporary name in the run's folder (or its subfolder) and nothing in $TMPDIR.
  void ExpectNoTemporaries(const std::string& folder = "") {
    EXPECT_EQ(TemporaryNames(folder.empty() ? dir.path() : dir.File(folder)), std::vector<std::string>{});
    EXPECT_EQ(tmp.List(), std::vector<std::string>{});
  }
};

}  // namespace kelto_test

#endif  // KELTO_TESTS_HOST_KELTORUN_H_
