// CompressedFile.h - CCompressedFile: the base of every stream, its fields and constants.
//
// A stream is a file object that encodes what is written to it and decodes what is read
// from it. A stream file is a 16-byte header (an 8-byte magic naming the codec, then the
// uncompressed and the compressed length, 32-bit little-endian) and the codec's payload;
// further streams may be appended and found again by number (FindFileInArchive).
//
// Type index (kelto::Codec): 0 CHuffmanFile "**++HUFF", 1 CLzssFile "**++LZSS", 2 CLzwFile
// "**++LZW ", -1 CUncompressedFile (no codec, no header).
// Open modes (kelto::OpenMode): read 0x0000, append 0x0001, create 0x1001; any other value is
// refused.
//
// Calling order: construct (or MakeNewFile), Open, Write or Read calls (when reading,
// FindFileInArchive selects a record, before the first Read or between Reads), Close; then
// destroy the object or Open it again. Close every stream opened for writing before
// destroying it: the destructor closes without the codec's end code and without the length
// patch-up.
//
// One error model for the family, its handles (kelto::OpenStream, MakeNewFile.h), buffers
// (Buffer.h) and C++ streams (Iostream.h):
// - Results. Open and OpenRange return FALSE with *pError filled (cause and path) when given:
//   a stream already open, a mode that is none of the three, a file that cannot be opened or
//   whose header cannot be read or written. FindFileInArchive returns FALSE, FileType and
//   TypeOfMagic -1, MakeNewFile null when memory cannot be had. Read returns the count
//   delivered: short at the end code and at damage, which IsDamaged() tells apart.
// - Throws. CFileException (cause, errno, path) from Read, Write, Close and the byte and bit
//   I/O when the disk file fails. A misuse is refused the same way, never ignored: Write on a
//   stream not open for writing (closed, or reading) and Read on one not open for reading
//   throw cause invalidFile with EBADF, and nothing is read or written. A writing stream
//   whose Write threw has lost bits: every later Write and its Close throw that error again,
//   and Close closes the file without the end code and the length pair, so that it reads as
//   damaged. kelto::OpenStream and OpenStreamForReading throw what Open reports. Destructors
//   throw nothing. The buffers throw kelto::DamagedStream for damage; the C++ streams set
//   badbit (and throw the cause when their exceptions() ask for it).
// - Cancels. The jobs of <kelto/KeltoZip.h> throw CJobCancelled (a CFileException of cause
//   none) when their progress callback cancels, and CFileExists for a file they may not
//   replace: catch those types before CFileException to tell them from errors.
// - Threads. One object serves one thread at a time; distinct objects on distinct threads are
//   independent, the library keeping no state between them. The LZSS fast and best levels
//   encode on threads of their own, all joined by Close and the destructor. The buffer calls
//   may be made from any thread. The jobs work on threads of their own and call their
//   progress and onEntry callbacks on the thread that called them.
#ifndef KELTO_COMPRESSEDFILE_H_
#define KELTO_COMPRESSEDFILE_H_

#include <string>

#include "platform/Export.h"
#include "platform/File.h"
#include "platform/WinTypes.h"

namespace kelto {

// The codecs by their type index: what MakeNewFile takes, FileType returns and m_nType holds.
// none is the pass-through stream, which has no codec and writes no header.
enum class Codec : int { none = -1, huffman = 0, lzss = 1, lzw = 2 };
// The codecs with a magic: type indices 0 to kCodecCount - 1.
constexpr int kCodecCount = 3;

// The type index of a codec.
constexpr int TypeIndexOf(Codec codec) { return static_cast<int>(codec); }
// The codec of a type index; none for every index without a codec, as MakeNewFile reads it.
constexpr Codec CodecOfType(int nType) {
  return nType >= 0 && nType < kCodecCount ? static_cast<Codec>(nType) : Codec::none;
}

// The open modes of a stream, by the platform flags Open takes.
enum class OpenMode : UINT {
  read = CFile::modeRead,                         // 0x0000: stream 0 of an existing file
  append = CFile::modeWrite,                      // 0x0001: a new record at the end of a file
  create = CFile::modeCreate | CFile::modeWrite,  // 0x1001: a file created or emptied
};
static_assert(static_cast<UINT>(OpenMode::create) == 0x1001, "create is the platform's flag pair");

// The flags of Open and OpenRange for a mode.
constexpr UINT FlagsOf(OpenMode mode) { return static_cast<UINT>(mode); }

// The encoders of an LZSS stream, by the number CLzssFile::SetEncoder takes (its Level).
// classic writes the stream's own items and is the default; fast and best write other items
// of the same format.
enum class Level : int { classic = 0, fast = 1, best = 9 };

// The number of a level, as SetEncoder and the jobs' options take it.
constexpr int LevelNumberOf(Level level) { return static_cast<int>(level); }

// Size of every stream's I/O buffer; the disk file is touched once per this many bytes.
constexpr UINT kStreamBufferSize = 32000;
// Size of a stream header: magic, uncompressed length, compressed length.
constexpr UINT kStreamHeaderSize = 16;
constexpr UINT kStreamMagicSize = 8;

// The magic of each type index 0, 1, 2, in the order FileType searches them.
extern KELTO_COMPRESS_API const char kStreamMagic[kCodecCount][kStreamMagicSize + 1];

class CStreamOnStore;

}  // namespace kelto

