// CompressedFile.cpp - CCompressedFile: stream header, open modes, Close and the length
// patch-up, FileType and FindFileInArchive.
#include "CompressedFile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/Allocate.h"
#include "platform/Endian.h"

namespace kelto {

const char kStreamMagic[kCodecCount][kStreamMagicSize + 1] = {"**++HUFF", "**++LZSS", "**++LZW "};
static_assert(TypeIndexOf(Codec::huffman) == 0 && TypeIndexOf(Codec::lzss) == 1 &&
                  TypeIndexOf(Codec::lzw) == 2,
              "the magics in type index order");

}  // namespace kelto

using kelto::kStreamBufferSize;
using kelto::kStreamMagic;
using kelto::kStreamMagicSize;

namespace {

constexpr UINT kModeRead = kelto::FlagsOf(kelto::OpenMode::read);
constexpr UINT kModeAppend = kelto::FlagsOf(kelto::OpenMode::append);
constexpr UINT kModeCreate = kelto::FlagsOf(kelto::OpenMode::create);
static_assert(kModeRead == 0x0000 && kModeAppend == 0x0001 && kModeCreate == 0x1001,
              "the open modes are the platform's flag values");

// The type index of the pass-through stream, and of a file without a known magic.
constexpr int kNoCodec = kelto::TypeIndexOf(kelto::Codec::none);

bool HasMagic(int nType) { return kelto::CodecOfType(nType) != kelto::Codec::none; }

// A length only known at the end of the data: a pipe opened by path.
constexpr DWORD kUnknownLength = 0xFFFFFFFF;

constexpr const char* kNoRecordToAppend = "no stream file (no known magic) to append a stream to";

// Why Open refuses the flags nOpenFlags.
std::string ModeRefusal(UINT nOpenFlags) {
  char szFlags[16];
  std::snprintf(szFlags, sizeof szFlags, "0x%04X", nOpenFlags);
  return std::string("open flags ") + szFlags + " are no stream mode: read 0x0000, append 0x0001, create 0x1001";
}

}  // namespace

CCompressedFile::CCompressedFile(int nType)
    : m_pBuffer(nullptr),
      m_dwFilePos(0),
      m_nBufferCount(0),
      m_nBufferIndex(0),
      m_dwFileLength(0),
      m_bOpen(FALSE),
      m_bReading(FALSE),
      m_bWriting(FALSE),
      m_nType(nType),
      m_nRack(0),
      m_nMask(0x80),
      m_dwHeaderPos(8),
      m_dwCompressedLength(0),
      m_dwLength(0),
      m_nOpenFlags(0),
      m_bEndOfData(FALSE),
      m_bDamaged(FALSE),
      m_hRangeFile(hFileNull),
      m_nRangeStart(0) {}

CCompressedFile::~CCompressedFile() {
  // A destructor cannot report: errors of the last flush are lost here, which is why
  // callers close their streams first.
  if (m_bOpen) {
    try {
      CCompressedFile::Close();
    } catch (...) {
    }
  }
  FreeBuffer();
}

void CCompressedFile::FreeBuffer() {
  delete[] m_pBuffer;
  m_pBuffer = nullptr;
}

BOOL CCompressedFile::RefuseOpen(CFileException* pError, const char* pszPath, int nErrno) {
  if (pError) *pError = CFileException(CFileException::OsErrorToException(nErrno), nErrno, pszPath);
  return FALSE;
}

BOOL CCompressedFile::RefuseOpen(CFileException* pError, const char* pszPath, int nErrno,
                                 const char* pszDescription) {
  if (pError) *pError = CFileException(CFileException::invalidFile, nErrno, pszPath, pszDescription);
  return FALSE;
}

