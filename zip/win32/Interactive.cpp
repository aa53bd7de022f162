// Interactive.cpp - the common file dialogs of the commands on Windows, the cancel record and
// the outcome box.
#define KELTO_NO_GLOBAL_TYPES
#include "Interactive.h"

#include <cstring>

#include "KeltoZip.h"
#include "kelto/platform/File.h"

namespace {

constexpr int kCommandCompleted = 0;
constexpr int kCommandCancelled = 1;
// One command runs at a time, so one record serves both.
int g_nLastCommandResult = kCommandCompleted;

// Room for the names of a multiple selection: the folder, then each name.
constexpr std::size_t kNameBufferSize = 64 * 1024;
constexpr int kNotEnded = -1;

// "text|pattern|...|" as the system takes it: "text\0pattern\0...\0\0".
std::string SystemFilter(const char* pszFilter) {
  std::string strFilter = pszFilter != nullptr ? pszFilter : "";
  for (char& c : strFilter)
    if (c == '|') c = '\0';
  strFilter.push_back('\0');
  return strFilter;
}

// The UTF-8 text as UTF-16.
std::wstring WideOf(const char* pszUtf8) {
  const int nWide = MultiByteToWideChar(CP_UTF8, 0, pszUtf8, -1, nullptr, 0);
  if (nWide <= 1) return std::wstring();
  std::wstring wstrText(static_cast<std::size_t>(nWide), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, pszUtf8, -1, wstrText.data(), nWide);
  wstrText.pop_back();
  return wstrText;
}

// The UTF-16 text in the ANSI code page, a character it lacks given as its default.
std::string AnsiOf(const std::wstring& wstrText) {
  const int nBytes = WideCharToMultiByte(CP_ACP, 0, wstrText.c_str(), -1, nullptr, 0, nullptr, nullptr);
  if (nBytes <= 1) return std::string();
  std::string strText(static_cast<std::size_t>(nBytes), '\0');
  WideCharToMultiByte(CP_ACP, 0, wstrText.c_str(), -1, strText.data(), nBytes, nullptr, nullptr);
  strText.pop_back();
  return strText;
}

}  // namespace

CFileDialog::CFileDialog(BOOL bOpenFileDialog, const char* lpszDefExt, const char* lpszFileName,
                         ::DWORD dwFlags, const char* lpszFilter)
    : m_hWnd(nullptr),
      m_ofn(),
      m_bOpenFileDialog(bOpenFileDialog),
      m_strDefExt(lpszDefExt != nullptr ? lpszDefExt : ""),
      m_strFilter(lpszFilter != nullptr ? SystemFilter(lpszFilter) : std::string()),
      m_file(kNameBufferSize, '\0'),
      m_nEndResult(kNotEnded) {
  if (lpszFileName != nullptr) std::strncpy(m_file.data(), lpszFileName, m_file.size() - 1);
  m_ofn.lStructSize = sizeof m_ofn;
  m_ofn.lpstrFilter = m_strFilter.empty() ? nullptr : m_strFilter.c_str();
  m_ofn.lpstrDefExt = m_strDefExt.empty() ? nullptr : m_strDefExt.c_str();
  m_ofn.lpstrFile = m_file.data();
  m_ofn.nMaxFile = static_cast<::DWORD>(m_file.size());
  // The Explorer style, with the hook that gives OnInitDone and OnFileNameOK.
  m_ofn.Flags = dwFlags | OFN_EXPLORER | OFN_ENABLEHOOK;
  m_ofn.lpfnHook = &CFileDialog::HookProc;
  m_ofn.lCustData = reinterpret_cast<LPARAM>(this);
}

CFileDialog::~CFileDialog() = default;

INT_PTR CFileDialog::DoModal() {
  m_nEndResult = kNotEnded;
  const char* pszTitle = m_ofn.lpstrTitle;
  if (pszTitle != nullptr) {
    m_wstrTitle = WideOf(pszTitle);
    m_strAnsiTitle = AnsiOf(m_wstrTitle);
    m_ofn.lpstrTitle = m_strAnsiTitle.c_str();
  }
  const BOOL bChosen = m_bOpenFileDialog ? GetOpenFileNameA(&m_ofn) : GetSaveFileNameA(&m_ofn);
  m_hWnd = nullptr;
  m_ofn.lpstrTitle = pszTitle;
  if (m_nEndResult != kNotEnded) return m_nEndResult;
  if (bChosen) return IDOK;
  const ::DWORD dwError = CommDlgExtendedError();
  // No error: the user cancelled. A name too long for the buffer is a cancel too.
  if (dwError != 0 && dwError != FNERR_BUFFERTOOSMALL)
    AfxThrowFileException(
        CFileException::genericException, -1, nullptr,
        ("the file dialog cannot be shown (common dialog error " + std::to_string(dwError) + ")").c_str());
  return IDCANCEL;
}

std::string CFileDialog::GetPathName() const {
  const std::vector<std::string> paths = GetPathNames();
  return paths.empty() ? std::string() : paths.front();
}

