// Names.h - entry names between the bytes an archive stores and the names of local files.
//
// An archive stores names as bytes, in whatever character set the packing system used.
// --names=raw takes them as they are; --names=<charset> (cp936, or any name iconv knows)
// converts them to the local character set when reading and back when packing. A name that
// does not convert, or does not convert back to the same bytes, is an error: no character is
// ever replaced by another.
#ifndef KELTO_HOST_NAMES_H_
#define KELTO_HOST_NAMES_H_

#include <iconv.h>

#include <string>

namespace kelto {

// The character set of the locale (LC_CTYPE, read by setlocale before the first call), as
// iconv names it. The C and POSIX locales are taken to be UTF-8, which is what names on this
// system are in practice.
const std::string& LocalCharset();
bool LocalCharsetIsUtf8();

// The well-formed UTF-8 sequence at p (at most n bytes): its length, *pnCode its code point;
// 0 when there is none (overlong forms, surrogates and values past U+10FFFF included).
std::size_t DecodeUtf8(const unsigned char* p, std::size_t n, unsigned* pnCode);
// The bytes are text of the local character set.
bool IsLocalText(const std::string& strText);

class CNameCodec {
 public:
  CNameCodec() = default;
  ~CNameCodec();
  CNameCodec(const CNameCodec&) = delete;
  CNameCodec& operator=(const CNameCodec&) = delete;

  // strNames: "raw", or the character set of the stored names. False with *pstrWhy when
  // iconv cannot convert between it and the local character set.
  bool Init(const std::string& strNames, std::string* pstrWhy);
  bool IsRaw() const { return m_toLocal == kNone; }
  const std::string& Name() const { return m_strName; }

  // Stored bytes to a local name, and back. False with *pstrWhy (no name in it) when the
  // bytes hold a sequence that is invalid or has no counterpart, or do not convert back to
  // the same bytes.
  bool ToLocal(const std::string& strStored, std::string* pstrLocal, std::string* pstrWhy) const;
  bool ToStored(const std::string& strLocal, std::string* pstrStored, std::string* pstrWhy) const;

 private:
  static inline const iconv_t kNone = reinterpret_cast<iconv_t>(-1);
  std::string m_strName = "raw";
  iconv_t m_toLocal = kNone;
  iconv_t m_toStored = kNone;
};

// Why strName, a local name, cannot be a file's name in a folder, as "the name ...": the
// archive's rule (KeltoFileNameFault), and in a UTF-8 locale no C1 control character either.
// Empty when it can.
std::string CheckFileName(const std::string& strName);

}  // namespace kelto

#endif  // KELTO_HOST_NAMES_H_
