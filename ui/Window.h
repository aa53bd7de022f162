// Window.h - windows, window procedures and messages: the part of the windowing layer that
// the commands' dialogs and the folder chooser stand on.
//
// A window has a control id, a rectangle, a text, a visible flag and a window procedure. A
// child's rectangle is held in its parent's client coordinates; a top-level window's
// rectangle is its place on the screen, and its client area starts at its top-left corner.
// Every message a window receives goes through its current procedure (SendMessageA), so a
// procedure replaced with SetWindowLongA(GWL_WNDPROC) sees every user action.
#ifndef KELTO_UI_WINDOW_H_
#define KELTO_UI_WINDOW_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "String.h"
#include "kelto/platform/WinTypes.h"

using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
using LRESULT = std::intptr_t;
using LONG_PTR = std::intptr_t;
using INT_PTR = std::intptr_t;

struct KeltoWindow;
using HWND = KeltoWindow*;
using WNDPROC = LRESULT (*)(HWND, kelto::UINT, WPARAM, LPARAM);

struct POINT {
  kelto::LONG x;
  kelto::LONG y;
};

struct RECT {
  kelto::LONG left;
  kelto::LONG top;
  kelto::LONG right;
  kelto::LONG bottom;
};
using LPRECT = RECT*;

class CRect : public RECT {
 public:
  CRect() : RECT{0, 0, 0, 0} {}
  CRect(kelto::LONG l, kelto::LONG t, kelto::LONG r, kelto::LONG b) : RECT{l, t, r, b} {}
  kelto::LONG Width() const { return right - left; }
  kelto::LONG Height() const { return bottom - top; }
  operator LPRECT() { return this; }  // NOLINT: passed where a RECT* is asked for
};

inline kelto::UINT LOWORD(WPARAM w) { return static_cast<kelto::UINT>(w & 0xFFFF); }
inline kelto::UINT HIWORD(WPARAM w) { return static_cast<kelto::UINT>((w >> 16) & 0xFFFF); }
inline WPARAM MAKEWPARAM(kelto::UINT nLow, kelto::UINT nHigh) {
  return static_cast<WPARAM>((nLow & 0xFFFF) | ((nHigh & 0xFFFF) << 16));
}

// Messages. WM_COMMAND carries the control id in the low word of wParam, the notification
// code in the high word, and the control's window in lParam.
constexpr kelto::UINT WM_CLOSE = 0x0010;
constexpr kelto::UINT WM_COMMAND = 0x0111;
constexpr kelto::UINT WM_APP = 0x8000;
// Sent by a front end to show another folder in a file dialog; lParam is the folder's path
// (const char*), absolute or relative to the folder shown.
constexpr kelto::UINT WM_GOTOFOLDER = WM_APP + 1;

// Notification codes.
constexpr kelto::UINT BN_CLICKED = 0;
constexpr kelto::UINT LBN_SELCHANGE = 1;  // the caret or the marks of a list changed
constexpr kelto::UINT LBN_DBLCLK = 2;     // the item at the caret was opened
constexpr kelto::UINT EN_CHANGE = 0x0300;

// Dialog results and button ids.
constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;
constexpr int IDYES = 6;
constexpr int IDNO = 7;

// Message box kinds: the buttons (the low four bits), the icon, the default button.
constexpr kelto::UINT MB_OK = 0x00;
constexpr kelto::UINT MB_YESNOCANCEL = 0x03;
constexpr kelto::UINT MB_YESNO = 0x04;
constexpr kelto::UINT MB_ICONERROR = 0x10;
constexpr kelto::UINT MB_ICONWARNING = 0x30;
constexpr kelto::UINT MB_ICONINFORMATION = 0x40;
constexpr kelto::UINT MB_DEFBUTTON2 = 0x100;
constexpr kelto::UINT MB_DEFBUTTON3 = 0x200;

constexpr int GWL_WNDPROC = -4;

constexpr kelto::UINT SWP_NOSIZE = 0x0001;
constexpr kelto::UINT SWP_NOMOVE = 0x0002;
constexpr kelto::UINT SWP_NOZORDER = 0x0004;

