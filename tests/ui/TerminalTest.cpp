// TerminalTest.cpp - the terminal front end driven with keystrokes in a tmux pane: what it
// draws, what the commands then write, narrow terminals and resizes, and the terminal given
// back at the end. The test program runs itself in the pane (RunChild below).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "FileDialog.h"
#include "KeltoZip.h"
#include "TerminalFrontEnd.h"
#include "TestSupport.h"

namespace kelto_test {
namespace fs = std::filesystem;

namespace {

std::string Quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

std::string Run(const std::string& command) {
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[4096];
    std::size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    pclose(pipe);
  }
  return out;
}

// A tmux server of its own, with one pane running this program's TerminalChild test, or an
// interactive shell with job control.
class CPane {
 public:
  // strEnv: more VAR=value settings for the program in the pane.
  CPane(const std::string& strDir, const std::string& strCommand, int nWidth, int nHeight,
        const std::string& strEnv = "")
      : CPane(strDir, nWidth, nHeight,
              "env LANG=C.UTF-8 LC_ALL=C.UTF-8 " + strEnv + " KELTO_UI_COMMAND=" + strCommand +
                  " KELTO_UI_STATUS=" + Quote(strDir + "/.status") + " " +
                  Quote(fs::read_symlink("/proc/self/exe").string())) {}
  struct Shell {};
  // bash, where a stopped job is resumed with fg as people do it.
  CPane(Shell, const std::string& strDir, int nWidth, int nHeight)
      : CPane(strDir, nWidth, nHeight, "env LANG=C.UTF-8 LC_ALL=C.UTF-8 PS1='sh$ ' bash --norc --noprofile -i") {}
  ~CPane() { Tmux("kill-server"); }

  std::string Tmux(const std::string& args) const {
    return Run("LC_ALL=C.UTF-8 tmux -u -f /dev/null -S " + Quote(m_strSocket) + " " + args + " 2>&1");
  }
  void Keys(const std::string& keys) const { Tmux("send-keys -t ui " + keys); }
  void Text(const std::string& text) const { Tmux("send-keys -t ui -l " + Quote(text)); }
  void Resize(int nWidth, int nHeight) const {
    Tmux("resize-window -t ui -x " + std::to_string(nWidth) + " -y " + std::to_string(nHeight));
  }
  std::string Screen() const { return Tmux("capture-pane -p -t ui"); }

