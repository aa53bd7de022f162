// JobSupport.h - what the pack and extract jobs share: chunk size, temporary names, limits.
#ifndef KELTO_ZIP_JOBSUPPORT_H_
#define KELTO_ZIP_JOBSUPPORT_H_

#include <string>
#include <utility>

#include "kelto/KeltoCompress.h"
#include "kelto/platform/FileSystem.h"

namespace kelto {

// Data moves through the jobs in pieces of this size, whatever the size of the files.
constexpr UINT kJobChunkSize = 1024 * 1024;
// Every length in an archive and a stream header is 32-bit.
constexpr ULONGLONG kMaxFileSize = 0xFFFFFFFFull;
// Temporary files of the jobs begin so; the rest of the name is random.
constexpr const char* kTempPrefix = ".kelto-";
// Names longer than this cannot be read by readers that hold names in a fixed buffer.
constexpr std::string::size_type kOldReaderNameLimit = 52;

// A temporary file of a job: removed when the guard goes, unless released once the file
// has become a final one.
class CTempName {
 public:
  CTempName(CFolder& folder, std::string strName) : m_folder(folder), m_strName(std::move(strName)) {}
  CTempName(const CTempName&) = delete;
  CTempName& operator=(const CTempName&) = delete;
  ~CTempName() {
    if (!m_strName.empty()) m_folder.Remove(m_strName);
  }
  const std::string& Name() const { return m_strName; }
  void Release() { m_strName.clear(); }

 private:
  CFolder& m_folder;
  std::string m_strName;
};

// True for the bytes that names may not hold: NUL, the other C0 controls and DEL.
inline bool IsControlByte(char ch) {
  unsigned char c = static_cast<unsigned char>(ch);
  return c < 0x20 || c == 0x7F;
}

// A name as messages show it: control bytes as \xNN, at most 255 bytes of it.
inline std::string PrintableName(const std::string& strName) {
  static const char kHex[] = "0123456789abcdef";
  constexpr std::string::size_type kShown = 255;
  std::string strOut;
  for (std::string::size_type i = 0; i < strName.size() && i < kShown; ++i) {
    unsigned char c = static_cast<unsigned char>(strName[i]);
    if (IsControlByte(strName[i])) {
      strOut += "\\x";
      strOut += kHex[c >> 4];
      strOut += kHex[c & 15];
    } else {
      strOut += strName[i];
    }
  }
  if (strName.size() > kShown) strOut += "...";
  return strOut;
}

}  // namespace kelto

#endif  // KELTO_ZIP_JOBSUPPORT_H_
