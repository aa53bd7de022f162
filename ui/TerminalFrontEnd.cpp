// TerminalFrontEnd.cpp - the dialogs and message boxes drawn with ncursesw.
//
// The dialog is drawn from its window tree: the title, the folder shown, and every visible
// control where its rectangle puts it. Columns scale with the terminal's width; controls
// that share a row of the tree share a line, the rows keep their order at the bottom, and
// the list takes the lines above them. Keys:
//   Tab, Shift-Tab   next, previous control       Enter  the button in focus; in the list
//   Up, Down, PgUp,  move in the list                    a folder opens; else the default
//   PgDn, Home, End                                      button
//   Space            mark a file (or pick it)      Esc    Cancel
//   Backspace, Left  the parent folder (list)      Right  open the folder at the caret
//   F1, ? (but in the name box)  the keys in a message box
// Typing in the list starts a name where the dialog picks one file by name; where files can
// be marked (a name would replace the marks) and in the folder chooser, a letter moves the
// caret to the next item whose name starts with it.
#include "TerminalFrontEnd.h"

#include <curses.h>
#include <langinfo.h>
#include <signal.h>
#include <term.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <stdexcept>
#include <vector>

#include "FileDialog.h"

// The terminal library's macros that collide with names used here.
#undef lines
#undef columns

namespace {

// UTF-8 to wide characters without the locale's help; an invalid byte and a control
// character each become "?".
std::wstring ToWide(const std::string& text) {
  std::wstring out;
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t n = text.size(), i = 0;
  while (i < n) {
    unsigned char c = p[i];
    std::uint32_t cp = 0;
    std::size_t len = 0;
    if (c < 0x80) {
      cp = c;
      len = 1;
    } else if ((c & 0xE0) == 0xC0) {
      cp = c & 0x1F;
      len = 2;
    } else if ((c & 0xF0) == 0xE0) {
      cp = c & 0x0F;
      len = 3;
    } else if ((c & 0xF8) == 0xF0) {
      cp = c & 0x07;
      len = 4;
    }
    bool valid = len > 0 && i + len <= n;
    for (std::size_t k = 1; valid && k < len; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) valid = false;
      cp = (cp << 6) | (p[i + k] & 0x3F);
    }
    if (valid && len > 1) {
      static const std::uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
      if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) valid = false;
    }
    if (!valid) {
      out += L'?';
      ++i;
      continue;
    }
    out += (cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp < 0xA0)) ? L'?' : static_cast<wchar_t>(cp);
    i += len;
  }
  return out;
}

std::string ToUtf8(const std::wstring& text) {
  std::string out;
  for (wchar_t wc : text) {
    auto cp = static_cast<std::uint32_t>(wc);
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  return out;
}

int WidthOf(wchar_t wc) {
  int width = wcwidth(wc);
  return width < 0 ? 1 : width;
}

int WidthOf(const std::wstring& text) {
  int width = 0;
  for (wchar_t wc : text) width += WidthOf(wc);
  return width;
}

// The longest start of text that fits nColumns.
std::wstring ClipWide(const std::wstring& text, int nColumns) {
  std::wstring out;
  int width = 0;
  for (wchar_t wc : text) {
    int w = WidthOf(wc);
    if (width + w > nColumns) break;
    out += wc;
    width += w;
  }
  return out;
}

// The longest end of text that fits nColumns, after a "<" when text was cut.
std::wstring ClipWideLeft(const std::wstring& text, int nColumns) {
  if (WidthOf(text) <= nColumns) return text;
  if (nColumns <= 0) return std::wstring();
  std::wstring out;
  int width = 1;
  for (auto it = text.rbegin(); it != text.rend(); ++it) {
    int w = WidthOf(*it);
    if (width + w > nColumns) break;
    out.insert(out.begin(), *it);
    width += w;
  }
  return L"<" + out;
}

void Put(int y, int x, const std::wstring& text, int nColumns, attr_t attr = A_NORMAL) {
  if (nColumns <= 0 || y < 0 || y >= LINES || x < 0 || x >= COLS) return;
  std::wstring clipped = ClipWide(text, std::min(nColumns, COLS - x));
  attron(attr);
  mvaddwstr(y, x, clipped.c_str());
  attroff(attr);
}

void Fill(int y, int x, int nColumns, attr_t attr) {
  if (nColumns <= 0) return;
  Put(y, x, std::wstring(static_cast<std::size_t>(nColumns), L' '), nColumns, attr);
}

// A box of nHeight lines and nWidth columns with its top-left corner at line y, column x.
void DrawFrame(int y, int x, int nHeight, int nWidth, attr_t attr) {
  attron(attr);
  mvaddch(y, x, ACS_ULCORNER);
  mvhline(y, x + 1, ACS_HLINE, nWidth - 2);
  mvaddch(y, x + nWidth - 1, ACS_URCORNER);
  mvvline(y + 1, x, ACS_VLINE, nHeight - 2);
  mvvline(y + 1, x + nWidth - 1, ACS_VLINE, nHeight - 2);
  mvaddch(y + nHeight - 1, x, ACS_LLCORNER);
  mvhline(y + nHeight - 1, x + 1, ACS_HLINE, nWidth - 2);
  mvaddch(y + nHeight - 1, x + nWidth - 1, ACS_LRCORNER);
  attroff(attr);
}

// The terminal as a session found it and as the session set it, with the sequences that
// leave and re-enter the dialogs' screen: all a signal handler needs to give the terminal
// back, worked out before any handler is installed.
struct CTerminalModes {
  termios shell;    // the modes the session found
  termios program;  // the modes of the dialogs
  char szLeave[256];  // attributes off, cursor shown, keypad off, the screen left
  std::size_t nLeave;
  char szEnter[128];  // the screen entered again, keypad on
  std::size_t nEnter;
};

CTerminalModes g_modes;
// Set by a handler that gave the terminal back and took it again: the screen must be drawn
// anew.
volatile sig_atomic_t g_bRedraw = 0;

// The signals that take the terminal from a session: SIGINT, SIGTERM and SIGHUP end the run,
// SIGTSTP stops it. Each finds the terminal given back.
const int kSessionSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGTSTP};
constexpr std::size_t kSessionSignalCount = sizeof kSessionSignals / sizeof kSessionSignals[0];
struct sigaction g_previousActions[kSessionSignalCount];
bool g_bHandled[kSessionSignalCount];

