// Window.cpp - windows, their procedures and geometry, run-time class information.
#include "Window.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "FrontEnd.h"

// Run-time classes and message maps of the roots.

const CRuntimeClass CObject::classCObject = {"CObject", sizeof(CObject), 0xFFFF, nullptr, nullptr};

const CRuntimeClass* CObject::GetRuntimeClass() const { return &classCObject; }

BOOL CObject::IsKindOf(const CRuntimeClass* pClass) const { return GetRuntimeClass()->IsDerivedFrom(pClass); }

// The walk starts at the class itself, so a class counts as derived from itself. Classes are told
// apart by the address of their CRuntimeClass, not by name. For CWnd the chain is CWnd,
// CCmdTarget, CObject; a null pBaseClass matches none of them and gives FALSE.
BOOL CRuntimeClass::IsDerivedFrom(const CRuntimeClass* pBaseClass) const {
  for (const CRuntimeClass* p = this; p != nullptr; p = p->m_pBaseClass)
    if (p == pBaseClass) return TRUE;
  return FALSE;
}

IMPLEMENT_DYNAMIC(CCmdTarget, CObject)
const CMessageMap CCmdTarget::messageMap = {nullptr, nullptr};
const CMessageMap* CCmdTarget::GetMessageMap() const { return &CCmdTarget::messageMap; }

IMPLEMENT_DYNAMIC(CWnd, CCmdTarget)
BEGIN_MESSAGE_MAP(CWnd, CCmdTarget)
END_MESSAGE_MAP()

// Windows.

std::unique_ptr<KeltoWindow> CreateTopWindow(WindowKind kind, const RECT& rect, const char* pszText,
                                             WNDPROC pfn) {
  auto window = std::make_unique<KeltoWindow>();
  window->kind = kind;
  window->rect = CRect(rect.left, rect.top, rect.right, rect.bottom);
  window->strText = pszText != nullptr ? pszText : "";
  // A missing procedure becomes the default one here, so SendMessageA finds something to call in a
  // new window.
  window->pfnWndProc = pfn != nullptr ? pfn : DefWindowProcA;
  return window;
}

HWND CreateChildWindow(HWND hwndParent, WindowKind kind, int nId, const RECT& rect, const char* pszText,
                       WNDPROC pfn) {
  // hwndParent must not be null, since it is dereferenced below without a check.
  auto window = CreateTopWindow(kind, rect, pszText, pfn);
  window->nId = nId;
  window->pParent = hwndParent;
  // The raw pointer is taken before the move; it stays valid because the move hands over ownership
  // and leaves the window where it is. Appending puts the new child at the bottom of the Z order.
  HWND hwnd = window.get();
  hwndParent->children.push_back(std::move(window));
  return hwnd;
}

LRESULT DefWindowProcA(HWND, UINT, WPARAM, LPARAM) { return 0; }

LRESULT SendMessageA(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (hwnd == nullptr || hwnd->pfnWndProc == nullptr) return 0;
  return hwnd->pfnWndProc(hwnd, message, wParam, lParam);
}

// Calls pfn directly, whatever procedure the window has now. A replacement procedure passes
// messages on to its predecessor this way; SendMessageA would call the replacement again and
// recurse.
LRESULT CallWindowProcA(WNDPROC pfn, HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  return pfn != nullptr ? pfn(hwnd, message, wParam, lParam) : 0;
}

LONG_PTR SetWindowLongA(HWND hwnd, int nIndex, LONG_PTR dwNewLong) {
  if (hwnd == nullptr || nIndex != GWL_WNDPROC) return 0;
  // The caller must keep this value if the new procedure is to chain to the old one, as the window
  // itself remembers just the current one.
  LONG_PTR previous = reinterpret_cast<LONG_PTR>(hwnd->pfnWndProc);
  hwnd->pfnWndProc = reinterpret_cast<WNDPROC>(dwNewLong);
  return previous;
}

LONG_PTR GetWindowLongA(HWND hwnd, int nIndex) {
  if (hwnd == nullptr || nIndex != GWL_WNDPROC) return 0;
  return reinterpret_cast<LONG_PTR>(hwnd->pfnWndProc);
}

HWND GetParent(HWND hwnd) { return hwnd != nullptr ? hwnd->pParent : nullptr; }

HWND GetDlgItem(HWND hwndDlg, int nId) {
  if (hwndDlg == nullptr) return nullptr;
  // Looks at direct children only, topmost first, so of two children with the same id the one
  // higher in the Z order is found.
  for (auto& child : hwndDlg->children)
    if (child->nId == nId) return child.get();
  return nullptr;
}

