// JobSupport.h - what the pack and extract jobs share: chunk size, temporary names, limits.
#ifndef KELTO_ZIP_JOBSUPPORT_H_
#define KELTO_ZIP_JOBSUPPORT_H_

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "KeltoZip.h"
#include "kelto/KeltoCompress.h"
#include "kelto/platform/FileSystem.h"
#include "kelto/platform/TempFiles.h"

namespace kelto {

// Data moves through the jobs in pieces of this size, whatever the size of the files.
constexpr UINT kJobChunkSize = 1024 * 1024;
// Every length in an archive and a stream header is 32-bit.
constexpr ULONGLONG kMaxFileSize = 0xFFFFFFFFull;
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

// True for a path whose final component names a temporary file of a job.
inline bool IsTemporaryPath(const std::string& strPath) {
  return KeltoNameOf(strPath).compare(0, std::char_traits<char>::length(kTempFilePrefix), kTempFilePrefix) == 0;
}

// Runs fn. A CFileException that names one of the job's temporary files is raised again
// naming strUserPath, the user's file that the temporary one stands for: errors never show
// a name the user did not give.
template <typename Fn>
auto NamingUserFile(const std::string& strUserPath, Fn&& fn) -> decltype(fn()) {
  try {
    return fn();
  } catch (const CFileException& e) {
    if (!IsTemporaryPath(e.m_strFileName)) throw;
    AfxThrowFileException(e.m_cause, e.m_lOsError, strUserPath.c_str(),
                          e.m_strDescription.empty() ? nullptr : e.m_strDescription.c_str());
  }
}

// The name errors give a descriptor the job was given: "standard input", "standard output"
// or "descriptor N".
inline std::string DescriptorName(int hFile) {
  return hFile == 0 ? "standard input" : hFile == 1 ? "standard output" : "descriptor " + std::to_string(hFile);
}

// A file object on a descriptor the job was given: used as CFile, never closed by it.
class CDescriptorFile : public CFile {
 public:
  CDescriptorFile(int hFile, std::string strName) {
    m_hFile = hFile;
    m_strFileName = std::move(strName);
  }
  ~CDescriptorFile() override { m_hFile = hFileNull; }
  void Close() override { m_hFile = hFileNull; }
};

// What a finished file needs before it is renamed into place, and its folder after, so that
// a crash leaves the old file or the whole new one: both reach the disk unless the caller
// chose speed over durability.
inline void SyncBeforeRename(CFile& file, bool bDurable) {
  if (bDurable) file.Flush();
}
inline void SyncFolder(CFolder& folder, bool bDurable) {
  if (bDurable) folder.Sync();
}

// The path of a name in a folder as the user sees it: the name alone in ".".
inline std::string UserPathIn(const std::string& strFolder, const std::string& strName) {
  if (strFolder == ".") return strName;
  return !strFolder.empty() && strFolder.back() == '/' ? strFolder + strName : strFolder + "/" + strName;
}

// A buffer for one item's data: as large as the data, within [4 KiB, kJobChunkSize].
inline std::vector<BYTE> ChunkFor(ULONGLONG nSize) {
  constexpr ULONGLONG kSmallest = 4096;
  return std::vector<BYTE>(static_cast<std::size_t>(nSize < kSmallest       ? kSmallest
                                                    : nSize > kJobChunkSize ? kJobChunkSize
                                                                            : nSize));
}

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

struct CArchiveDamage;
struct CWalkEntry;

// An archive source open for reading.
struct COpenedSource {
  std::unique_ptr<CFile> pFile;
  bool bSeekable = false;
  std::string strName;  // what errors call it
};
// Opens the path, or takes the descriptor; a descriptor that cannot seek is read forward.
COpenedSource OpenArchiveSource(const CArchiveSource& source);
// Puts what a walk found wrong with an archive into the report.
void ApplyDamage(const CArchiveDamage& damage, CExtractReport& report);
// An entry as the list job and the extract job's onEntry show it.
CEntryInfo InfoOf(const CWalkEntry& entry);

}  // namespace kelto

#endif  // KELTO_ZIP_JOBSUPPORT_H_