// Appends the terminfo string capability pszName, without its padding ("$<...>"), to pBuffer.
void AppendCapability(const char* pszName, char* pBuffer, std::size_t nSize, std::size_t* pnUsed) {
  const char* pszValue = tigetstr(pszName);
  if (pszValue == nullptr || pszValue == reinterpret_cast<const char*>(-1)) return;
  for (const char* p = pszValue; *p != '\0'; ++p) {
    if (p[0] == '$' && p[1] == '<') {
      const char* pEnd = std::strchr(p, '>');
      if (pEnd != nullptr) {
        p = pEnd;
        continue;
      }
    }
    if (*pnUsed + 1 < nSize) pBuffer[(*pnUsed)++] = *p;
  }
}

// Writes all n bytes, going on after a signal; what cannot be written is dropped.
void WriteAll(const char* p, std::size_t n) {
  while (n > 0) {
    const ssize_t nDone = ::write(STDOUT_FILENO, p, n);
    if (nDone < 0 && errno == EINTR) continue;
    if (nDone <= 0) return;
    p += nDone;
    n -= static_cast<std::size_t>(nDone);
  }
}

// Async-signal-safe: the terminal as the session found it, the dialogs' screen left.
void LeaveTerminal() {
  WriteAll(g_modes.szLeave, g_modes.nLeave);
  ::tcsetattr(STDOUT_FILENO, TCSADRAIN, &g_modes.shell);
}

// Async-signal-safe: the dialogs' modes and screen again.
void EnterTerminal() {
  ::tcsetattr(STDOUT_FILENO, TCSADRAIN, &g_modes.program);
  WriteAll(g_modes.szEnter, g_modes.nEnter);
}

void OnSessionSignal(int nSignal, siginfo_t* pInfo, void* pContext);

void InstallSessionHandler(std::size_t i) {
  struct sigaction action {};
  action.sa_sigaction = OnSessionSignal;
  // No SA_RESTART: the read that waits for a key returns, and the loop draws the screen anew.
  action.sa_flags = SA_SIGINFO;
  sigemptyset(&action.sa_mask);
  for (int nOther : kSessionSignals) sigaddset(&action.sa_mask, nOther);
  ::sigaction(kSessionSignals[i], &action, nullptr);
}

// Gives the terminal back, then lets the signal do what it did before the session: the
// handler that was installed, or the default action (the run ends by the signal, or stops
// until SIGCONT). When the run goes on, the terminal is taken again and the screen drawn anew.
void OnSessionSignal(int nSignal, siginfo_t* pInfo, void* pContext) {
  const int nSavedErrno = errno;
  std::size_t i = 0;
  while (i < kSessionSignalCount && kSessionSignals[i] != nSignal) ++i;
  if (i == kSessionSignalCount) return;
  LeaveTerminal();
  const struct sigaction& previous = g_previousActions[i];
  if ((previous.sa_flags & SA_SIGINFO) != 0) {
    previous.sa_sigaction(nSignal, pInfo, pContext);
  } else if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN) {
    previous.sa_handler(nSignal);
  } else {
    struct sigaction defaultAction {};
    defaultAction.sa_handler = SIG_DFL;
    ::sigaction(nSignal, &defaultAction, nullptr);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, nSignal);
    ::raise(nSignal);
    // Taken here: the run ends, or (SIGTSTP) stops until it is continued.
    ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
    InstallSessionHandler(i);
  }
  EnterTerminal();
  g_bRedraw = 1;
  errno = nSavedErrno;
}