constexpr int SW_HIDE = 0;
constexpr int SW_SHOW = 5;

// What a window shows; the front ends draw each kind in its own way.
enum class WindowKind { Dialog, Container, Static, Edit, ComboBox, ListBox, Button };

// One entry of a list box: a folder or a file of the folder shown.
struct CListItem {
  std::string strName;
  bool bFolder = false;
  bool bMarked = false;
};

class CWnd;

// The window itself. HWND points at it; a window object (CWnd) maps to it through pObject.
struct KeltoWindow {
  WindowKind kind = WindowKind::Container;
  int nId = 0;
  CRect rect;
  std::string strText;
  bool bVisible = true;
  bool bDefault = false;      // a button pressed by Enter
  bool bMultiSelect = false;  // a list box whose files can be marked
  WNDPROC pfnWndProc = nullptr;
  KeltoWindow* pParent = nullptr;
  std::vector<std::unique_ptr<KeltoWindow>> children;  // in Z order, topmost first
  CWnd* pObject = nullptr;
  std::unique_ptr<CWnd> pOwnedObject;  // a plain window object made for this window
  // A list box's items and the index of the item at the caret.
  std::vector<CListItem> items;
  int nCaret = 0;
  // A modal dialog's end: set by EndDialog, read by the modal loop.
  bool bEnded = false;
  int nResult = 0;
};

// Makes a top-level window, or a child appended to pParent's children. The child is owned by
// its parent; the top-level window by the returned pointer.
std::unique_ptr<KeltoWindow> CreateTopWindow(WindowKind kind, const RECT& rect, const char* pszText,
                                             WNDPROC pfn);
HWND CreateChildWindow(HWND hwndParent, WindowKind kind, int nId, const RECT& rect, const char* pszText,
                       WNDPROC pfn = nullptr);

LRESULT DefWindowProcA(HWND hwnd, kelto::UINT message, WPARAM wParam, LPARAM lParam);
LRESULT SendMessageA(HWND hwnd, kelto::UINT message, WPARAM wParam, LPARAM lParam);
LRESULT CallWindowProcA(WNDPROC pfn, HWND hwnd, kelto::UINT message, WPARAM wParam, LPARAM lParam);
// GWL_WNDPROC: installs the procedure given as dwNewLong and returns the previous one. The
// value is pointer-sized, so that a procedure's address fits on 64-bit systems.
LONG_PTR SetWindowLongA(HWND hwnd, int nIndex, LONG_PTR dwNewLong);
LONG_PTR GetWindowLongA(HWND hwnd, int nIndex);

HWND GetParent(HWND hwnd);
HWND GetDlgItem(HWND hwndDlg, int nId);
int GetDlgCtrlID(HWND hwnd);
kelto::BOOL GetWindowRect(HWND hwnd, LPRECT pRect);  // in screen coordinates
kelto::BOOL ScreenToClient(HWND hwnd, POINT* pPoint);
kelto::BOOL SetWindowPos(HWND hwnd, HWND hwndInsertAfter, int x, int y, int cx, int cy, kelto::UINT nFlags);
kelto::BOOL SetWindowTextA(HWND hwnd, const char* pszText);
std::string GetWindowTextString(HWND hwnd);
kelto::BOOL ShowWindow(HWND hwnd, int nCmdShow);
kelto::BOOL IsWindowVisible(HWND hwnd);
// Ends the modal loop of the dialog that hwnd belongs to, with nResult as DoModal's result.
kelto::BOOL EndDialog(HWND hwnd, int nResult);

// The process's current directory, without a trailing "/" (except for the root). Returns
// the length written when it fits in nBufferLength bytes with its NUL; otherwise the size
// needed, NUL included, and writes nothing; 0 on failure.
kelto::DWORD GetCurrentDirectoryA(kelto::DWORD nBufferLength, char* pszBuffer);

// Shows a message box through the front end; returns IDOK, IDYES, IDNO or IDCANCEL.
int MessageBoxA(HWND hwndOwner, const char* pszText, const char* pszCaption, kelto::UINT nType);

