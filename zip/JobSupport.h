// JobSupport.h - what the pack and extract jobs share: chunk size, limits, the archive source.
#ifndef KELTO_ZIP_JOBSUPPORT_H_
#define KELTO_ZIP_JOBSUPPORT_H_

#include <cerrno>
#include <memory>
#include <new>
#include <string>
#include <typeinfo>
#include <utility>
#include <vector>

#include "KeltoZip.h"
#include "kelto/KeltoCompress.h"
#include "kelto/platform/FileSystem.h"
#include "kelto/platform/TempFile.h"

namespace kelto {

// Data moves through the jobs in pieces of this size, whatever the size of the files.
constexpr UINT kJobChunkSize = 1024 * 1024;
// Every length in an archive and a stream header is 32-bit.
constexpr ULONGLONG kMaxFileSize = 0xFFFFFFFFull;
// Names longer than this cannot be read by readers that hold names in a fixed buffer.
constexpr std::string::size_type kOldReaderNameLimit = 52;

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

// Runs fn, one item's work. Memory that cannot be had in it (std::bad_alloc, or ENOMEM from
// a stream's buffers) is raised as CFileException naming strItem and saying what was being
// done ("out of memory while " + pszDoing), so that the message tells where the run stopped.
// The exception is made before the work, while memory is still to be had, and moved out when
// it is raised: made then, it could fail for want of memory itself, and the name be lost.
template <typename Fn>
void NamingMemory(const std::string& strItem, const char* pszDoing, Fn fn) {
  CFileException outOfMemory(CFileException::genericException, ENOMEM, strItem.c_str(),
                             (std::string("out of memory while ") + pszDoing).c_str());
  bool bOutOfMemory = false;
  try {
    fn();
  } catch (const std::bad_alloc&) {
    bOutOfMemory = true;
  } catch (const CFileException& e) {
    if (e.m_lOsError != ENOMEM || typeid(e) != typeid(CFileException)) throw;
    bOutOfMemory = true;
  }
  if (bOutOfMemory) throw std::move(outOfMemory);
}

// Runs fn, the whole of a job on an archive. Memory that cannot be had outside the items'
// own work (the runner, the report, the job's own set-up) escapes as std::bad_alloc: it is
// raised as CFileException naming the archive, as archiveName() gives it, and what was being
// done ("out of memory while " + pszDoing), so that no run stops without saying where. The
// name is taken only then, once what the job held is given back. What NamingMemory raised
// for an item is no std::bad_alloc and passes as it is.
template <typename NameFn, typename Fn>
void NamingJobMemory(NameFn archiveName, const char* pszDoing, Fn fn) {
  bool bOutOfMemory = false;
  try {
    fn();
  } catch (const std::bad_alloc&) {
    bOutOfMemory = true;
  }
  if (bOutOfMemory)
    AfxThrowFileException(CFileException::genericException, ENOMEM, archiveName().c_str(),
                          (std::string("out of memory while ") + pszDoing).c_str());
}

// A file object on a descriptor the job was given, used as it stands (CFile::AttachShared)
// and never closed by it. Throws CFileException naming strName.
std::unique_ptr<CFile> SharedDescriptorFile(int hFile, const std::string& strName);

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
// What errors call an archive source: its path, kelto::kStandardInput for the descriptor
// "-", or the descriptor's name when no path is given.
std::string ArchiveSourceName(const CArchiveSource& source);
// Puts what a walk found wrong with an archive into the report.
void ApplyDamage(const CArchiveDamage& damage, CExtractReport& report);
// An entry as the list job and the extract job's onEntry show it.
CEntryInfo InfoOf(const CWalkEntry& entry);

}  // namespace kelto

#endif  // KELTO_ZIP_JOBSUPPORT_H_