// Takes the terminal for the time of one modal loop or message box and gives it back as it
// found it, also when an exception passes through, and when a signal ends or stops the run.
// Nested sessions share the outer one.
class CTerminalSession {
 public:
  CTerminalSession() {
    if (s_nDepth++ > 0) return;
    const char* pszLocale = std::setlocale(LC_CTYPE, nullptr);
    m_strLocale = pszLocale != nullptr ? pszLocale : "C";
    // Wide output needs a UTF-8 locale: the environment's, or the built-in one.
    if (std::setlocale(LC_CTYPE, "") == nullptr || std::strcmp(nl_langinfo(CODESET), "UTF-8") != 0)
      std::setlocale(LC_CTYPE, "C.UTF-8");
    const bool bModes = ::tcgetattr(STDOUT_FILENO, &g_modes.shell) == 0;
    // The session's handlers come before curses, which then keeps its own out of them.
    if (bModes) InstallHandlers();
    m_pScreen = newterm(nullptr, stdout, stdin);
    if (m_pScreen == nullptr) {
      RemoveHandlers();
      std::setlocale(LC_CTYPE, m_strLocale.c_str());
      --s_nDepth;
      const char* pszTerm = std::getenv("TERM");
      throw std::runtime_error(std::string("cannot draw the dialogs on this terminal (TERM=") +
                               (pszTerm != nullptr ? pszTerm : "") + ")");
    }
    set_term(m_pScreen);
    cbreak();
    noecho();
    nonl();
    keypad(stdscr, TRUE);
    set_escdelay(25);
    curs_set(0);
    // What the handlers write and set, fixed while they are blocked.
    sigset_t set, previous;
    SessionSignalSet(&set);
    ::pthread_sigmask(SIG_BLOCK, &set, &previous);
    g_modes.nLeave = g_modes.nEnter = 0;
    for (const char* pszName : {"sgr0", "cnorm", "rmkx", "rmcup"})
      AppendCapability(pszName, g_modes.szLeave, sizeof g_modes.szLeave, &g_modes.nLeave);
    for (const char* pszName : {"smcup", "smkx"})
      AppendCapability(pszName, g_modes.szEnter, sizeof g_modes.szEnter, &g_modes.nEnter);
    if (::tcgetattr(STDOUT_FILENO, &g_modes.program) != 0) g_modes.program = g_modes.shell;
    g_bRedraw = 0;
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  }
  ~CTerminalSession() {
    if (--s_nDepth > 0) return;
    // A signal meanwhile waits for the handlers that were there before: the session's would
    // take back a terminal the session no longer holds.
    sigset_t set, previous;
    SessionSignalSet(&set);
    ::pthread_sigmask(SIG_BLOCK, &set, &previous);
    curs_set(1);
    endwin();
    delscreen(m_pScreen);
    RemoveHandlers();
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    std::setlocale(LC_CTYPE, m_strLocale.c_str());
  }

  // Takes the request of a signal handler to draw the screen anew.
  static bool TakeRedraw() {
    if (!g_bRedraw) return false;
    g_bRedraw = 0;
    // The read the signal broke leaves an error behind in curses' queue of keys: it goes,
    // with whatever was typed meanwhile.
    flushinp();
    clearok(curscr, TRUE);
    // The cursor is shown or hidden again as the next drawing asks, whatever curses believes.
    curs_set(curs_set(1) == 1 ? 0 : 1);
    return true;
  }
  CTerminalSession(const CTerminalSession&) = delete;
  CTerminalSession& operator=(const CTerminalSession&) = delete;

  static bool Active() { return s_nDepth > 0; }

 private:
  static void SessionSignalSet(sigset_t* pSet) {
    sigemptyset(pSet);
    for (int nSignal : kSessionSignals) sigaddset(pSet, nSignal);
  }
  // A signal ignored when the session begins (nohup) stays ignored.
  static void InstallHandlers() {
    for (std::size_t i = 0; i < kSessionSignalCount; ++i) {
      g_bHandled[i] = ::sigaction(kSessionSignals[i], nullptr, &g_previousActions[i]) == 0 &&
                      ((g_previousActions[i].sa_flags & SA_SIGINFO) != 0 || g_previousActions[i].sa_handler != SIG_IGN);
      if (g_bHandled[i]) InstallSessionHandler(i);
    }
  }
  static void RemoveHandlers() {
    for (std::size_t i = 0; i < kSessionSignalCount; ++i) {
      if (g_bHandled[i]) ::sigaction(kSessionSignals[i], &g_previousActions[i], nullptr);
      g_bHandled[i] = false;
    }
  }

  static int s_nDepth;
  SCREEN* m_pScreen = nullptr;
  std::string m_strLocale;
};

int CTerminalSession::s_nDepth = 0;

constexpr wint_t kEscape = 27;

bool IsEnter(bool bKey, wint_t ch) { return bKey ? ch == KEY_ENTER : (ch == L'\r' || ch == L'\n'); }

bool IsBackspace(bool bKey, wint_t ch) { return bKey ? ch == KEY_BACKSPACE : (ch == 127 || ch == 8); }

// The drawing and the keys of one dialog.
class CDialogView {
 public:
  explicit CDialogView(HWND hwndDialog) : m_hwnd(hwndDialog) {
    HWND hwndEdit = GetDlgItem(m_hwnd, edt1);
    m_nFocus = IsWindowVisible(hwndEdit) ? edt1 : lst1;
  }

  void Draw();
  void OnKey(bool bKey, wint_t ch);

 private:
  void DrawTooSmall();
  void DrawTitle();
  void DrawFolderLine();
  std::vector<std::vector<HWND>> ControlRows(HWND* phwndList) const;
  void DrawControl(int y, HWND hwnd);
  void DrawEdit(int y, int x, int nWidth, const std::wstring& text, bool bFocus);
  void DrawComboBox(int y, int x, int nWidth, const std::wstring& text);
  void DrawButton(int y, int x, int nWidth, const std::wstring& text, bool bFocus, bool bDefault);
  void DrawList(HWND hwndList, int nTop, int nBottom);
  void ScrollToCaret(int nCaret, int nItems);
  void DrawListItem(int y, int x, int nWidth, const CListItem& item, bool bCaret);
  void DrawHelpLine(int y, HWND hwndList);
  void PlaceCursor();
  void ShowKeys();
  int NextItemStartingWith(HWND hwndList, int nCaret, wint_t ch) const;
  std::vector<HWND> Focusable() const;
  void MoveFocus(int nStep);
  void ListKey(bool bKey, wint_t ch);
  void EditKey(bool bKey, wint_t ch);
  int ColumnOf(LONG x) const;