class KELTO_COMPRESS_API CCompressedFile : public CFile {
 public:
  // nType matters only to a bare CCompressedFile opened in create mode: each codec's Open
  // sets its own type index, and read and append mode take it from the file.
  explicit CCompressedFile(int nType = kelto::TypeIndexOf(kelto::Codec::lzw));
  CCompressedFile(const CCompressedFile&) = delete;
  CCompressedFile& operator=(const CCompressedFile&) = delete;
  // Closes an open stream with the base Close only, then frees the buffer.
  ~CCompressedFile() override;

  // Opens one of the three modes. Read (0): stream 0 of an existing file, its type from the
  // magic (-1 without one: the data starts at offset 0). Append (1): a new stream record,
  // a zero length pair then the payload, at the end of an existing file. Create (0x1001):
  // the file is created or emptied and gets the 16-byte header of m_nType with zero lengths.
  // Returns FALSE, never throwing, with *pError filled when given: on other flags (cause
  // invalidFile), on a failing platform Open, when the header cannot be written (a full disk:
  // the stream stays closed, the file as far as it was written), and for a codec stream in
  // append mode on a file without a known magic (invalidFile). A stream already open refuses
  // (FALSE, nothing changed). Opens the file by path, or uses the view OpenRange attached.
  // Append with the class of the file's first stream: the file's one magic names the codec
  // of every record. Another codec class is accepted and writes a record of its own codec,
  // which readers going by the magic (MakeNewFile) take for damage; only an object of that
  // class reads it back, after FindFileInArchive.
  kelto::BOOL Open(const char* pszPath, kelto::UINT nOpenFlags, CFileException* pError = nullptr) override;
  // Opens the stream on the bytes [nStart, nStart + nLength) of the open descriptor hFile,
  // which stays the caller's: the platform file is attached as that view (CFile::Attach),
  // then the class's own Open runs on it. Read mode (0): the stream record, header and
  // payload, lies in the range and nothing outside it is read; a descriptor that cannot
  // seek is read strictly forward from where it stands. Create mode (0x1001): the stream is
  // written from nStart (pass kToEnd) of a writable descriptor that can seek, and Close
  // patches its length pair through the descriptor, never reopening a path. pszName is the
  // name errors carry. FALSE, with pError filled when given, on an open stream, append or
  // any other mode, a descriptor the view refuses, and a header that cannot be read or
  // written.
  kelto::BOOL OpenRange(int hFile, const char* pszName, kelto::ULONGLONG nStart, kelto::ULONGLONG nLength,
                        kelto::UINT nOpenFlags, CFileException* pError = nullptr);
  // The base stream delivers nothing; the codecs decode.
  kelto::UINT Read(void* pBuf, kelto::UINT nCount) override;

  // The stream's Write hides the raw CFile::Write(const void*, UINT) on purpose: through a
  // stream it encodes, through a CFile reference it writes the disk file. The same holds for
  // GetLength and GetPosition, which report the stream's counters.
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Woverloaded-virtual"
#elif defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Woverloaded-virtual"
#endif
  // The base stream takes nothing; the codecs encode.
  virtual void Write(void* pBuf, kelto::UINT nCount);
  // Write for const data (const void*, const char*, const BYTE*...): the bytes are only
  // read, and go to the stream's own Write. A member template, so that it never overrides
  // the platform file's Write(const void*, UINT): a const pointer given to a stream is
  // encoded, never written raw to the disk file.
  template <typename T>
  void Write(const T* pBuf, kelto::UINT nCount) {
    Write(static_cast<void*>(const_cast<T*>(pBuf)), nCount);
  }
  // While reading: the uncompressed length of the current stream (for type -1, the file's
  // size; 0xFFFFFFFF for a pipe opened by path, whose size shows only at its end). While a
  // codec stream is written: the bytes handed to Write so far.
  kelto::DWORD GetLength();
  // m_dwFilePos: it moves with the buffer, not with the caller.
  kelto::DWORD GetPosition();
  // GetLength and GetPosition of a const stream. Templates for the same reason as Write:
  // the platform file's const GetLength and GetPosition report the disk file and stay so.
  template <typename = void>
  kelto::DWORD GetLength() const {
    return m_dwLength;
  }
  template <typename = void>
  kelto::DWORD GetPosition() const {
    return m_dwFilePos;
  }
#if defined(__clang__)
#pragma clang diagnostic pop
#elif defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