int GetDlgCtrlID(HWND hwnd) { return hwnd != nullptr ? hwnd->nId : 0; }

namespace {

// The screen position of a window's client origin: the sum of its and its ancestors' corners.
POINT ClientOrigin(HWND hwnd) {
  POINT origin{0, 0};
  // For a child at (10, 5) in a top-level window at (100, 50) the sum is (110, 55).
  for (HWND p = hwnd; p != nullptr; p = p->pParent) {
    origin.x += p->rect.left;
    origin.y += p->rect.top;
  }
  return origin;
}

}  // namespace

BOOL GetWindowRect(HWND hwnd, LPRECT pRect) {
  if (hwnd == nullptr || pRect == nullptr) return FALSE;
  // The rectangle is already relative to the parent's client area, so the parent's origin is
  // added. Using the window's own origin would count its corner twice.
  POINT origin = hwnd->pParent != nullptr ? ClientOrigin(hwnd->pParent) : POINT{0, 0};
  *pRect = RECT{hwnd->rect.left + origin.x, hwnd->rect.top + origin.y, hwnd->rect.right + origin.x,
                hwnd->rect.bottom + origin.y};
  return TRUE;
}

BOOL ScreenToClient(HWND hwnd, POINT* pPoint) {
  if (hwnd == nullptr || pPoint == nullptr) return FALSE;
  // Here the window's own origin counts: with an origin of (110, 55), the screen point (115, 58)
  // becomes (5, 3).
  POINT origin = ClientOrigin(hwnd);
  pPoint->x -= origin.x;
  pPoint->y -= origin.y;
  return TRUE;
}

BOOL SetWindowPos(HWND hwnd, HWND hwndInsertAfter, int x, int y, int cx, int cy, UINT nFlags) {
  if (hwnd == nullptr) return FALSE;
  // The size is taken before the corner changes, and right and bottom are rebuilt from it
  // afterwards. A move with SWP_NOSIZE from (10, 10, 30, 20) to (5, 5) thus gives (5, 5, 25, 15).
  LONG nWidth = hwnd->rect.Width();
  LONG nHeight = hwnd->rect.Height();
  if ((nFlags & SWP_NOSIZE) == 0) {
    nWidth = cx;
    nHeight = cy;
  }
  if ((nFlags & SWP_NOMOVE) == 0) {
    hwnd->rect.left = x;
    hwnd->rect.top = y;
  }
  hwnd->rect.right = hwnd->rect.left + nWidth;
  hwnd->rect.bottom = hwnd->rect.top + nHeight;
  // A window placed after itself stays where it is; without that test it would be removed first,
  // not be found as its own predecessor, and land at the top.
  if ((nFlags & SWP_NOZORDER) == 0 && hwnd->pParent != nullptr && hwnd != hwndInsertAfter) {
    // Re-insert the window just below hwndInsertAfter, or at the top when none is given.
    auto& siblings = hwnd->pParent->children;
    auto self = std::find_if(siblings.begin(), siblings.end(), [&](auto& p) { return p.get() == hwnd; });
    // Ownership is moved out before the erase, which would otherwise destroy the window.
    std::unique_ptr<KeltoWindow> moved = std::move(*self);
    siblings.erase(self);
    // The search runs after the erase, because erasing invalidates iterators from that place on.
    // With siblings A, B, C, moving A after C gives B, C, A; a handle that is no sibling puts the
    // window at the top.
    auto after =
        std::find_if(siblings.begin(), siblings.end(), [&](auto& p) { return p.get() == hwndInsertAfter; });
    siblings.insert(after == siblings.end() ? siblings.begin() : after + 1, std::move(moved));
  }
  return TRUE;
}

BOOL SetWindowTextA(HWND hwnd, const char* pszText) {
  if (hwnd == nullptr) return FALSE;
  hwnd->strText = pszText != nullptr ? pszText : "";
  return TRUE;
}

std::string GetWindowTextString(HWND hwnd) { return hwnd != nullptr ? hwnd->strText : std::string(); }

BOOL ShowWindow(HWND hwnd, int nCmdShow) {
  if (hwnd == nullptr) return FALSE;
  // The result is the earlier visibility, not success, so FALSE also comes back when a hidden
  // window is shown.
  BOOL bWasVisible = hwnd->bVisible;
  hwnd->bVisible = nCmdShow != SW_HIDE;
  return bWasVisible;
}