  HWND m_hwnd;
  int m_nFocus;                          // id of the control in focus
  int m_nListTop = 0;                    // first item shown
  int m_nListLines = 1;                  // items the list shows at once
  int m_nCursorY = -1, m_nCursorX = -1;  // where the name box's cursor goes
};

std::vector<HWND> CDialogView::Focusable() const {
  std::vector<HWND> out;
  for (int nKind = 0; nKind < 3; ++nKind) {
    WindowKind kind = nKind == 0 ? WindowKind::ListBox : nKind == 1 ? WindowKind::Edit : WindowKind::Button;
    for (auto& child : m_hwnd->children)
      if (child->kind == kind && child->bVisible) out.push_back(child.get());
  }
  return out;
}

void CDialogView::MoveFocus(int nStep) {
  std::vector<HWND> controls = Focusable();
  if (controls.empty()) return;
  int n = static_cast<int>(controls.size()), at = 0;
  for (int i = 0; i < n; ++i)
    if (controls[i]->nId == m_nFocus) at = i;
  m_nFocus = controls[((at + nStep) % n + n) % n]->nId;
}

int CDialogView::ColumnOf(LONG x) const {
  LONG nWidth = std::max<LONG>(1, m_hwnd->rect.Width());
  return static_cast<int>(static_cast<long long>(std::clamp<LONG>(x, 0, nWidth)) * COLS / nWidth);
}

// The dialog's lines from the top: the title, the folder shown, the list, one line per row
// of the other controls, and the help line at the bottom.
void CDialogView::Draw() {
  erase();
  m_nCursorY = m_nCursorX = -1;
  if (COLS < 20 || LINES < 8) {
    DrawTooSmall();
    return;
  }
  DrawTitle();
  DrawFolderLine();
  HWND hwndList = nullptr;
  std::vector<std::vector<HWND>> rows = ControlRows(&hwndList);
  int nHelpLine = LINES - 1;
  int nFirstRow = nHelpLine - static_cast<int>(rows.size());
  for (std::size_t r = 0; r < rows.size(); ++r)
    for (HWND hwnd : rows[r]) DrawControl(nFirstRow + static_cast<int>(r), hwnd);
  // The list takes the lines between the folder line and the first row.
  if (hwndList != nullptr) DrawList(hwndList, 2, nFirstRow - 1);
  DrawHelpLine(nHelpLine, hwndList);
  PlaceCursor();
  refresh();
}

void CDialogView::DrawTooSmall() {
  Put(0, 0, L"Terminal too small", COLS, A_BOLD);
  Put(1, 0, L"Esc: cancel", COLS);
  refresh();
}

void CDialogView::DrawTitle() {
  std::wstring title = ToWide(m_hwnd->strText);
  Fill(0, 0, COLS, A_REVERSE);
  int nTitleWidth = std::min(WidthOf(title), COLS - 2);
  Put(0, (COLS - nTitleWidth) / 2, title, COLS - 2, A_REVERSE | A_BOLD);
}

// The folder shown is the current directory; a long one keeps its end.
void CDialogView::DrawFolderLine() {
  std::wstring folder = L"Folder: ";
  char szDir[4096];
  DWORD nDir = GetCurrentDirectoryA(sizeof szDir, szDir);
  std::wstring dir = nDir > 0 && nDir < sizeof szDir ? ToWide(szDir) : std::wstring(L"?");
  Put(1, 0, folder + ClipWideLeft(dir, COLS - static_cast<int>(folder.size())), COLS);
}

// The visible controls other than the list, grouped into rows where they overlap
// vertically, in order from the top; the list, if one is visible, goes to *phwndList.
std::vector<std::vector<HWND>> CDialogView::ControlRows(HWND* phwndList) const {
  std::vector<HWND> others;
  for (auto& child : m_hwnd->children) {
    if (!child->bVisible || child->kind == WindowKind::Container) continue;
    if (child->kind == WindowKind::ListBox)
      *phwndList = child.get();
    else
      others.push_back(child.get());
  }
  std::stable_sort(others.begin(), others.end(), [](HWND a, HWND b) { return a->rect.top < b->rect.top; });
  std::vector<std::vector<HWND>> rows;
  LONG nRowBottom = 0;
  for (HWND hwnd : others) {
    if (rows.empty() || hwnd->rect.top >= nRowBottom) {
      rows.emplace_back();
      nRowBottom = hwnd->rect.bottom;
    }
    rows.back().push_back(hwnd);
    nRowBottom = std::max(nRowBottom, hwnd->rect.bottom);
  }
  return rows;
}

