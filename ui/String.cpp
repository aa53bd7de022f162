// String.cpp - CString's byte-counted extracts and searches.
#include "String.h"

#include <algorithm>

// Cuts and searches by byte, so a cut can split a multibyte character. Counts of zero or less give
// an empty string.
CString CString::Left(int nCount) const {
  std::size_t n = nCount > 0 ? std::min(static_cast<std::size_t>(nCount), m_str.size()) : 0;
  return CString(m_str.substr(0, n));
}

CString CString::Right(int nCount) const {
  std::size_t n = nCount > 0 ? std::min(static_cast<std::size_t>(nCount), m_str.size()) : 0;
  return CString(m_str.substr(m_str.size() - n));
}

CString CString::Mid(int nFirst, int nCount) const {
  // substr throws for a start past the end, hence the clamp. A negative start becomes 0 without
  // shortening the count: Mid(-2, 3) of "abcde" gives "abc".
  std::size_t first = nFirst > 0 ? std::min(static_cast<std::size_t>(nFirst), m_str.size()) : 0;
  std::size_t n = nCount > 0 ? static_cast<std::size_t>(nCount) : 0;
  return CString(m_str.substr(first, n));
}

int CString::Find(char ch) const {
  std::size_t pos = m_str.find(ch);
  return pos == std::string::npos ? -1 : static_cast<int>(pos);
}

int CString::ReverseFind(char ch) const {
  std::size_t pos = m_str.rfind(ch);
  return pos == std::string::npos ? -1 : static_cast<int>(pos);
}