  // Writes the unfinished bit byte and the buffer of a writing stream and closes the file;
  // the file is closed also when that write fails, whose error is then thrown. Does nothing
  // on a stream that is not open.
  void Close() override;

  // The type index named by the file's magic; -1 for a file that cannot be opened, is
  // shorter than 8 bytes or starts with no known magic.
  static int FileType(const char* pszPath);
  // The type index named by the magic in the first nCount bytes at pMagic; -1 for fewer than
  // 8 bytes or no known magic.
  static int TypeOfMagic(const void* pMagic, std::size_t nCount);
  // A new, unopened stream of the class that fits the file's magic, or of nType when
  // pszPath is null or empty; null when the allocation fails. The caller deletes it.
  static CCompressedFile* MakeNewFile(const char* pszPath, int nType);

  // Makes stream nIndex of a multi-stream file the one the next Read decodes; the codec
  // starts afresh there, also after Reads of another record. Only on a stream open for
  // reading on a file that can seek; FALSE when there is no such stream, with the file
  // position restored and nothing else changed.
  kelto::BOOL FindFileInArchive(int nIndex);
  void SetSizeToFileLength();

  // Byte I/O through the 32000-byte buffer. The readers act only on a stream open for
  // reading, the writers only on one open for writing.
  kelto::UINT ReadBytes(void* pDst, kelto::UINT nCount);
  // The next byte, or -1 when none can be delivered.
  int ReadByte();
  void WriteBytes(const void* pSrc, kelto::UINT nCount);
  // Appends the low 8 bits and counts one compressed byte.
  void WriteByte(int nByte);

  // Bit packer: most significant bit first within each byte, codes highest bit first.
  // Past the end of the data every bit read is 1.
  void OutputBit(int nBit);
  void OutputBits(kelto::DWORD dwCode, int nCount);
  int InputBit();
  kelto::DWORD InputBits(int nCount);

  // TRUE once a codec stream met a header cut short, an impossible code, the end of the data
  // before its end code, or an end code that does not end the record (after a count other
  // than GetLength(), with bits other than zero after it in its byte, or short of the
  // recorded compressed length): what Read delivered is not the whole stream. After a cut
  // the bytes delivered are the data up to the cut; after other damage (a flipped bit) they
  // may differ from the data anywhere after the damaged code, and damage that leaves every
  // code possible is not seen at all.
  kelto::BOOL IsDamaged() const { return m_bDamaged; }
  // TRUE once the byte reader found no more bytes in the disk file.
  kelto::BOOL IsEndOfData() const { return m_bEndOfData; }

  // Fields, as the stream family shares them.
  kelto::BYTE* m_pBuffer;       // the I/O buffer, owned; null while closed
  kelto::DWORD m_dwFilePos;     // buffer's file position counter; GetPosition
  kelto::UINT m_nBufferCount;   // reading: bytes not yet consumed; writing: bytes filled
  kelto::UINT m_nBufferIndex;   // next byte in the buffer
  kelto::DWORD m_dwFileLength;  // disk file's length at Open, grown by each full flush
  kelto::BOOL m_bOpen;
  kelto::BOOL m_bReading;             // Open in read mode
  kelto::BOOL m_bWriting;             // Open in append or create mode
  int m_nType;                        // type index
  int m_nRack;                        // bit accumulator of the bit packer
  int m_nMask;                        // next bit of m_nRack; 0x80 when no bit of it is used
  kelto::DWORD m_dwHeaderPos;         // file offset of this stream's length pair
  std::string m_szPath;               // the path given to Open, whole
  kelto::DWORD m_dwCompressedLength;  // second field of the length pair
  kelto::DWORD m_dwLength;            // first field of the length pair; GetLength
  kelto::UINT m_nOpenFlags;           // open mode of the last Open
  kelto::BOOL m_bEndOfData;           // the byte reader ran past the end of the data
  kelto::BOOL m_bDamaged;             // see IsDamaged