// One control on line y, at the columns its rectangle scales to.
void CDialogView::DrawControl(int y, HWND hwnd) {
  int x = ColumnOf(hwnd->rect.left);
  int nWidth = std::max(1, ColumnOf(hwnd->rect.right) - x);
  bool bFocus = hwnd->nId == m_nFocus;
  std::wstring text = ToWide(hwnd->strText);
  switch (hwnd->kind) {
    case WindowKind::Static:
      Put(y, x, text, nWidth);
      break;
    case WindowKind::Edit:
      DrawEdit(y, x, nWidth, text, bFocus);
      break;
    case WindowKind::ComboBox:
      DrawComboBox(y, x, nWidth, text);
      break;
    case WindowKind::Button:
      DrawButton(y, x, nWidth, text, bFocus, hwnd->bDefault);
      break;
    default:
      break;
  }
}

// The name box shows the end of a long name, and takes the cursor when in focus.
void CDialogView::DrawEdit(int y, int x, int nWidth, const std::wstring& text, bool bFocus) {
  Fill(y, x, nWidth, A_UNDERLINE);
  std::wstring shown = ClipWideLeft(text, nWidth - 1);
  Put(y, x, shown, nWidth, A_UNDERLINE | (bFocus ? A_BOLD : A_NORMAL));
  if (bFocus) {
    m_nCursorY = y;
    m_nCursorX = x + WidthOf(shown);
  }
}

// "[text      v]": the choice shown, and the mark of a drop-down list.
void CDialogView::DrawComboBox(int y, int x, int nWidth, const std::wstring& text) {
  std::wstring shown = L"[" + ClipWide(text, nWidth - 4);
  shown += std::wstring(static_cast<std::size_t>(std::max(0, nWidth - 2 - WidthOf(shown))), L' ') + L"v]";
  Put(y, x, shown, nWidth);
}

// "[ text ]" centred where it fits, else the text alone; the default button is bold.
void CDialogView::DrawButton(int y, int x, int nWidth, const std::wstring& text, bool bFocus, bool bDefault) {
  std::wstring shown = nWidth >= WidthOf(text) + 4 ? L"[ " + text + L" ]" : ClipWide(text, nWidth);
  int nPad = std::max(0, (nWidth - WidthOf(shown)) / 2);
  Put(y, x + nPad, shown, nWidth - nPad, (bFocus ? A_REVERSE : A_NORMAL) | (bDefault ? A_BOLD : A_NORMAL));
}

// The list on lines nTop to nBottom: framed when it has room for two items inside a frame,
// scrolled so that the caret is in view, with the caret's place in the frame when the items
// do not all fit.
void CDialogView::DrawList(HWND hwndList, int nTop, int nBottom) {
  int x = ColumnOf(hwndList->rect.left), nWidth = std::max(4, ColumnOf(hwndList->rect.right) - x);
  if (x + nWidth > COLS) nWidth = COLS - x;
  bool bBorder = nBottom - nTop + 1 >= 4;
  int nInnerTop = bBorder ? nTop + 1 : nTop, nInnerBottom = bBorder ? nBottom - 1 : nBottom;
  int nInnerX = bBorder ? x + 1 : x, nInnerWidth = bBorder ? nWidth - 2 : nWidth;
  if (bBorder) DrawFrame(nTop, x, nBottom - nTop + 1, nWidth, m_nFocus == lst1 ? A_BOLD : A_NORMAL);
  m_nListLines = std::max(1, nInnerBottom - nInnerTop + 1);
  int nItems = static_cast<int>(hwndList->items.size());
  int nCaret = std::clamp(hwndList->nCaret, 0, std::max(0, nItems - 1));
  ScrollToCaret(nCaret, nItems);
  if (nItems == 0) Put(nInnerTop, nInnerX + 1, L"(no files)", nInnerWidth - 1, A_DIM);
  for (int i = 0; i < m_nListLines && m_nListTop + i < nItems; ++i)
    DrawListItem(nInnerTop + i, nInnerX, nInnerWidth, hwndList->items[m_nListTop + i],
                 m_nListTop + i == nCaret);
  if (nItems > m_nListLines && bBorder) {
    std::wstring where = L" " + std::to_wstring(nCaret + 1) + L"/" + std::to_wstring(nItems) + L" ";
    Put(nBottom, x + nWidth - 1 - WidthOf(where), where, WidthOf(where));
  }
}

void CDialogView::ScrollToCaret(int nCaret, int nItems) {
  if (nCaret < m_nListTop) m_nListTop = nCaret;
  if (nCaret >= m_nListTop + m_nListLines) m_nListTop = nCaret - m_nListLines + 1;
  m_nListTop = std::clamp(m_nListTop, 0, std::max(0, nItems - m_nListLines));
}

// "* name" for a marked file, "name/" for a folder (bold); the caret's line is reversed
// while the list has the focus, underlined otherwise.
void CDialogView::DrawListItem(int y, int x, int nWidth, const CListItem& item, bool bCaret) {
  std::wstring line =
      std::wstring(item.bMarked ? L"* " : L"  ") + ToWide(item.strName) + (item.bFolder ? L"/" : L"");
  attr_t attr = item.bFolder ? A_BOLD : A_NORMAL;
  if (bCaret) {
    attr |= m_nFocus == lst1 ? A_REVERSE : A_UNDERLINE;
    Fill(y, x, nWidth, attr);
  }
  Put(y, x, line, nWidth, attr);
}