BOOL CCompressedFile::Open(const char* pszPath, UINT nOpenFlags, CFileException* pError) {
  // One file at a time: a second Open is refused before anything changes.
  if (m_bOpen) return RefuseOpen(pError, pszPath, EBUSY);
  // Open on a view that OpenRange attached; otherwise the platform file must be closed.
  const bool bRange = CFile::IsOpen() && CFile::IsAttached() && m_hRangeFile == m_hFile;
  if (CFile::IsOpen() && !bRange) return RefuseOpen(pError, pszPath, EBUSY);

  FreeBuffer();
  m_pBuffer = kelto::AllocateBytes(kStreamBufferSize);
  if (m_pBuffer == nullptr) return RefuseOpen(pError, pszPath, ENOMEM);

  if (nOpenFlags == kModeAppend) {
    int nFileType = FileType(pszPath);
    // Appending a codec record to a file without a known magic would count every payload
    // byte twice (type -1 counts in the byte writer too) and leave a record no reader can
    // walk: refused. The pass-through stream sets -1 itself and appends as it always does.
    if (nFileType == kNoCodec && m_nType != kNoCodec) {
      FreeBuffer();
      // A file that cannot be opened says why; one that opens holds no stream file.
      CFile probe;
      if (!probe.Open(pszPath, kModeRead, pError)) return FALSE;
      return RefuseOpen(pError, pszPath, -1, kNoRecordToAppend);
    }
    m_nType = nFileType;
  } else if (nOpenFlags != kModeRead && nOpenFlags != kModeCreate) {
    FreeBuffer();
    return RefuseOpen(pError, pszPath, EINVAL, ModeRefusal(nOpenFlags).c_str());
  }

  m_szPath = pszPath ? pszPath : "";
  m_dwLength = 0;
  m_dwCompressedLength = 0;
  m_dwHeaderPos = 8;
  m_nOpenFlags = nOpenFlags;
  m_dwFilePos = 0;
  m_dwFileLength = 0;
  m_nBufferIndex = 0;
  m_nBufferCount = 0;
  m_bEndOfData = FALSE;
  m_bDamaged = FALSE;
  if (!bRange) m_hRangeFile = hFileNull;

  if (!bRange && !CFile::Open(pszPath, nOpenFlags, pError)) {
    // In read mode the type comes from the file, and a file that cannot be opened has none.
    if (nOpenFlags == kModeRead) m_nType = kNoCodec;
    return FALSE;
  }
  try {
    OpenStream(nOpenFlags);
  } catch (const CFileException& e) {
    // A header that cannot be read or written (a full disk) fails the Open as a missing file
    // does: FALSE and the cause, the stream closed, its platform file (or OpenRange's view)
    // gone.
    try {
      CFile::Close();
    } catch (...) {
    }
    if (pError) *pError = e;
    return FALSE;
  }
  return TRUE;
}

void CCompressedFile::OpenStream(UINT nOpenFlags) {
  BYTE pair[8] = {};
  if (nOpenFlags == kModeRead) {
    // The magic comes through the stream's own handle, so a FIFO is opened once and read
    // in order. A pipe opened by path shows its length only at its end.
    m_dwFileLength = CFile::IsAttached() || CFile::IsSeekable() ? CFile::GetLength() : kUnknownLength;
    char magic[kStreamMagicSize];
    const UINT nGot = CFile::Read(magic, sizeof magic);
    const int nFileType = TypeOfMagic(magic, nGot);
    // A codec stream that reads a file without any known magic has no header to go by: the
    // bytes are no stream of this family, which is damage, as a header cut short is.
    const bool bNoHeader = nFileType == kNoCodec && m_nType != kNoCodec;
    m_nType = nFileType;
    if (m_nType != kNoCodec) {
      // Length bytes that do not arrive stay 0; for a codec stream a cut header is damage.
      if (CFile::Read(pair, sizeof pair) < sizeof pair) m_bDamaged = TRUE;
      m_dwLength = kelto::LoadLE32(pair);
      m_dwCompressedLength = kelto::LoadLE32(pair + 4);
    } else {
      // No header: the data starts at offset 0. A file read strictly forward cannot go
      // back, so the bytes taken for the magic wait in the buffer as the first ones read.
      if (CFile::IsSeekable()) {
        CFile::Seek64(0, CFile::begin);
      } else {
        std::memcpy(m_pBuffer, magic, nGot);
        m_nBufferCount = nGot;
        m_dwFilePos = nGot;
      }
      m_dwLength = m_dwCompressedLength = m_dwFileLength;
      if (bNoHeader) m_bDamaged = TRUE;
    }
  } else {
    m_dwFileLength = CFile::GetLength();
    if (nOpenFlags == kModeAppend) {
      // A new record: its length pair stays zero until the patch-up. No magic is written.
      m_dwFilePos = m_dwHeaderPos = static_cast<DWORD>(CFile::Seek64(0, CFile::end));
      CFile::Write(pair, sizeof pair);
      m_dwFilePos += 8;
    } else if (HasMagic(m_nType)) {
      // The length pair is written as zeros now and patched by Close once both are known.
      CFile::Write(kStreamMagic[m_nType], kStreamMagicSize);
      CFile::Write(pair, sizeof pair);
    }
    // Type -1, and a bare stream of a type without a magic, write no header.
  }

  m_bOpen = TRUE;
  m_bReading = nOpenFlags == kModeRead;
  m_bWriting = !m_bReading;
  m_nRack = 0;
  m_nMask = 0x80;
}