// Tests the window's own flag alone; a hidden ancestor does not change the answer.
BOOL IsWindowVisible(HWND hwnd) { return hwnd != nullptr && hwnd->bVisible; }

BOOL EndDialog(HWND hwnd, int nResult) {
  // The climb starts at hwnd itself and stops at the nearest Dialog, so a control nested in
  // containers can end its dialog. The end is merely recorded here and no window is destroyed.
  HWND top = hwnd;
  while (top != nullptr && top->kind != WindowKind::Dialog) top = top->pParent;
  if (top == nullptr) return FALSE;
  top->bEnded = true;
  top->nResult = nResult;
  return TRUE;
}

DWORD GetCurrentDirectoryA(DWORD nBufferLength, char* pszBuffer) {
  std::string strDir;
  std::vector<char> buffer(256);
  for (;;) {
    if (getcwd(buffer.data(), buffer.size()) != nullptr) {
      strDir = buffer.data();
      break;
    }
    // ERANGE means the buffer was too small, so it is doubled and the call repeated; other errors
    // end the search.
    if (errno != ERANGE) return 0;
    buffer.resize(buffer.size() * 2);
  }
  // For "/tmp" the size needed is 5: a buffer of 4 bytes, or a null one, returns 5, while a large
  // enough one returns 4.
  DWORD nNeeded = static_cast<DWORD>(strDir.size() + 1);
  if (pszBuffer == nullptr || nBufferLength < nNeeded) return nNeeded;
  std::memcpy(pszBuffer, strDir.c_str(), nNeeded);
  return nNeeded - 1;
}

int MessageBoxA(HWND hwndOwner, const char* pszText, const char* pszCaption, UINT nType) {
  return GetFrontEnd().MessageBox(hwndOwner, pszText != nullptr ? pszText : "",
                                  pszCaption != nullptr ? pszCaption : "", nType);
}

// Window objects.

CWnd::~CWnd() { Detach(); }

CWnd* CWnd::FromHandle(HWND hwnd) { return hwnd != nullptr ? hwnd->pObject : nullptr; }

void CWnd::Attach(HWND hwnd) {
  // The window held before must stop pointing at this object, or FromHandle would still find it
  // there.
  Detach();
  m_hWnd = hwnd;
  if (hwnd != nullptr) hwnd->pObject = this;
}

void CWnd::Detach() {
  // Another object may have been attached to the window since, and its mapping must survive. The
  // window is dereferenced, so it must still exist when its object is detached or destroyed.
  if (m_hWnd != nullptr && m_hWnd->pObject == this) m_hWnd->pObject = nullptr;
  m_hWnd = nullptr;
}

// Gives nullptr both when there is no parent and when the parent has no window object mapped to
// it.
CWnd* CWnd::GetParent() const { return FromHandle(::GetParent(m_hWnd)); }

CWnd* CWnd::GetDlgItem(int nId) const { return FromHandle(::GetDlgItem(m_hWnd, nId)); }

int CWnd::GetDlgCtrlID() const { return ::GetDlgCtrlID(m_hWnd); }

void CWnd::GetWindowRect(LPRECT pRect) const { ::GetWindowRect(m_hWnd, pRect); }

void CWnd::ScreenToClient(LPRECT pRect) const {
  // Both corners are shifted by the same origin, so the size is kept. With no window attached the
  // points, and so the rectangle, stay unchanged.
  POINT topLeft{pRect->left, pRect->top};
  POINT bottomRight{pRect->right, pRect->bottom};
  ::ScreenToClient(m_hWnd, &topLeft);
  ::ScreenToClient(m_hWnd, &bottomRight);
  *pRect = RECT{topLeft.x, topLeft.y, bottomRight.x, bottomRight.y};
}

BOOL CWnd::SetWindowPos(const CWnd* pWndInsertAfter, int x, int y, int cx, int cy, UINT nFlags) {
  return ::SetWindowPos(m_hWnd, pWndInsertAfter != nullptr ? pWndInsertAfter->m_hWnd : nullptr, x, y, cx, cy,
                        nFlags);
}

void CWnd::SetWindowText(const char* pszText) { SetWindowTextA(m_hWnd, pszText); }

CString CWnd::GetWindowText() const { return CString(GetWindowTextString(m_hWnd)); }

BOOL CWnd::ShowWindow(int nCmdShow) { return ::ShowWindow(m_hWnd, nCmdShow); }

BOOL CWnd::IsWindowVisible() const { return ::IsWindowVisible(m_hWnd); }

LRESULT CWnd::SendMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  return SendMessageA(m_hWnd, message, wParam, lParam);
}