// The keys of the control in focus.
void CDialogView::DrawHelpLine(int y, HWND hwndList) {
  std::wstring help;
  if (m_nFocus == lst1) {
    help = L"Enter:open  Bksp:up  ";
    if (hwndList != nullptr && hwndList->bMultiSelect) help += L"Space:mark  ";
  } else if (m_nFocus == edt1) {
    help = L"Enter:OK  Down:list  ";
  } else {
    help = L"Enter:press  ";
  }
  help += L"Tab:next  Esc:cancel  F1:keys";
  Put(y, 0, help, COLS, A_DIM);
}

// The cursor shows only in the name box in focus.
void CDialogView::PlaceCursor() {
  if (m_nCursorY >= 0) {
    move(m_nCursorY, std::min(m_nCursorX, COLS - 1));
    curs_set(1);
  } else {
    curs_set(0);
  }
}

void CDialogView::OnKey(bool bKey, wint_t ch) {
  if (bKey && ch == KEY_RESIZE) return;
  if (!bKey && ch == kEscape) {
    UserPressButton(m_hwnd, IDCANCEL);
    return;
  }
  if (!bKey && ch == 12) {  // Ctrl-L: draw everything anew
    clearok(curscr, TRUE);
    return;
  }
  if ((!bKey && ch == L'\t') || (bKey && ch == KEY_BTAB)) {
    MoveFocus(bKey ? -1 : 1);
    return;
  }
  HWND hwndFocus = GetDlgItem(m_hwnd, m_nFocus);
  if (!IsWindowVisible(hwndFocus)) {
    MoveFocus(1);
    hwndFocus = GetDlgItem(m_hwnd, m_nFocus);
  }
  if (hwndFocus == nullptr) return;
  if ((bKey && ch == KEY_F(1)) || (!bKey && ch == L'?' && hwndFocus->kind != WindowKind::Edit)) {
    ShowKeys();
    return;
  }
  switch (hwndFocus->kind) {
    case WindowKind::ListBox:
      ListKey(bKey, ch);
      return;
    case WindowKind::Edit:
      EditKey(bKey, ch);
      return;
    case WindowKind::Button:
      if (IsEnter(bKey, ch) || (!bKey && ch == L' '))
        UserPressButton(m_hwnd, m_nFocus);
      else if (bKey && (ch == KEY_LEFT || ch == KEY_UP))
        MoveFocus(-1);
      else if (bKey && (ch == KEY_RIGHT || ch == KEY_DOWN))
        MoveFocus(1);
      return;
    default:
      return;
  }
}

void CDialogView::ListKey(bool bKey, wint_t ch) {
  HWND hwndList = GetDlgItem(m_hwnd, lst1);
  int nItems = static_cast<int>(hwndList->items.size());
  int nCaret = std::clamp(hwndList->nCaret, 0, std::max(0, nItems - 1));
  bool bFolder = nItems > 0 && hwndList->items[nCaret].bFolder;
  if (IsEnter(bKey, ch)) {
    if (bFolder)
      UserOpenItem(m_hwnd, nCaret);
    else
      UserPressButton(m_hwnd, IDOK);
    return;
  }
  if (IsBackspace(bKey, ch) || (bKey && ch == KEY_LEFT)) {
    UserGoToFolder(m_hwnd, "..");
    return;
  }
  if (!bKey && ch == L' ') {
    if (nItems == 0) return;
    if (hwndList->bMultiSelect)
      UserToggleMark(m_hwnd, nCaret);
    else
      UserMoveCaret(m_hwnd, nCaret);
    return;
  }
  if (bKey) {
    int nTo = nCaret;
    switch (ch) {
      case KEY_UP:
        nTo = nCaret - 1;
        break;
      case KEY_DOWN:
        nTo = nCaret + 1;
        break;
      case KEY_PPAGE:
        nTo = nCaret - m_nListLines;
        break;
      case KEY_NPAGE:
        nTo = nCaret + m_nListLines;
        break;
      case KEY_HOME:
        nTo = 0;
        break;
      case KEY_END:
        nTo = nItems - 1;
        break;
      case KEY_RIGHT:
        if (bFolder) UserOpenItem(m_hwnd, nCaret);
        return;
      default:
        return;
    }
    if (nItems > 0) UserMoveCaret(m_hwnd, std::clamp(nTo, 0, nItems - 1));
    return;
  }
  if (ch < 0x20 || ch == 0x7F) return;
  // Typing starts a name where the dialog picks one file by name. A typed name replaces the
  // marks, so where files can be marked, and where there is no name box, a letter finds an
  // item instead.
  if (!hwndList->bMultiSelect && IsWindowVisible(GetDlgItem(m_hwnd, edt1))) {
    m_nFocus = edt1;
    UserTypeName(m_hwnd, "");
    EditKey(bKey, ch);
    return;
  }
  int nTo = NextItemStartingWith(hwndList, nCaret, ch);
  if (nTo >= 0) UserMoveCaret(m_hwnd, nTo);
}

// The first item after the caret, going round, whose name starts with ch in either case;
// -1 for none.
int CDialogView::NextItemStartingWith(HWND hwndList, int nCaret, wint_t ch) const {
  int nItems = static_cast<int>(hwndList->items.size());
  for (int i = 1; i <= nItems; ++i) {
    int nIndex = (nCaret + i) % nItems;
    std::wstring name = ToWide(hwndList->items[nIndex].strName);
    if (!name.empty() && std::towlower(static_cast<wint_t>(name[0])) == std::towlower(ch)) return nIndex;
  }
  return -1;
}