 protected:
  // Open in append or create mode and still open: the stream's Close owes an end code.
  kelto::BOOL IsOpenForWriting() const { return m_bOpen && m_bWriting; }
  kelto::BOOL IsOpenForReading() const { return m_bOpen && m_bReading; }
  // The misuse check at the top of every codec's Write and Read: a stream not open for
  // writing (closed, or reading) refuses a Write, one not open for reading a Read, with a
  // CFileException (invalidFile, EBADF, the path, what was refused); nothing is read or
  // written and the stream is as it was.
  void RefuseUnlessWriting() const;
  void RefuseUnlessReading() const;
  // The end of a codec stream's Close, after its end code: writes the unfinished bit byte
  // and the buffer, patches the length pair (PatchLengthPair), then closes the file. The
  // file is closed also when a write fails, whose error is then thrown.
  void CloseWithLengthPair();
  // Writes m_dwLength, m_dwCompressedLength at m_dwHeaderPos through the stream's own open
  // descriptor (for OpenRange, the caller's), never by reopening a path: a stream renamed,
  // or opened by a relative path before the working folder changed, gets its own lengths.
  // Call it while the platform file is open; after the file is closed it throws
  // CFileException (invalidFile) and writes nothing.
  void PatchLengthPair();
  // Closes the file of a writing stream that lost bits to a failed write, writing nothing
  // more: no buffer, no end code, no length pair (the file reads as damaged). Never throws.
  void CloseLostStream();
  // Called by a codec right after it read its end code, with its bit reader's state stored
  // back: TRUE when the code ends the record, that is the bits after it in its byte are zero
  // and that byte is the last of the recorded compressed length.
  kelto::BOOL EndCodeEndsRecord();
  // No byte of the file has been taken since Open or FindFileInArchive: a codec whose
  // decoder has run starts afresh before it reads.
  kelto::BOOL IsAtRecordStart() const {
    return m_nBufferCount == 0 && m_nBufferIndex == 0 && m_nMask == 0x80 && !m_bEndOfData;
  }
  // Fills *pError (when given) for a refused Open and returns FALSE: the cause of nErrno, or
  // invalidFile with the reason pszDescription (nErrno -1 when no system error applies).
  static kelto::BOOL RefuseOpen(CFileException* pError, const char* pszPath, int nErrno);
  static kelto::BOOL RefuseOpen(CFileException* pError, const char* pszPath, int nErrno,
                                const char* pszDescription);

 private:
  // Opens streams on memory and on C++ streams (the buffers and the iostreams).
  friend class kelto::CStreamOnStore;

  KELTO_HIDDEN void FreeBuffer();
  // Writes the unfinished bit byte and the buffer of a writing stream; the file stays open.
  KELTO_HIDDEN void WriteRest();
  // Refills an empty read buffer; returns the count that arrived.
  KELTO_HIDDEN kelto::UINT RefillBuffer();
  // The offset in the disk file (or the view) of the next byte the byte reader has not taken.
  KELTO_HIDDEN kelto::ULONGLONG NextUnreadOffset();
  // Writes the full buffer to the disk file.
  KELTO_HIDDEN void FlushBuffer();
  // Open's steps once the platform file is open: the header by mode, then the flags.
  KELTO_HIDDEN void OpenStream(kelto::UINT nOpenFlags);

  // After OpenRange: the caller's descriptor and the range's start; hFileNull after a plain
  // Open; hFileStore on a byte store.
  int m_hRangeFile;
  kelto::ULONGLONG m_nRangeStart;
};

// Byte fast paths: one inline step while the buffer has a byte or room, the buffered
// routine otherwise, so every counter moves exactly as ReadBytes and WriteBytes move it.
inline int CCompressedFile::ReadByte() {
  if (m_nBufferCount != 0 && m_bReading && m_bOpen) {
    --m_nBufferCount;
    return m_pBuffer[m_nBufferIndex++];
  }
  kelto::BYTE b;
  return ReadBytes(&b, 1) == 1 ? b : -1;
}

inline void CCompressedFile::WriteByte(int nByte) {
  if (m_nBufferCount < kelto::kStreamBufferSize && m_bWriting && m_bOpen &&
      m_nType != kelto::TypeIndexOf(kelto::Codec::none)) {
    m_pBuffer[m_nBufferIndex++] = static_cast<kelto::BYTE>(nByte);
    ++m_nBufferCount;
  } else {
    kelto::BYTE b = static_cast<kelto::BYTE>(nByte);
    WriteBytes(&b, 1);
  }
  ++m_dwCompressedLength;
}

#endif  // KELTO_COMPRESSEDFILE_H_
