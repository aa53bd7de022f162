// String.h - CString: the narrow string of paths, names and window texts.
//
// Lengths and positions count bytes: the texts are multibyte (UTF-8 here), and a
// character may take several bytes.
#ifndef KELTO_UI_STRING_H_
#define KELTO_UI_STRING_H_

#include <string>

class CString {
 public:
  CString() = default;
  CString(const char* psz) : m_str(psz != nullptr ? psz : "") {}  // NOLINT: implicit as its callers expect
  CString(std::string str) : m_str(std::move(str)) {}             // NOLINT
  CString(const char* pch, int nLength) : m_str(pch, nLength > 0 ? static_cast<std::size_t>(nLength) : 0) {}

  int GetLength() const { return static_cast<int>(m_str.size()); }
  bool IsEmpty() const { return m_str.empty(); }
  void Empty() { m_str.clear(); }

  // The first, the last, or the middle nCount bytes; a count beyond the string takes what there is.
  CString Left(int nCount) const;
  CString Right(int nCount) const;
  CString Mid(int nFirst, int nCount) const;
  // The position of the first or last byte ch, or -1.
  int Find(char ch) const;
  int ReverseFind(char ch) const;

  CString& operator=(const char* psz) {
    m_str = psz != nullptr ? psz : "";
    return *this;
  }
  CString& operator+=(const CString& str) {
    m_str += str.m_str;
    return *this;
  }
  CString& operator+=(const char* psz) {
    if (psz != nullptr) m_str += psz;
    return *this;
  }
  CString& operator+=(char ch) {
    m_str += ch;
    return *this;
  }

  operator const char*() const { return m_str.c_str(); }  // NOLINT: read where a C string is asked for
  const std::string& str() const { return m_str; }

  friend CString operator+(const CString& a, const CString& b) { return CString(a.m_str + b.m_str); }
  friend CString operator+(const CString& a, const char* b) {
    return CString(a.m_str + (b != nullptr ? b : ""));
  }
  friend CString operator+(const char* a, const CString& b) {
    return CString((a != nullptr ? a : "") + b.m_str);
  }
  friend bool operator==(const CString& a, const CString& b) { return a.m_str == b.m_str; }
  friend bool operator==(const CString& a, const char* b) { return b != nullptr && a.m_str == b; }
  friend bool operator!=(const CString& a, const CString& b) { return !(a == b); }
  friend bool operator!=(const CString& a, const char* b) { return !(a == b); }

 private:
  std::string m_str;
};

#endif  // KELTO_UI_STRING_H_