// The keys of this dialog, in a message box over it: one line each, so that the box fits a
// terminal of 24 lines with the dialog's title in view.
void CDialogView::ShowKeys() {
  HWND hwndList = GetDlgItem(m_hwnd, lst1);
  bool bMarks = hwndList != nullptr && hwndList->bMultiSelect;
  bool bNameBox = IsWindowVisible(GetDlgItem(m_hwnd, edt1));
  std::string text =
      "Tab, Shift-Tab     the next, the previous control\n"
      "Up, Down           move in the list (PgUp, PgDn, Home, End too)\n"
      "Enter              open the folder at the caret, else OK;\n"
      "                   on a button, press it (Space too)\n"
      "Right              open the folder at the caret\n"
      "Backspace, Left    the parent folder (in the list)\n";
  if (bMarks)
    text += "Space              mark or unmark the file at the caret\n";
  else if (bNameBox)
    text += "Space              pick the file at the caret\n";
  text += bMarks || !bNameBox ? "A letter           the next name in the list that starts with it\n"
                              : "A letter           start a name in the name box\n";
  if (bNameBox) text += "Backspace, Ctrl-U  in the name box: delete a character, clear it\n";
  text +=
      "Esc                Cancel\n"
      "F1, ?              these keys (? types itself in the name box)\n"
      "Ctrl-L             draw the screen anew";
  MessageBoxA(m_hwnd, text.c_str(), "Keys", MB_OK);
}

void CDialogView::EditKey(bool bKey, wint_t ch) {
  std::string text = GetWindowTextString(GetDlgItem(m_hwnd, edt1));
  if (IsEnter(bKey, ch)) {
    UserPressButton(m_hwnd, IDOK);
  } else if (IsBackspace(bKey, ch)) {
    if (text.empty()) return;
    std::size_t end = text.size() - 1;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    UserTypeName(m_hwnd, text.substr(0, end));
  } else if (!bKey && ch == 21) {  // Ctrl-U: clear
    UserTypeName(m_hwnd, "");
  } else if (bKey && (ch == KEY_UP || ch == KEY_DOWN)) {
    m_nFocus = lst1;
  } else if (!bKey && ch >= 0x20 && ch != 0x7F) {
    UserTypeName(m_hwnd, text + ToUtf8(std::wstring(1, static_cast<wchar_t>(ch))));
  }
}