BOOL CCompressedFile::OpenRange(int hFile, const char* pszName, ULONGLONG nStart, ULONGLONG nLength,
                                UINT nOpenFlags, CFileException* pError) {
  if (m_bOpen || CFile::IsOpen()) return RefuseOpen(pError, pszName, EBUSY);
  // A record appended to a range would have to find the range's first magic: refused.
  if (nOpenFlags != kModeRead && nOpenFlags != kModeCreate) return RefuseOpen(pError, pszName, EINVAL);
  if (!CFile::Attach(hFile, pszName, nStart, nLength)) return RefuseOpen(pError, pszName, errno);
  // The length pair is patched at Close: a stream written forward only could not be.
  if (nOpenFlags == kModeCreate && !CFile::IsSeekable()) {
    CFile::Close();
    return RefuseOpen(pError, pszName, ESPIPE);
  }
  m_hRangeFile = hFile;
  m_nRangeStart = nStart;
  BOOL bOpen = FALSE;
  try {
    bOpen = Open(pszName, nOpenFlags, pError);
  } catch (const CFileException& e) {
    if (pError) *pError = e;
  } catch (...) {
    CFile::Close();
    throw;
  }
  // The class's Open may have refused before it reached the view, which then goes too.
  if (!bOpen) CFile::Close();
  return bOpen;
}

UINT CCompressedFile::Read(void*, UINT) { return 0; }

void CCompressedFile::Write(void*, UINT) {}

void CCompressedFile::WriteRest() {
  if (!m_bWriting) return;
  if (m_nMask != 0x80) {
    // The unfinished last byte counts in the compressed length; its unused bits are 0.
    WriteByte(m_nRack);
    m_nRack = 0;
    m_nMask = 0x80;
  }
  if (m_pBuffer && m_nBufferCount != 0) {
    CFile::Write(m_pBuffer, m_nBufferCount);
    m_nBufferCount = 0;
    m_nBufferIndex = 0;
  }
}

void CCompressedFile::Close() {
  if (!m_bOpen) return;
  try {
    WriteRest();
  } catch (...) {
    // The stream is closed whatever the disk said; the caller learns of the lost bytes.
    CloseLostStream();
    throw;
  }
  FreeBuffer();
  m_bOpen = FALSE;
  CFile::Close();
}

void CCompressedFile::CloseWithLengthPair() {
  if (!m_bOpen) return;
  try {
    WriteRest();
    if (m_bWriting) PatchLengthPair();
  } catch (...) {
    CloseLostStream();
    throw;
  }
  CCompressedFile::Close();
}

void CCompressedFile::CloseLostStream() {
  if (!m_bOpen) return;
  FreeBuffer();
  m_nBufferCount = 0;
  m_nBufferIndex = 0;
  m_nRack = 0;
  m_nMask = 0x80;
  m_bOpen = FALSE;
  try {
    CFile::Close();
  } catch (...) {
  }
}