std::string CFileDialog::GetFileExt() const {
  const std::string strPath = GetPathName();
  const std::string::size_type nName = strPath.find_last_of("\\/");
  const std::string::size_type nDot = strPath.rfind('.');
  if (nDot == std::string::npos || (nName != std::string::npos && nDot < nName)) return std::string();
  return strPath.substr(nDot + 1);
}

std::vector<std::string> CFileDialog::GetPathNames() const {
  // One name: the full path. Several: the folder, then each name, each ended by a NUL.
  std::vector<std::string> parts;
  for (const char* p = m_file.data(); *p != '\0' && p < m_file.data() + m_file.size();
       p += std::strlen(p) + 1)
    parts.emplace_back(p);
  if (parts.size() <= 1) return parts;
  std::vector<std::string> paths;
  std::string strFolder = parts.front();
  if (!strFolder.empty() && strFolder.back() != '\\') strFolder += '\\';
  for (std::size_t i = 1; i < parts.size(); ++i) paths.push_back(strFolder + parts[i]);
  return paths;
}

void CFileDialog::HideControl(int nId) { SendMessageA(GetParent(m_hWnd), CDM_HIDECONTROL, nId, 0); }

void CFileDialog::SetControlText(int nId, const char* pszText) {
  SendMessageA(GetParent(m_hWnd), CDM_SETCONTROLTEXT, nId, reinterpret_cast<LPARAM>(pszText));
}

void CFileDialog::EndDialog(int nResult) {
  m_nEndResult = nResult;
  ::EndDialog(GetParent(m_hWnd), nResult);
}

void CFileDialog::OnInitDone() {}

BOOL CFileDialog::OnFileNameOK() { return FALSE; }

BOOL CFileDialog::AskToReplace(const std::string& strName) {
  HWND hwndDialog = GetParent(m_hWnd);
  char szTitle[256] = {};
  GetWindowTextA(hwndDialog, szTitle, sizeof szTitle);
  const std::string strQuestion = strName + " already exists.\nDo you want to replace it?";
  return MessageBoxA(hwndDialog, strQuestion.c_str(), szTitle, MB_YESNO | MB_ICONWARNING) == IDYES;
}

UINT_PTR CALLBACK CFileDialog::HookProc(HWND hwnd, UINT message, WPARAM, LPARAM lParam) {
  if (message == WM_INITDIALOG) {
    auto* pDialog = reinterpret_cast<CFileDialog*>(reinterpret_cast<const OPENFILENAMEA*>(lParam)->lCustData);
    SetWindowLongPtrA(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(pDialog));
    pDialog->m_hWnd = hwnd;
    return TRUE;
  }
  auto* pDialog = reinterpret_cast<CFileDialog*>(GetWindowLongPtrA(hwnd, GWLP_USERDATA));
  if (pDialog == nullptr || message != WM_NOTIFY) return FALSE;
  const auto* pNotify = reinterpret_cast<const OFNOTIFYA*>(lParam);
  if (pNotify->hdr.code == CDN_INITDONE) {
    // The common-dialog window took the ANSI title while it was made. The whole text goes in
    // past its ANSI window procedure, which would give it through the ANSI code page.
    if (!pDialog->m_wstrTitle.empty())
      DefWindowProcW(GetParent(hwnd), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(pDialog->m_wstrTitle.c_str()));
    pDialog->OnInitDone();
  } else if (pNotify->hdr.code == CDN_FILEOK && pDialog->OnFileNameOK()) {
    // Refused: the dialog stays open.
    SetWindowLongPtrA(hwnd, DWLP_MSGRESULT, 1);
    return TRUE;
  }
  return FALSE;
}

INT_PTR RunDialog(CFileDialog& dialog) {
  g_nLastCommandResult = kCommandCompleted;
  const INT_PTR nResult = dialog.DoModal();
  if (nResult != IDOK) g_nLastCommandResult = kCommandCancelled;
  return nResult;
}

void RecordCancel() { g_nLastCommandResult = kCommandCancelled; }

void ShowJobOutcome(const std::string& strSummary, const std::vector<std::string>& warnings) {
  // A box with warnings is a warning box; they come first, where its kind is shown.
  std::string strText;
  for (const std::string& strWarning : warnings) strText += strWarning + "\n";
  strText += (warnings.empty() ? "" : "\n") + strSummary;
  MessageBoxA(nullptr, strText.c_str(), "Kelto",
              MB_OK | (warnings.empty() ? MB_ICONINFORMATION : MB_ICONWARNING));
}

// The dialogs need the interactive desktop: a visible window station.
extern "C" int KeltoInteractiveAvailable() {
  USEROBJECTFLAGS flags = {};
  HWINSTA hStation = GetProcessWindowStation();
  if (hStation == nullptr || !GetUserObjectInformationA(hStation, UOI_FLAGS, &flags, sizeof flags, nullptr))
    return 0;
  return (flags.dwFlags & WSF_VISIBLE) != 0 ? 1 : 0;
}

extern "C" int KeltoLastCommandResult() { return g_nLastCommandResult; }