// Wraps text into lines of at most nColumns.
std::vector<std::wstring> Wrap(const std::string& text, int nColumns) {
  std::vector<std::wstring> lines;
  std::size_t start = 0;
  for (;;) {
    std::size_t end = text.find('\n', start);
    std::wstring line =
        ToWide(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    do {
      std::wstring part = ClipWide(line, nColumns);
      if (part.empty() && !line.empty()) part = line.substr(0, 1);
      lines.push_back(part);
      line.erase(0, part.size());
    } while (!line.empty());
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return lines;
}

// The buttons of a message box kind, in their order.
std::vector<int> ButtonsOf(UINT nType) {
  switch (nType & 0x0F) {
    case MB_YESNO:
      return {IDYES, IDNO};
    case MB_YESNOCANCEL:
      return {IDYES, IDNO, IDCANCEL};
    default:
      return {IDOK};
  }
}

const wchar_t* ButtonText(int nId) {
  switch (nId) {
    case IDYES:
      return L"[ Yes ]";
    case IDNO:
      return L"[ No ]";
    case IDCANCEL:
      return L"[ Cancel ]";
    default:
      return L"[ OK ]";
  }
}

// A message box in the middle of the screen: its caption in the top border, the text
// wrapped inside, and its buttons on the last line inside, the one of nChoice reversed.
void DrawMessageBox(const std::string& strText, const char* pszCaption, const std::vector<int>& choices,
                    int nChoice) {
  std::vector<std::wstring> lines = Wrap(strText, std::max(1, COLS - 6));
  std::wstring caption = L" " + ToWide(pszCaption) + L" ";
  // The buttons go side by side, two columns apart, centred.
  int nButtonsWidth = -2;
  for (int nId : choices) nButtonsWidth += WidthOf(ButtonText(nId)) + 2;
  int nWidth = std::max({WidthOf(caption), 20, nButtonsWidth});
  for (const std::wstring& line : lines) nWidth = std::max(nWidth, WidthOf(line));
  nWidth = std::min(COLS, nWidth + 6);
  int nHeight = std::min(LINES, static_cast<int>(lines.size()) + 4);
  int y = std::max(0, (LINES - nHeight) / 2), x = std::max(0, (COLS - nWidth) / 2);
  for (int i = 0; i < nHeight; ++i) Fill(y + i, x, nWidth, A_NORMAL);
  DrawFrame(y, x, nHeight, nWidth, A_NORMAL);
  Put(y, x + std::max(1, (nWidth - WidthOf(caption)) / 2), caption, nWidth - 2, A_BOLD);
  for (int i = 0; i < static_cast<int>(lines.size()) && i + 1 < nHeight - 3; ++i)
    Put(y + 1 + i, x + 3, lines[i], nWidth - 6);
  int nButtonX = x + std::max(1, (nWidth - nButtonsWidth) / 2);
  for (int nId : choices) {
    const std::wstring text = ButtonText(nId);
    Put(y + nHeight - 2, nButtonX, text, WidthOf(text), nChoice == nId ? A_REVERSE : A_NORMAL);
    nButtonX += WidthOf(text) + 2;
  }
  curs_set(0);
  refresh();
}

// A key in a message box: the box's result, or 0 while it stays open. Enter and Space take
// the button in focus; Esc takes Cancel where there is one, else No (or OK); in a question
// y, n and c answer at once, and Left, Right, Tab and Shift-Tab move between the buttons.
int MessageBoxKey(bool bKey, wint_t ch, const std::vector<int>& choices, int* pnChoice) {
  const auto has = [&choices](int nId) { return std::find(choices.begin(), choices.end(), nId) != choices.end(); };
  if (bKey && ch == KEY_RESIZE) return 0;
  if (IsEnter(bKey, ch) || (!bKey && ch == L' ')) return *pnChoice;
  if (!bKey && ch == kEscape) return has(IDCANCEL) ? IDCANCEL : has(IDNO) ? IDNO : IDOK;
  if (!has(IDYES)) return 0;
  if (!bKey && (ch == L'y' || ch == L'Y')) return IDYES;
  if (!bKey && (ch == L'n' || ch == L'N')) return IDNO;
  if (!bKey && (ch == L'c' || ch == L'C') && has(IDCANCEL)) return IDCANCEL;
  const int nStep = (bKey && ch == KEY_RIGHT) || (!bKey && ch == L'\t') ? 1
                    : (bKey && (ch == KEY_LEFT || ch == KEY_BTAB))     ? -1
                                                                       : 0;
  if (nStep != 0) {
    const int n = static_cast<int>(choices.size());
    const int nAt = static_cast<int>(std::find(choices.begin(), choices.end(), *pnChoice) - choices.begin());
    *pnChoice = choices[static_cast<std::size_t>(((nAt + nStep) % n + n) % n)];
  }
  return 0;
}

class CTerminalFrontEnd : public CFrontEnd {
 public:
  void RunModal(HWND hwndDialog) override {
    CTerminalSession session;
    CDialogView view(hwndDialog);
    struct Current {
      CDialogView* pPrevious;
      explicit Current(CDialogView* pView) : pPrevious(s_pView) { s_pView = pView; }
      ~Current() { s_pView = pPrevious; }
    } current(&view);
    while (!hwndDialog->bEnded) {
      view.Draw();
      wint_t ch = 0;
      int nRead = get_wch(&ch);
      // A signal that stopped the run, or left it going, took the terminal meanwhile.
      if (nRead == ERR && CTerminalSession::TakeRedraw()) continue;
      if (nRead == ERR) {
        // The terminal is gone (end of input): the dialog counts as cancelled.
        EndDialog(hwndDialog, IDCANCEL);
        break;
      }
      view.OnKey(nRead == KEY_CODE_YES, ch);
    }
  }

  int MessageBox(HWND, const char* pszText, const char* pszCaption, UINT nType) override {
    CTerminalSession session;
    const std::vector<int> choices = ButtonsOf(nType);
    const bool bQuestion = choices.size() > 1;
    // A question defaults to No, or to Cancel where the box names its third button.
    const int nDefault = !bQuestion ? IDOK : (nType & MB_DEFBUTTON3) && choices.size() == 3 ? IDCANCEL : IDNO;
    int nChoice = nDefault;
    const char* pszKind = (nType & 0xF0) == MB_ICONERROR     ? "Error: "
                          : (nType & 0xF0) == MB_ICONWARNING ? "Warning: "
                                                             : "";
    std::string strText = std::string(pszKind) + pszText;
    for (;;) {
      // The box stands over the dialog it belongs to, if one is open.
      if (s_pView != nullptr)
        s_pView->Draw();
      else
        erase();
      DrawMessageBox(strText, pszCaption, choices, nChoice);
      wint_t ch = 0;
      int nRead = get_wch(&ch);
      if (nRead == ERR && CTerminalSession::TakeRedraw()) continue;
      if (nRead == ERR) return nDefault;
      if (int nResult = MessageBoxKey(nRead == KEY_CODE_YES, ch, choices, &nChoice)) return nResult;
    }
  }

 private:
  static CDialogView* s_pView;  // the dialog of the running modal loop
};

CDialogView* CTerminalFrontEnd::s_pView = nullptr;

}  // namespace

CFrontEnd& TerminalFrontEnd() {
  static CTerminalFrontEnd s_frontEnd;
  return s_frontEnd;
}

std::string ClipToColumns(const std::string& strText, int nColumns) {
  return ToUtf8(ClipWide(ToWide(strText), nColumns));
}

int ColumnsOf(const std::string& strText) { return WidthOf(ToWide(strText)); }

bool TerminalFrontEndAvailable() {
  if (isatty(STDIN_FILENO) == 0 || isatty(STDOUT_FILENO) == 0) return false;
  const char* pszTerm = std::getenv("TERM");
  if (pszTerm == nullptr || *pszTerm == '\0' || std::strcmp(pszTerm, "dumb") == 0) return false;
  if (CTerminalSession::Active()) return true;
  int nError = 0;
  if (setupterm(nullptr, STDOUT_FILENO, &nError) != OK) return false;
  del_curterm(cur_term);
  return true;
}