// Run-time class information of the dynamic kind: a class name, a base and a schema.
class CObject;
struct CRuntimeClass {
  const char* m_lpszClassName;
  int m_nObjectSize;
  kelto::UINT m_wSchema;
  CObject* (*m_pfnCreateObject)();
  const CRuntimeClass* m_pBaseClass;
  kelto::BOOL IsDerivedFrom(const CRuntimeClass* pBaseClass) const;
};

#define RUNTIME_CLASS(class_name) (&class_name::class##class_name)
#define DECLARE_DYNAMIC(class_name)             \
 public:                                        \
  static const CRuntimeClass class##class_name; \
  const CRuntimeClass* GetRuntimeClass() const override;
// Schema 0xFFFF and no creation function: the class is neither created by name nor stored.
#define IMPLEMENT_DYNAMIC(class_name, base_class_name)                                                   \
  const CRuntimeClass class_name::class##class_name = {#class_name, sizeof(class_name), 0xFFFF, nullptr, \
                                                       RUNTIME_CLASS(base_class_name)};                  \
  const CRuntimeClass* class_name::GetRuntimeClass() const { return RUNTIME_CLASS(class_name); }

class CObject {
 public:
  static const CRuntimeClass classCObject;
  virtual const CRuntimeClass* GetRuntimeClass() const;
  virtual ~CObject() = default;
  kelto::BOOL IsKindOf(const CRuntimeClass* pClass) const;
};

// Message maps: a class's own entries, chained to its base class's map. The dialogs here
// handle their messages in window procedures, so the maps carry no handlers.
struct CMessageMapEntry {
  kelto::UINT nMessage;
  kelto::UINT nCode;
  kelto::UINT nId;
};
struct CMessageMap {
  const CMessageMap* pBaseMap;
  const CMessageMapEntry* pEntries;  // ends with an entry whose nMessage is 0
};

#define DECLARE_MESSAGE_MAP()                       \
 protected:                                         \
  static const CMessageMapEntry s_messageEntries[]; \
                                                    \
 public:                                            \
  static const CMessageMap messageMap;              \
  const CMessageMap* GetMessageMap() const override;
#define BEGIN_MESSAGE_MAP(class_name, base_class_name)                                     \
  const CMessageMap* class_name::GetMessageMap() const { return &class_name::messageMap; } \
  const CMessageMap class_name::messageMap = {&base_class_name::messageMap,                \
                                              &class_name::s_messageEntries[0]};           \
  const CMessageMapEntry class_name::s_messageEntries[] = {
#define END_MESSAGE_MAP() \
  { 0, 0, 0 }             \
  }                       \
  ;

class CCmdTarget : public CObject {
  DECLARE_DYNAMIC(CCmdTarget)
 public:
  static const CMessageMap messageMap;
  virtual const CMessageMap* GetMessageMap() const;
};

class CWnd : public CCmdTarget {
  DECLARE_DYNAMIC(CWnd)
  DECLARE_MESSAGE_MAP()
 public:
  CWnd() = default;
  CWnd(const CWnd&) = delete;
  CWnd& operator=(const CWnd&) = delete;
  ~CWnd() override;

  // The window object mapped to a window, or nullptr when none is.
  static CWnd* FromHandle(HWND hwnd);
  HWND GetSafeHwnd() const { return m_hWnd; }

  CWnd* GetParent() const;
  CWnd* GetDlgItem(int nId) const;
  int GetDlgCtrlID() const;
  void GetWindowRect(LPRECT pRect) const;
  void ScreenToClient(LPRECT pRect) const;
  kelto::BOOL SetWindowPos(const CWnd* pWndInsertAfter, int x, int y, int cx, int cy, kelto::UINT nFlags);
  void SetWindowText(const char* pszText);
  CString GetWindowText() const;
  kelto::BOOL ShowWindow(int nCmdShow);
  kelto::BOOL IsWindowVisible() const;
  LRESULT SendMessage(kelto::UINT message, WPARAM wParam = 0, LPARAM lParam = 0);

  // Maps this object to hwnd (or unmaps it, for nullptr).
  void Attach(HWND hwnd);
  void Detach();

  HWND m_hWnd = nullptr;
};

#endif  // KELTO_UI_WINDOW_H_
