// Names.cpp - the local character set and the conversion of entry names through iconv.
#include "Names.h"

#include <kelto/KeltoZip.h>
#include <langinfo.h>

#include <cerrno>
#include <cstring>
#include <cwchar>
#include <cwctype>

namespace kelto {
namespace {

// Takes an unsigned char so that the shift cannot see a negative value: 0xB1 gives the digits 11
// and 1, hence "0xb1".
std::string Hex2(unsigned char c) {
  static const char kHex[] = "0123456789abcdef";
  return std::string("0x") + kHex[c >> 4] + kHex[c & 15];
}

// Converts strIn through cd; false with *pstrWhy at the first byte that cannot go through. A
// conversion that iconv counts as irreversible (a character replaced by a look-alike) fails
// too; the callers' round trip catches any that a full output buffer hid.
bool Convert(iconv_t cd, const std::string& strIn, const std::string& strFrom, std::string* pstrOut,
             std::string* pstrWhy) {
  // The descriptor is used again for each name, and a conversion that failed halfway may have left
  // it in a shifted state; this call resets it.
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  std::string strOut;
  char* pIn = const_cast<char*>(strIn.data());
  std::size_t nInLeft = strIn.size();
  char buffer[1024];
  for (;;) {
    char* pOut = buffer;
    std::size_t nOutLeft = sizeof buffer;
    // Once the input is used up, the call returns the shift state to the initial one.
    const bool bFlush = nInLeft == 0;
    // iconv moves pIn and lowers nInLeft itself, so the next round resumes where this one stopped.
    // An empty strIn goes straight to the flush.
    std::size_t nResult =
        bFlush ? iconv(cd, nullptr, nullptr, &pOut, &nOutLeft) : iconv(cd, &pIn, &nInLeft, &pOut, &nOutLeft);
    // Comes before the error test because a call that fails with E2BIG has already filled part of
    // the buffer.
    strOut.append(buffer, static_cast<std::size_t>(pOut - buffer));
    if (nResult == static_cast<std::size_t>(-1)) {
      if (errno == E2BIG) continue;
      // iconv stops at the start of the sequence it cannot convert: with 10 bytes and 7 left, the
      // offset is 3.
      const std::size_t nAt = strIn.size() - nInLeft;
      // The second test covers a failure with no input left, where strIn[nAt] would lie past the
      // last byte.
      if (errno == EINVAL || nAt >= strIn.size())
        *pstrWhy = "it ends inside a character of " + strFrom;
      else
        *pstrWhy = "its byte " + Hex2(static_cast<unsigned char>(strIn[nAt])) + " at offset " +
                   std::to_string(nAt) + " is no character of " + strFrom + " that converts";
      return false;
    }
    if (nResult != 0 && !bFlush) {
      *pstrWhy = "it holds a character that converts from " + strFrom + " only approximately";
      return false;
    }
    if (bFlush) break;
  }
  *pstrOut = std::move(strOut);
  return true;
}

}  // namespace

// Worked out at the first call and then kept, so a later change of locale has no effect here.
const std::string& LocalCharset() {
  static const std::string strCharset = [] {
    std::string strCodeset = nl_langinfo(CODESET);
    // These are names of plain ASCII, which is a subset of UTF-8.
    if (strCodeset.empty() || strCodeset == "ANSI_X3.4-1968" || strCodeset == "ASCII")
      return std::string("UTF-8");
    return strCodeset;
  }();
  return strCharset;
}

bool LocalCharsetIsUtf8() {
  static const bool bUtf8 = [] {
    std::string strName;
    // Drops separators and case, so "utf-8", "UTF8" and "UTF_8" all compare equal.
    for (char ch : LocalCharset())
      if (ch != '-' && ch != '_') strName += static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    return strName == "UTF8";
  }();
  return bUtf8;
}

// Needs n of at least 1, as p[0] is read unchecked; *pnCode is set only on success. E2 82 AC
// starts with c = 2, becomes 0x82, then 0x20AC, and returns 3.
std::size_t DecodeUtf8(const unsigned char* p, std::size_t n, unsigned* pnCode) {
  unsigned c = p[0];
  std::size_t nLength;
  unsigned nMin;
  if (c < 0x80) {
    *pnCode = c;
    return 1;
  } else if ((c & 0xE0) == 0xC0) {
    // nMin is the smallest code that needs this length. C0 80 decodes to 0, below 0x80, and is
    // refused at the end as overlong.
    nLength = 2, nMin = 0x80, c &= 0x1F;
  } else if ((c & 0xF0) == 0xE0) {
    nLength = 3, nMin = 0x800, c &= 0x0F;
  } else if ((c & 0xF8) == 0xF0) {
    nLength = 4, nMin = 0x10000, c &= 0x07;
  } else {
    return 0;
  }
  if (n < nLength) return 0;
  for (std::size_t i = 1; i < nLength; ++i) {
    if ((p[i] & 0xC0) != 0x80) return 0;
    c = (c << 6) | (p[i] & 0x3F);
  }
  if (c < nMin || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
  *pnCode = c;
  return nLength;
}

bool IsLocalText(const std::string& strText) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(strText.data());
  const std::size_t n = strText.size();
  if (LocalCharsetIsUtf8()) {
    for (std::size_t i = 0; i < n;) {
      unsigned nCode;
      std::size_t nLength = DecodeUtf8(p + i, n - i, &nCode);
      if (nLength == 0) return false;
      i += nLength;
    }
    return true;
  }
  std::mbstate_t state{};
  for (std::size_t i = 0; i < n;) {
    std::size_t nLength = std::mbrtowc(nullptr, strText.data() + i, n - i, &state);
    if (nLength == static_cast<std::size_t>(-1) || nLength == static_cast<std::size_t>(-2)) return false;
    // mbrtowc returns 0 for a NUL byte; without the step of 1 the loop would stay on it forever.
    i += nLength == 0 ? 1 : nLength;
  }
  return true;
}

CNameCodec::~CNameCodec() {
  if (m_toLocal != kNone) iconv_close(m_toLocal);
  if (m_toStored != kNone) iconv_close(m_toStored);
}

// Expects a fresh object. "raw" opens nothing, and the unset descriptors are what IsRaw looks for.
bool CNameCodec::Init(const std::string& strNames, std::string* pstrWhy) {
  if (strNames == "raw") return true;
  iconv_t toLocal = iconv_open(LocalCharset().c_str(), strNames.c_str());
  iconv_t toStored = iconv_open(strNames.c_str(), LocalCharset().c_str());
  if (toLocal == kNone || toStored == kNone) {
    // One direction may have opened without the other. It is closed here, and the members stay
    // untouched, so the object remains raw.
    if (toLocal != kNone) iconv_close(toLocal);
    if (toStored != kNone) iconv_close(toStored);
    *pstrWhy = "--names=" + strNames + ": no conversion between " + strNames + " and the local " +
               LocalCharset() + " is known (see iconv -l)";
    return false;
  }
  m_strName = strNames;
  m_toLocal = toLocal;
  m_toStored = toStored;
  return true;
}

bool CNameCodec::ToLocal(const std::string& strStored, std::string* pstrLocal, std::string* pstrWhy) const {
  if (IsRaw()) {
    *pstrLocal = strStored;
    return true;
  }
  std::string strLocal, strBack, strIgnored;
  if (!Convert(m_toLocal, strStored, m_strName, &strLocal, pstrWhy)) return false;
  // The way back proves that no byte was lost or replaced. Its own reason is dropped, since it
  // would speak of the local text and not of the stored name.
  if (!Convert(m_toStored, strLocal, LocalCharset(), &strBack, &strIgnored) || strBack != strStored) {
    *pstrWhy = "it does not convert from " + m_strName + " and back to the same bytes";
    return false;
  }
  *pstrLocal = std::move(strLocal);
  return true;
}

// The mirror of ToLocal, with the descriptors swapped; *pstrStored is written only after the round
// trip succeeds.
bool CNameCodec::ToStored(const std::string& strLocal, std::string* pstrStored, std::string* pstrWhy) const {
  if (IsRaw()) {
    *pstrStored = strLocal;
    return true;
  }
  std::string strStored, strBack, strIgnored;
  if (!Convert(m_toStored, strLocal, LocalCharset(), &strStored, pstrWhy)) return false;
  if (!Convert(m_toLocal, strStored, m_strName, &strBack, &strIgnored) || strBack != strLocal) {
    *pstrWhy = "it does not convert to " + m_strName + " and back to the same name";
    return false;
  }
  *pstrStored = std::move(strStored);
  return true;
}

std::string CheckFileName(const std::string& strName) {
  const std::string strFault = KeltoFileNameFault(strName);
  if (!strFault.empty()) return "the name " + strFault;
  if (!LocalCharsetIsUtf8()) return std::string();
  // In UTF-8 the C1 controls (U+0080 to U+009F) are control characters too.
  const unsigned char* p = reinterpret_cast<const unsigned char*>(strName.data());
  // Walks by whole characters, so E5 85 AC (U+516C) is not refused for its middle byte, while C2
  // 85 decodes to U+0085 and is.
  for (std::size_t i = 0; i < strName.size();) {
    unsigned nCode = 0;
    const std::size_t nLength = DecodeUtf8(p + i, strName.size() - i, &nCode);
    if (nLength != 0 && nCode >= 0x80 && nCode < 0xA0) return "the name holds a control character";
    // Malformed bytes are stepped over one at a time and not reported here; IsLocalText is the
    // test for those.
    i += nLength == 0 ? 1 : nLength;
  }
  return std::string();
}

}  // namespace kelto