void CCompressedFile::PatchLengthPair() {
  // The descriptor the stream was written through is the file, wherever its name has gone;
  // a path reopened now could name another file or none.
  if (!CFile::IsOpen())
    AfxThrowFileException(CFileException::invalidFile, EBADF, m_szPath.c_str(),
                          "the stream is closed: its length pair can no longer be written");
  BYTE pair[8];
  kelto::StoreLE32(pair, m_dwLength);
  kelto::StoreLE32(pair + 4, m_dwCompressedLength);
  CFile::Seek64(m_dwHeaderPos, CFile::begin);
  CFile::Write(pair, sizeof pair);
}

int CCompressedFile::TypeOfMagic(const void* pMagic, std::size_t nCount) {
  if (nCount < kStreamMagicSize) return kNoCodec;
  for (int nType = 0; nType < kelto::kCodecCount; ++nType)
    if (std::memcmp(pMagic, kStreamMagic[nType], kStreamMagicSize) == 0) return nType;
  return kNoCodec;
}

int CCompressedFile::FileType(const char* pszPath) {
  CFile file;
  if (!file.Open(pszPath, CFile::modeRead, nullptr)) return kNoCodec;
  char magic[kStreamMagicSize];
  UINT nGot = file.Read(magic, sizeof magic);
  file.Close();
  return TypeOfMagic(magic, nGot);
}

BOOL CCompressedFile::FindFileInArchive(int nIndex) {
  // A file read strictly forward cannot go back to its first record.
  if (!m_bOpen || !m_bReading || !CFile::IsSeekable()) return FALSE;
  // Offsets in 64 bits: record lengths near 4 GiB must not wrap the walk back.
  const ULONGLONG nSavedPos = CFile::Seek64(0, CFile::current);
  const ULONGLONG nFileLength = CFile::GetLength64();
  ULONGLONG nPos = CFile::Seek64(8, CFile::begin);
  for (int i = 0;; ++i) {
    BYTE pair[8];
    if (CFile::Read(pair, sizeof pair) < sizeof pair) break;
    nPos += 8;
    if (i == nIndex) {
      m_dwLength = kelto::LoadLE32(pair);
      m_dwCompressedLength = kelto::LoadLE32(pair + 4);
      m_dwFilePos = static_cast<DWORD>(nPos);
      m_dwHeaderPos = m_dwFilePos - 8;
      m_nRack = 0;
      m_nMask = 0x80;
      m_nBufferIndex = 0;
      m_nBufferCount = 0;
      m_bEndOfData = FALSE;
      m_bDamaged = FALSE;
      return TRUE;
    }
    nPos += kelto::LoadLE32(pair + 4);
    if (nPos >= nFileLength) break;
    CFile::Seek64(static_cast<long long>(nPos), CFile::begin);
  }
  CFile::Seek64(static_cast<long long>(nSavedPos), CFile::begin);
  return FALSE;
}

DWORD CCompressedFile::GetLength() { return m_dwLength; }

DWORD CCompressedFile::GetPosition() { return m_dwFilePos; }

void CCompressedFile::SetSizeToFileLength() { m_dwLength = m_dwFileLength; }

namespace {

[[noreturn]] void RefuseMisuse(const std::string& strPath, const char* pszWhy) {
  AfxThrowFileException(CFileException::invalidFile, EBADF, strPath.c_str(), pszWhy);
}

}  // namespace

void CCompressedFile::RefuseUnlessWriting() const {
  if (IsOpenForWriting()) return;
  RefuseMisuse(m_szPath, m_bOpen ? "Write refused: the stream is open for reading" : "Write refused: the stream is not open");
}

void CCompressedFile::RefuseUnlessReading() const {
  if (IsOpenForReading()) return;
  RefuseMisuse(m_szPath, m_bOpen ? "Read refused: the stream is open for writing" : "Read refused: the stream is not open");
}