  // Waits (at most 10 s, so that a stuck pane fails instead of hanging) until the screen
  // shows every one of texts; returns the screen.
  std::string WaitFor(std::initializer_list<std::string> texts) const {
    std::string screen;
    for (int i = 0; i < 500; ++i) {
      screen = Screen();
      bool bAll = true;
      for (const std::string& text : texts) bAll = bAll && screen.find(text) != std::string::npos;
      if (bAll) return screen;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::string awaited;
    for (const std::string& text : texts) awaited += " \"" + text + "\"";
    ADD_FAILURE() << "the screen never showed" << awaited << ":\n" << screen;
    return screen;
  }
  // Waits (at most 10 s) until the screen no longer shows text; returns the screen.
  std::string WaitUntilGone(const std::string& text) const {
    std::string screen;
    for (int i = 0; i < 500; ++i) {
      screen = Screen();
      if (screen.find(text) == std::string::npos) return screen;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ADD_FAILURE() << "the screen still shows \"" << text << "\":\n" << screen;
    return screen;
  }
  // Waits until the program in the pane has ended; returns the screen it left.
  std::string WaitForEnd() const {
    for (int i = 0; i < 500; ++i) {
      if (Tmux("display-message -p -t ui '#{pane_dead}'") == "1\n") return Screen();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ADD_FAILURE() << "the program never ended:\n" << Screen();
    return "";
  }
  // The pid of the command, once it runs (0 when it never came).
  pid_t Pid() const {
    for (int i = 0; i < 500; ++i) {
      if (FileExists(m_strStatus + ".pid")) {
        Bytes pid = ReadWholeFile(m_strStatus + ".pid");
        if (!pid.empty()) return static_cast<pid_t>(std::stol(std::string(pid.begin(), pid.end())));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ADD_FAILURE() << "the command never started";
    return 0;
  }
  // Waits for the command to end; returns "done" or the error it raised.
  std::string Status() const {
    for (int i = 0; i < 500; ++i) {
      if (FileExists(m_strStatus)) {
        Bytes status = ReadWholeFile(m_strStatus);
        return std::string(status.begin(), status.end());
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ADD_FAILURE() << "the command never ended:\n" << Screen();
    return "";
  }

 private:
  CPane(const std::string& strDir, int nWidth, int nHeight, const std::string& strPaneCommand)
      : m_strSocket(strDir + "/.tmux" + std::to_string(++s_nPanes)), m_strStatus(strDir + "/.status") {
    // Each pane has a server of its own: an earlier pane's server may still be going away on
    // its socket while the next one starts.
    for (const std::string& left : {m_strStatus, m_strStatus + ".pid"}) std::remove(left.c_str());
    Tmux("new-session -d -s ui -x " + std::to_string(nWidth) + " -y " + std::to_string(nHeight) + " -c " +
         Quote(strDir) + " " + Quote(strPaneCommand) + " \\; set-option -t ui remain-on-exit on");
  }

  static inline int s_nPanes = 0;
  std::string m_strSocket, m_strStatus;
};

// The line of the screen holding text.
std::string LineWith(const std::string& screen, const std::string& text) {
  std::size_t at = screen.find(text);
  if (at == std::string::npos) return "";
  std::size_t start = screen.rfind('\n', at);
  start = start == std::string::npos ? 0 : start + 1;
  return screen.substr(start, screen.find('\n', at) - start);
}

class TerminalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (system("command -v tmux >/dev/null 2>&1") != 0) GTEST_SKIP() << "tmux is not installed";
    m_strRoot = fs::canonical(m_dir.path()).string();
    for (const char* sub : {"src", "out", "dest"}) fs::create_directory(m_strRoot + "/" + sub);
    fs::create_directory(m_strRoot + "/src/sub");
    WriteWholeFile(m_strRoot + "/src/a.txt", SkewedBytes(3000, 7));
    WriteWholeFile(m_strRoot + "/src/b.bin", RandomBytes(500, 8));
  }

  TempDir m_dir;
  std::string m_strRoot;
};

// A dialog whose procedure throws when OK is pressed: the terminal must still be given back.
WNDPROC g_pfnSaved = nullptr;
LRESULT ThrowingWndProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_COMMAND && LOWORD(wParam) == IDOK) throw std::runtime_error("thrown in the dialog");
  return CallWindowProcA(g_pfnSaved, hwnd, message, wParam, lParam);
}

class CThrowingDialog : public CFileDialog {
 public:
  CThrowingDialog() : CFileDialog(TRUE) {}

 protected:
  void OnInitDone() override {
    g_pfnSaved = reinterpret_cast<WNDPROC>(
        SetWindowLongA(GetParent()->m_hWnd, GWL_WNDPROC, reinterpret_cast<LONG_PTR>(&ThrowingWndProc)));
  }
};

// In the pane: the command named by KELTO_UI_COMMAND ("pack", "extract", "available" for
// the terminal check, "throw" for the dialog above, or "kelto-<verb>" for the host program
// on this terminal) runs in a child process instead of the tests, whose pid goes to
// KELTO_UI_STATUS.pid; its outcome goes to KELTO_UI_STATUS: "done", the error it raised,
// "exit N" for the host program, "signal N" when a signal ended it, or what it left changed
// in the terminal's settings. The parent waits for it whatever the signal, as a shell does.
std::string RunCommand(const std::string& command) {
  std::string status = "done";
  try {
    if (command == "pack")
      KeltoCompressFile();
    else if (command == "extract")
      KeltoUnCompressFile();
    else if (command == "throw")
      CThrowingDialog().DoModal();
    else
      status = std::to_string(KeltoInteractiveAvailable());
  } catch (const std::exception& e) {
    status = e.what();
  }
  return status;
}

void RunChild(const std::string& command, const char* pszStatus) {
  termios before{}, after{};
  tcgetattr(STDIN_FILENO, &before);
  int fds[2];
  if (pipe(fds) != 0) _exit(1);
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    if (command.rfind("kelto-", 0) == 0) {
      // The host program: <build>/host/kelto beside <build>/tests/.
      const std::string kelto =
          (fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "host" / "kelto").string();
      const std::string verb = command.substr(6);
      execl(kelto.c_str(), kelto.c_str(), verb.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    const std::string status = RunCommand(command);
    if (write(fds[1], status.data(), status.size()) < 0) _exit(1);
    std::fflush(nullptr);
    _exit(0);
  }
  close(fds[1]);
  WriteWholeFile(std::string(pszStatus) + ".pid", std::to_string(pid));
  for (int nSignal : {SIGINT, SIGQUIT, SIGTERM, SIGHUP}) signal(nSignal, SIG_IGN);
  std::string status;
  char buffer[512];
  for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    status.append(buffer, static_cast<std::size_t>(n));
  }
  close(fds[0]);
  int nStatus = 0;
  while (waitpid(pid, &nStatus, 0) < 0 && errno == EINTR) {
  }
  if (WIFSIGNALED(nStatus))
    status = "signal " + std::to_string(WTERMSIG(nStatus));
  else if (command.rfind("kelto-", 0) == 0)
    status = "exit " + std::to_string(WEXITSTATUS(nStatus));
  tcgetattr(STDIN_FILENO, &after);
  if (before.c_lflag != after.c_lflag || before.c_iflag != after.c_iflag || before.c_oflag != after.c_oflag)
    status = "the terminal's modes were not given back";
  // Whole or not at all: the test reads it as soon as it appears.
  std::string part = std::string(pszStatus) + ".part";
  WriteWholeFile(part, status);
  std::rename(part.c_str(), pszStatus);
}

const bool g_bChild = [] {
  const char* pszCommand = std::getenv("KELTO_UI_COMMAND");
  const char* pszStatus = std::getenv("KELTO_UI_STATUS");
  if (pszCommand == nullptr || pszStatus == nullptr) return false;
  RunChild(pszCommand, pszStatus);
  // Straight out: the test program's own start-up and shut-down have no part in the pane.
  std::fflush(nullptr);
  _exit(0);
}();

}  // namespace

TEST_F(TerminalTest, InteractiveOnlyOnATerminal) {
  {
    CPane pane(m_strRoot, "available", 80, 24);
    EXPECT_EQ("1", pane.Status());
  }
  {
    CPane pane(m_strRoot, "available", 80, 24, "TERM=no-such-terminal");
    EXPECT_EQ("0", pane.Status());
  }
  {
    // Run anyway, the command reports that it cannot draw.
    CPane pane(m_strRoot, "pack", 80, 24, "TERM=no-such-terminal");
    EXPECT_NE(std::string::npos, pane.Status().find("cannot draw the dialogs on this terminal"))
        << pane.Screen();
  }
  // Here stdin is made /dev/null: no terminal to draw on.
  int nSaved = dup(STDIN_FILENO);
  int nNull = open("/dev/null", O_RDONLY);
  ASSERT_GE(nNull, 0);
  dup2(nNull, STDIN_FILENO);
  int nAvailable = KeltoInteractiveAvailable();
  dup2(nSaved, STDIN_FILENO);
  close(nNull);
  close(nSaved);
  EXPECT_EQ(0, nAvailable);
}

TEST_F(TerminalTest, PackThenExtractWithTheKeyboard) {
  {
    CPane pane(m_strRoot + "/src", "pack", 80, 24);
    std::string screen = pane.WaitFor({"选择被压缩文件", "a.txt", "b.bin", "sub/", "[ Save ]", "[ Cancel ]"});
    EXPECT_NE(std::string::npos, screen.find("Folder: " + m_strRoot + "/src"));
    EXPECT_NE(std::string::npos, screen.find("File name:"));
    EXPECT_NE(std::string::npos, screen.find("(*.*)"));
    // Listing: .., sub, a.txt, b.bin. Into the list, mark both files, confirm.
    pane.Keys("Down Down Down Space Down Space");
    screen = pane.WaitFor({"* a.txt", "* b.bin", "\"a.txt\" \"b.bin\""});
    pane.Keys("Enter");
    screen = pane.WaitFor({"选择压缩目的文件名和路径", "(*.qzr)"});
    // Up to the root of the test folder, into out/, type the name.
    pane.Keys("Down Enter");
    pane.WaitFor({"Folder: " + m_strRoot + "\n", "out/"});
    pane.Keys("Down Down Enter");
    pane.WaitFor({"Folder: " + m_strRoot + "/out"});
    pane.Text("备份");  // a name typed in UTF-8
    pane.WaitFor({"File name:       备份"});
    pane.Keys("Enter");
    pane.WaitFor({" Kelto ", "2 files (3500 bytes) packed into", "[ OK ]"});
    pane.Keys("Enter");
    EXPECT_EQ("done", pane.Status());
  }
  ASSERT_TRUE(FileExists(m_strRoot + "/out/备份.qzr"));

  {
    CPane pane(m_strRoot, "extract", 80, 24);
    pane.WaitFor({"选择解压缩文件", "out/", "(*.qzr)"});
    pane.Keys("Down Down Down Enter");  // .., dest, out
    pane.WaitFor({"Folder: " + m_strRoot + "/out", "备份.qzr"});
    pane.Keys("Down Enter");
    std::string screen = pane.WaitFor({"Choose folder", "[ Select ]"});
    EXPECT_EQ(std::string::npos, screen.find("File name:"));
    EXPECT_EQ(std::string::npos, screen.find("备份.qzr"));
    // "Select" stands left of "Cancel" on one line.
    std::string buttons = LineWith(screen, "[ Select ]");
    EXPECT_LT(buttons.find("[ Select ]"), buttons.find("[ Cancel ]"));
    pane.Keys("BSpace");
    pane.WaitFor({"Folder: " + m_strRoot + "\n", "dest/"});
    pane.Keys("Down Enter");
    pane.WaitFor({"Folder: " + m_strRoot + "/dest"});
    pane.Keys("Tab Enter");
    pane.WaitFor({" Kelto ", "2 files (3500 bytes) restored from", "[ OK ]"});
    pane.Keys("Enter");
    EXPECT_EQ("done", pane.Status());
  }
  for (const char* name : {"a.txt", "b.bin"})
    EXPECT_EQ(ReadWholeFile(m_strRoot + "/src/" + name), ReadWholeFile(m_strRoot + "/dest/" + name)) << name;
}

// kelto without operands runs the same dialogs on its terminal, then the job; a cancel is
// no success.
TEST_F(TerminalTest, KeltoWithoutOperandsRunsTheDialogs) {
  {
    CPane pane(m_strRoot + "/src", "kelto-pack", 80, 24);
    pane.WaitFor({"选择被压缩文件", "a.txt", "b.bin"});
    pane.Keys("Down Down Down Space Down Space");
    pane.WaitFor({"* a.txt", "* b.bin"});
    pane.Keys("Enter");
    pane.WaitFor({"选择压缩目的文件名和路径"});
    pane.Text("viahost");
    pane.WaitFor({"File name:       viahost"});
    pane.Keys("Enter");
    pane.WaitFor({" Kelto ", "packed into"});
    pane.Keys("Enter");
    EXPECT_EQ("exit 0", pane.Status()) << pane.Screen();
  }
  EXPECT_TRUE(FileExists(m_strRoot + "/src/viahost.qzr"));
  {
    CPane pane(m_strRoot + "/src", "kelto-extract", 80, 24);
    pane.WaitFor({"选择解压缩文件", "viahost.qzr"});
    pane.Keys("Escape");
    EXPECT_EQ("exit 1", pane.Status()) << pane.Screen();
    pane.WaitForEnd();  // then all output has reached the pane, history included
    EXPECT_NE(std::string::npos, pane.Tmux("capture-pane -p -S - -t ui").find("kelto: cancelled"));
  }
  EXPECT_TRUE(fs::is_empty(m_strRoot + "/dest")) << "a cancelled extract writes nothing";
  KeltoExtractArchive(m_strRoot + "/src/viahost.qzr", m_strRoot + "/dest");
  for (const char* name : {"a.txt", "b.bin"})
    EXPECT_EQ(ReadWholeFile(m_strRoot + "/src/" + name), ReadWholeFile(m_strRoot + "/dest/" + name)) << name;
}

TEST_F(TerminalTest, OverwriteQuestionThenEscapeWritesNothing) {
  WriteWholeFile(m_strRoot + "/src/old", "keep");
  CPane pane(m_strRoot + "/src", "pack", 80, 24);
  pane.WaitFor({"选择被压缩文件"});
  pane.Text("a.txt");
  pane.Keys("Enter");
  pane.WaitFor({"选择压缩目的文件名和路径"});
  pane.Text("old");
  pane.Keys("Enter");
  std::string screen = pane.WaitFor({"old already exists.", "[ Yes ]", "[ No ]"});
  pane.Keys("n");
  pane.WaitFor({"[ Save ]"});
  pane.Keys("Escape");
  EXPECT_EQ("done", pane.Status());
  EXPECT_EQ(ToBytes("keep"), ReadWholeFile(m_strRoot + "/src/old"));
  EXPECT_FALSE(FileExists(m_strRoot + "/src/old.qzr"));
}

// Restoring over a file that exists asks first, in a box of three buttons whose default,
// No, keeps the file.
TEST_F(TerminalTest, ExtractOverAnExistingFileAsksAndEnterKeepsIt) {
  KeltoPackFiles({m_strRoot + "/src/a.txt", m_strRoot + "/src/b.bin"}, m_strRoot + "/out/two.qzr");
  WriteWholeFile(m_strRoot + "/dest/a.txt", "keep");
  CPane pane(m_strRoot + "/out", "extract", 80, 24);
  pane.WaitFor({"选择解压缩文件", "two.qzr"});
  pane.Text("two.qzr");
  pane.Keys("Enter");
  pane.WaitFor({"Choose folder"});
  pane.Keys("BSpace");
  pane.WaitFor({"Folder: " + m_strRoot + "\n", "dest/"});
  pane.Text("d");
  pane.Keys("Enter");
  pane.WaitFor({"Folder: " + m_strRoot + "/dest"});
  pane.Keys("Tab Enter");
  const std::string screen = pane.WaitFor({"a.txt already exists in", "[ Yes ]", "[ No ]", "[ Cancel ]"});
  const std::string buttons = LineWith(screen, "[ No ]");
  EXPECT_LT(buttons.find("[ Yes ]"), buttons.find("[ No ]"));
  EXPECT_LT(buttons.find("[ No ]"), buttons.find("[ Cancel ]"));
  pane.Keys("Enter");
  pane.WaitFor({"1 file (500 bytes) restored from", "1 existing file kept."});
  pane.Keys("Enter");
  EXPECT_EQ("done", pane.Status());
  EXPECT_EQ(ToBytes("keep"), ReadWholeFile(m_strRoot + "/dest/a.txt"));
  EXPECT_EQ(ReadWholeFile(m_strRoot + "/src/b.bin"), ReadWholeFile(m_strRoot + "/dest/b.bin"));
}

TEST_F(TerminalTest, NarrowTerminalsResizeAndTheTerminalIsGivenBack) {
  CPane pane(m_strRoot + "/src", "pack", 80, 24);
  pane.WaitFor({"选择被压缩文件", "[ Cancel ]"});
  ASSERT_NE(nullptr, std::setlocale(LC_CTYPE, "C.UTF-8"));
  // The pane cuts the old lines at 40 columns; the list's right corner and Cancel come back
  // only when the dialog is drawn anew for the new width.
  pane.Resize(40, 14);
  std::string screen = pane.WaitFor({"选择被压缩文件", "Cancel", "a.txt", "┐"});
  for (std::size_t start = 0; start < screen.size();) {
    std::size_t end = screen.find('\n', start);
    std::string line = screen.substr(start, end - start);
    EXPECT_LE(ColumnsOf(line), 40) << line;
    start = end == std::string::npos ? screen.size() : end + 1;
  }
  pane.Resize(16, 5);
  pane.WaitFor({"Terminal too"});
  pane.Resize(80, 24);
  pane.WaitFor({"[ Save ]"});
  pane.Keys("Escape");
  EXPECT_EQ("done", pane.Status());
  // The program has ended, and the dialog's screen is gone with it.
  screen = pane.WaitForEnd();
  EXPECT_EQ(std::string::npos, screen.find("Folder:"));
  EXPECT_EQ(std::string::npos, screen.find("[ Cancel ]"));
}

TEST_F(TerminalTest, TerminalIsGivenBackWhenAnExceptionLeavesTheDialog) {
  CPane pane(m_strRoot, "throw", 80, 24);
  pane.WaitFor({"[ Open ]"});
  pane.Keys("Enter");
  EXPECT_EQ("thrown in the dialog", pane.Status());
  std::string screen = pane.WaitForEnd();
  EXPECT_EQ(std::string::npos, screen.find("Folder:"));
}

namespace {

// A signal sent while a dialog of the extract command is open (the archive dialog, or the
// folder chooser after it), by its key or by kill, in the library (whose program has the
// default actions) or in kelto (which removes its temporary files, then ends by the signal
// itself).
struct SignalCase {
  const char* pszName;
  int nSignal;
  bool bKey;         // Ctrl-C on the terminal, else kill
  bool bInChooser;   // the second dialog
  const char* pszCommand;
  const char* pszStatus;  // how the run ends, as before
};

void PrintTo(const SignalCase& c, std::ostream* os) { *os << c.pszName; }

class TerminalSignal : public TerminalTest, public ::testing::WithParamInterface<SignalCase> {};

std::string KeltoProgram() {
  return (fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "host" / "kelto").string();
}

}  // namespace

// A signal in a dialog ended the run with the terminal still raw (no echo, no line editing)
// and the dialog on the screen. The terminal is given back first; then the signal ends the
// run as it did before.
TEST_P(TerminalSignal, GivesTheTerminalBackThenEndsTheRunAsBefore) {
  const SignalCase& c = GetParam();
  CPane pane(m_strRoot, c.pszCommand, 80, 24);
  pane.WaitFor({"选择解压缩文件", "[ Cancel ]"});
  if (c.bInChooser) {
    pane.Text("any.qzr");
    pane.Keys("Enter");
    pane.WaitFor({"Choose folder", "[ Select ]"});
  }
  if (c.bKey)
    pane.Keys("C-c");
  else
    kill(pane.Pid(), c.nSignal);
  EXPECT_EQ(c.pszStatus, pane.Status());
  const std::string screen = pane.WaitForEnd();
  EXPECT_EQ(std::string::npos, screen.find("Folder:")) << "the dialog stays on the screen:\n" << screen;
}

INSTANTIATE_TEST_SUITE_P(
    Signals, TerminalSignal,
    ::testing::Values(SignalCase{"CtrlCInTheLibrary", SIGINT, true, false, "extract", "signal 2"},
                      SignalCase{"SigtermInTheLibrary", SIGTERM, false, false, "extract", "signal 15"},
                      SignalCase{"SighupInTheChooser", SIGHUP, false, true, "extract", "signal 1"},
                      SignalCase{"CtrlCInKelto", SIGINT, true, false, "kelto-extract", "signal 2"},
                      SignalCase{"CtrlCInKeltosChooser", SIGINT, true, true, "kelto-extract", "signal 2"},
                      SignalCase{"SigtermInKelto", SIGTERM, false, false, "kelto-extract", "signal 15"},
                      SignalCase{"SighupInKelto", SIGHUP, false, false, "kelto-extract", "signal 1"}),
    [](const auto& info) { return std::string(info.param.pszName); });

// In a shell, Ctrl-C in kelto's dialog left the shell a terminal without echo or line
// editing (stty sane was needed).
TEST_F(TerminalTest, CtrlCInADialogLeavesTheShellASaneTerminal) {
  CPane pane(CPane::Shell{}, m_strRoot + "/src", 80, 24);
  pane.WaitFor({"sh$"});
  pane.Text(Quote(KeltoProgram()) + " extract");
  pane.Keys("Enter");
  pane.WaitFor({"选择解压缩文件", "sub/", "[ Cancel ]"});
  pane.Keys("C-c");
  pane.WaitUntilGone("Folder:");
  pane.Text("echo status=$?; stty -a | tr ' ' '\\n' | grep -x -e -icanon -e -echo -e -icrnl -e -onlcr; echo modes-done");
  pane.Keys("Enter");
  const std::string screen = pane.WaitFor({"status=130", "modes-done\n"});
  const std::string between = screen.substr(screen.find("status=130"));
  for (const char* mode : {"-icanon", "-echo\n", "-icrnl", "-onlcr"})
    EXPECT_EQ(std::string::npos, between.find(std::string("\n") + mode)) << mode << " after Ctrl-C:\n" << screen;
}

// Ctrl-Z gives the shell its terminal and the dialog's screen goes; fg takes them again, the
// dialog drawn anew, and its keys work.
TEST_F(TerminalTest, CtrlZStopsTheDialogAndFgBringsItBack) {
  CPane pane(CPane::Shell{}, m_strRoot + "/src", 80, 24);
  pane.WaitFor({"sh$"});
  pane.Text(Quote(KeltoProgram()) + " extract");
  pane.Keys("Enter");
  pane.WaitFor({"选择解压缩文件", "sub/", "[ Cancel ]"});
  pane.Keys("C-z");
  std::string screen = pane.WaitFor({"Stopped"});
  EXPECT_EQ(std::string::npos, screen.find("Folder:")) << "the dialog stays on the screen:\n" << screen;
  pane.Text("fg");
  pane.Keys("Enter");
  screen = pane.WaitFor({"选择解压缩文件", "Folder: " + m_strRoot + "/src", "sub/", "[ Cancel ]"});
  pane.Keys("Escape");
  pane.WaitFor({"kelto: cancelled"});
  pane.Text("echo status=$?");
  pane.Keys("Enter");
  pane.WaitFor({"status=1"});
}

TEST(TextColumns, WideCharactersTakeTwoColumnsAndBadBytesShowAsQuestionMarks) {
  // Widths come from the UTF-8 locale that every terminal session runs under.
  ASSERT_NE(nullptr, std::setlocale(LC_CTYPE, "C.UTF-8"));
  EXPECT_EQ(14, ColumnsOf("选择被压缩文件"));
  EXPECT_EQ("选择", ClipToColumns("选择被压缩文件", 5));
  EXPECT_EQ("ab?", ClipToColumns("ab\xff"
                                 "cd",
                                 3));
  EXPECT_EQ("a?b", ClipToColumns("a\nb", 10));
}

// Typing a letter in a list where files are marked used to start a name, and the name
// replaced the marks: the marked files were lost. There, and in the folder chooser, a letter
// now finds the next item that starts with it.
TEST_F(TerminalTest, LettersInTheListFindItemsAndKeepTheMarks) {
  {
    CPane pane(m_strRoot + "/src", "pack", 80, 24);
    pane.WaitFor({"选择被压缩文件", "b.bin"});
    pane.Keys("Down Down Down Space");  // .., sub, a.txt
    pane.WaitFor({"* a.txt", "\"a.txt\""});
    pane.Text("b");
    pane.Keys("Space");
    pane.WaitFor({"* a.txt", "* b.bin", "\"a.txt\" \"b.bin\""});
    pane.Text("A");  // back to a.txt, in either case: Space unmarks it
    pane.Keys("Space");
    pane.WaitFor({"  a.txt", "* b.bin", "File name:       \"b.bin\""});
    pane.Keys("Space");
    pane.WaitFor({"* a.txt", "* b.bin"});
    pane.Keys("Enter");
    pane.WaitFor({"选择压缩目的文件名和路径"});
    pane.Text("typed");
    pane.Keys("Enter");
    pane.WaitFor({"2 files (3500 bytes) packed into"});
    pane.Keys("Enter");
    EXPECT_EQ("done", pane.Status());
  }
  {
    CPane pane(m_strRoot + "/src", "extract", 80, 24);
    pane.WaitFor({"选择解压缩文件", "typed.qzr"});
    pane.Text("typed.qzr");
    pane.Keys("Enter");
    pane.WaitFor({"Choose folder"});
    pane.Keys("BSpace");
    pane.WaitFor({"Folder: " + m_strRoot + "\n", "dest/"});
    pane.Text("d");
    pane.Keys("Enter");
    pane.WaitFor({"Folder: " + m_strRoot + "/dest"});
    pane.Keys("Tab Enter");
    pane.WaitFor({"2 files (3500 bytes) restored from"});
    pane.Keys("Enter");
    EXPECT_EQ("done", pane.Status());
  }
  for (const char* name : {"a.txt", "b.bin"})
    EXPECT_EQ(ReadWholeFile(m_strRoot + "/src/" + name), ReadWholeFile(m_strRoot + "/dest/" + name)) << name;
}

// F1 shows the keys anywhere, "?" outside the name box; in the name box "?" is typed.
TEST_F(TerminalTest, HelpKeyShowsTheKeys) {
  CPane pane(m_strRoot + "/src", "pack", 80, 24);
  // The help line names the key (waited for: the line is drawn after the listing).
  pane.WaitFor({"选择被压缩文件", "a.txt", "F1:keys"});
  pane.Keys("F1");
  std::string screen = pane.WaitFor({" Keys ", "mark or unmark the file", "[ OK ]"});
  EXPECT_NE(std::string::npos, screen.find("选择被压缩文件")) << "the box stands over the dialog";
  pane.Keys("Enter");
  pane.WaitFor({"a.txt", "b.bin"});
  pane.Text("?");
  pane.WaitFor({"File name:       ?"});
  pane.Keys("BSpace Down");  // the list
  pane.Text("?");
  pane.WaitFor({" Keys "});
  pane.Keys("Escape");
  pane.WaitFor({"a.txt", "b.bin"});
  pane.Keys("Escape");
  EXPECT_EQ("done", pane.Status());
}

}  // namespace kelto_test
