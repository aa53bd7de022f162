// KeltoCompress.h - the compressed stream class family: CCompressedFile and its codecs.
//
// A stream is a file object that encodes what is written to it and decodes what is read
// from it. A stream file is a 16-byte header (an 8-byte magic naming the codec, then the
// uncompressed and the compressed length, 32-bit little-endian) and the codec's payload;
// further streams may be appended and found again by number (FindFileInArchive).
//
// Type index: 0 CHuffmanFile "**++HUFF", 1 CLzssFile "**++LZSS", 2 CLzwFile "**++LZW ",
// -1 CUncompressedFile (no codec, no header).
// Open modes: read 0x0000, append 0x0001, create 0x1001; any other value is refused.
//
// Calling order: construct (or MakeNewFile), Open, Write or Read calls (FindFileInArchive
// may come first when reading), Close; then destroy the object or Open it again. Close every
// stream opened for writing before destroying it: the destructor closes without the codec's
// end code and without the length patch-up.
//
// Errors of the disk file arrive as CFileException from the platform file; the stream
// operations themselves report through their results (BOOL, counts, -1) and IsDamaged().
#ifndef KELTO_KELTOCOMPRESS_H_
#define KELTO_KELTOCOMPRESS_H_

#include <string>

#include "platform/Export.h"
#include "platform/File.h"
#include "platform/WinTypes.h"

// Size of every stream's I/O buffer; the disk file is touched once per this many bytes.
constexpr UINT kStreamBufferSize = 32000;
// Size of a stream header: magic, uncompressed length, compressed length.
constexpr UINT kStreamHeaderSize = 16;
constexpr UINT kStreamMagicSize = 8;

// The magic of each type index 0, 1, 2, in the order FileType searches them.
extern KELTO_COMPRESS_API const char kStreamMagic[3][kStreamMagicSize + 1];

class KELTO_COMPRESS_API CCompressedFile : public CFile {
 public:
  // nType matters only to a bare CCompressedFile opened in create mode: each codec's Open
  // sets its own type index, and read and append mode take it from the file.
  explicit CCompressedFile(int nType = 2);
  CCompressedFile(const CCompressedFile&) = delete;
  CCompressedFile& operator=(const CCompressedFile&) = delete;
  // Closes an open stream with the base Close only, then frees the buffer.
  ~CCompressedFile() override;

  // Opens one of the three modes. Read (0): stream 0 of an existing file, its type from the
  // magic (-1 without one: the data starts at offset 0). Append (1): a new stream record,
  // a zero length pair then the payload, at the end of an existing file. Create (0x1001):
  // the file is created or emptied and gets the 16-byte header of m_nType with zero lengths.
  // Returns FALSE on other flags, on a failing platform Open (pError filled when given), and
  // for a codec stream in append mode on a file without a known magic.
  BOOL Open(const char* pszPath, UINT nOpenFlags, CFileException* pError = nullptr) override;
  // The base stream delivers nothing; the codecs decode.
  UINT Read(void* pBuf, UINT nCount) override;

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
  virtual void Write(void* pBuf, UINT nCount);
  // While reading: the uncompressed length of the current stream (for type -1, the file's
  // size). While a codec stream is written: the bytes handed to Write so far.
  DWORD GetLength();
  // m_dwFilePos: it moves with the buffer, not with the caller.
  DWORD GetPosition();
#if defined(__clang__)
#pragma clang diagnostic pop
#elif defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

  // Writes the unfinished bit byte and the buffer of a writing stream and closes the file.
  // Does nothing on a stream that is not open.
  void Close() override;

  // The type index named by the file's magic; -1 for a file that cannot be opened, is
  // shorter than 8 bytes or starts with no known magic.
  static int FileType(const char* pszPath);
  // A new, unopened stream of the class that fits the file's magic, or of nType when
  // pszPath is null or empty; null when the allocation fails. The caller deletes it.
  static CCompressedFile* MakeNewFile(const char* pszPath, int nType);

  // Makes stream nIndex of a multi-stream file the one the next Read decodes. Only on a
  // stream open for reading, right after Open; FALSE when there is no such stream, with the
  // file position restored.
  BOOL FindFileInArchive(int nIndex);
  void SetSizeToFileLength();

  // Byte I/O through the 32000-byte buffer. The readers act only on a stream open for
  // reading, the writers only on one open for writing.
  UINT ReadBytes(void* pDst, UINT nCount);
  // The next byte, or -1 when none can be delivered.
  int ReadByte();
  void WriteBytes(const void* pSrc, UINT nCount);
  // Appends the low 8 bits and counts one compressed byte.
  void WriteByte(int nByte);

  // Bit packer: most significant bit first within each byte, codes highest bit first.
  // Past the end of the data every bit read is 1.
  void OutputBit(int nBit);
  void OutputBits(DWORD dwCode, int nCount);
  int InputBit();
  DWORD InputBits(int nCount);

  // TRUE once a codec stream met a header cut short, an impossible code or the end of the
  // data before its end code: what Read delivered is not the whole stream.
  BOOL IsDamaged() const { return m_bDamaged; }
  // TRUE once the byte reader found no more bytes in the disk file.
  BOOL IsEndOfData() const { return m_bEndOfData; }

  // Fields, as the stream family shares them.
  BYTE* m_pBuffer;             // the I/O buffer, owned; null while closed
  DWORD m_dwFilePos;           // buffer's file position counter; GetPosition
  UINT m_nBufferCount;         // reading: bytes not yet consumed; writing: bytes filled
  UINT m_nBufferIndex;         // next byte in the buffer
  DWORD m_dwFileLength;        // disk file's length at Open, grown by each full flush
  BOOL m_bOpen;
  BOOL m_bReading;             // Open in read mode
  BOOL m_bWriting;             // Open in append or create mode
  int m_nType;                 // type index
  int m_nRack;                 // bit accumulator of the bit packer
  int m_nMask;                 // next bit of m_nRack; 0x80 when no bit of it is used
  DWORD m_dwHeaderPos;         // file offset of this stream's length pair
  std::string m_szPath;        // the path given to Open, whole
  DWORD m_dwCompressedLength;  // second field of the length pair
  DWORD m_dwLength;            // first field of the length pair; GetLength
  UINT m_nOpenFlags;           // open mode of the last Open
  BOOL m_bEndOfData;           // the byte reader ran past the end of the data
  BOOL m_bDamaged;             // see IsDamaged

 protected:
  // Open in append or create mode and still open: the stream's Close owes an end code.
  BOOL IsOpenForWriting() const { return m_bOpen && m_bWriting; }
  BOOL IsOpenForReading() const { return m_bOpen && m_bReading; }
  // The length patch-up of a codec stream's Close: reopens m_szPath without truncating it
  // and writes m_dwLength, m_dwCompressedLength at m_dwHeaderPos. Throws CFileException
  // when the file cannot be reopened.
  void PatchLengthPair();

 private:
  void FreeBuffer();
  // Refills an empty read buffer; returns the count that arrived.
  UINT RefillBuffer();
  // Writes the full buffer to the disk file.
  void FlushBuffer();
};

// The pass-through stream (type index -1): the bytes move through the buffer unchanged.
class KELTO_COMPRESS_API CUncompressedFile : public CCompressedFile {
 public:
  CUncompressedFile();
  // The base Open with type -1; GetLength then starts at the disk file's length.
  BOOL Open(const char* pszPath, UINT nOpenFlags, CFileException* pError = nullptr) override;
  UINT Read(void* pBuf, UINT nCount) override;
  void Write(void* pBuf, UINT nCount) override;
};

// ---------------------------------------------------------------------------------------
// LZSS over a 4096-byte window: literals of 9 bits, matches of 17 bits (12-bit window
// position, 4-bit length minus 2), end code a match at position 0 (13 bits).

struct LzssTreeNode {
  std::int32_t nParent;       // parent entry (4096 for the top node); 0: not in the tree
  std::int32_t nSmallerChild; // 0 for none
  std::int32_t nLargerChild;  // 0 for none
};

class KELTO_COMPRESS_API CLzssFile : public CCompressedFile {
 public:
  CLzssFile();
  // Releases the overflow buffer, then the base destructor.
  ~CLzssFile() override;
  // Resets the codec and obtains the 16000-byte overflow buffer (FALSE when it cannot),
  // then the base Open.
  BOOL Open(const char* pszPath, UINT nOpenFlags, CFileException* pError = nullptr) override;
  // A writing stream codes the bytes still held, sends the end code and patches its length
  // pair. Every Close releases the overflow buffer.
  void Close() override;
  // Decodes up to nCount bytes, going on where the last call stopped. Returns fewer at the
  // end code, after which every Read returns 0, and when the data ends before it or the end
  // code comes after a count other than GetLength(): then IsDamaged() is TRUE.
  UINT Read(void* pBuf, UINT nCount) override;
  // Takes all nCount bytes; the payload does not depend on how the data is split over calls.
  void Write(void* pBuf, UINT nCount) override;

  void EncodeSymbols(unsigned char* pData, int bFlush);
  void InitializeTree();
  int AddString(int nNewNode, int* pMatchPosition);
  void DeleteString(int nNode);
  void ContractNode(int nOldNode, int nNewNode);
  void ReplaceNode(int nOldNode, int nNewNode);
  int FindNextNode(int nNode);

  std::int32_t m_nEncodeState;
  std::int32_t m_nCurrentPosition;
  std::int32_t m_nLookAheadBytes;
  std::int32_t m_nReplaceCount;
  std::int32_t m_nMatchLength;
  std::int32_t m_nMatchPosition;
  std::int32_t m_nInputCount;
  std::int32_t m_nFillCount;
  std::int32_t m_nInputIndex;
  std::int32_t m_nOverflowCount;
  std::int32_t m_nOverflowIndex;
  BYTE* m_pOverflow;            // 16000 bytes from Open to Close, null otherwise
  BYTE m_Window[4096];
  LzssTreeNode m_Tree[4097];    // entry i: window position i; entry 4096: the root

 private:
  void FreeOverflow();

  // The reader met the end-of-stream code: further Reads deliver nothing.
  BOOL m_bEndCodeRead;
  // Bytes the reader delivered since Open; at the end code it must equal m_dwLength.
  DWORD m_dwDelivered;
  // The child fields of m_Tree again, packed for the encoder's walk (smaller child in the
  // low 16 bits, larger in the high): small enough to stay in the first-level cache with
  // the window. The tree operations keep both copies equal.
  std::uint32_t m_Links[4097];
};

// ---------------------------------------------------------------------------------------
// Adaptive Huffman coding: symbols 0-255 the bytes, 256 end of stream, 257 escape.

struct HuffmanNode {
  std::uint32_t nWeight;
  std::int32_t nParent;       // -1 for the root
  std::int32_t bChildIsLeaf;
  std::int32_t nChild;        // leaf: its symbol; internal: the first child (second at +1)
};

class KELTO_COMPRESS_API CHuffmanFile : public CCompressedFile {
 public:
  CHuffmanFile();
  ~CHuffmanFile() override;
  BOOL Open(const char* pszPath, UINT nOpenFlags, CFileException* pError = nullptr) override;
  void Close() override;
  UINT Read(void* pBuf, UINT nCount) override;
  void Write(void* pBuf, UINT nCount) override;

  std::int32_t m_nLeaf[258];     // node of each symbol's leaf, -1 for none
  std::int32_t m_nNextFreeNode;  // first free slot: 3 after InitializeTree, at most 515
  HuffmanNode m_Nodes[515];      // node 0 is the root

 private:
  void InitializeTree();
  void UpdateModel(int nSymbol);
  void EncodeSymbol(unsigned int nSymbol);
  void AddNewNode(int nSymbol);
  int DecodeSymbol();
  void RebuildTree();
  void SwapNodes(int i, int j);
  // The checks after a code has been read (nEscaped: the 8 bits after an escape): damage
  // or the end code give 256; an escape gets its leaf.
  int TakeSymbol(int nSymbol, int nEscaped);

  BOOL m_bEndCodeRead = FALSE;  // Read met the end code: later calls return 0
};

// ---------------------------------------------------------------------------------------
// LZW with 9- to 15-bit codes: 256 end of stream, 257 bump the width, 258 flush.

#pragma pack(push, 1)
struct LzwEntry {
  std::int32_t nCodeValue;     // writer: code of the string in this hash slot; -1 free
  std::uint32_t nParentCode;   // the string this one extends by one character
  std::uint8_t chCharacter;    // the character added
};
#pragma pack(pop)
static_assert(sizeof(LzwEntry) == 9, "LzwEntry is stored without gaps");

// The object holds about 300 KB of codec state besides its dictionary blocks.
class KELTO_COMPRESS_API CLzwFile : public CCompressedFile {
 public:
  CLzwFile();
  // DeleteStorage, then the base destructor.
  ~CLzwFile() override;
  // Obtains the dictionary blocks (FALSE before the file is touched when they cannot be
  // had), then the base Open.
  BOOL Open(const char* pszPath, UINT nOpenFlags, CFileException* pError = nullptr) override;
  // Writing: sends the match in progress and the end code, then patches the length pair.
  void Close() override;
  // Decodes up to nCount bytes, resuming where the last call stopped. A short count means
  // the end code was met (later Reads return 0) or, with IsDamaged(), that the payload
  // ended early or held a code the writer cannot send.
  UINT Read(void* pBuf, UINT nCount) override;
  // Codes the bytes, continuing the match of the previous call: the payload does not
  // depend on how the data is divided among calls.
  void Write(void* pBuf, UINT nCount) override;

  void InitializeDictionary();
  void AllocateStorage();
  void DeleteStorage();
  unsigned int FindChildNode(int nParentCode, int nCharacter);
  unsigned int DecodeString(unsigned int nCount, unsigned int nCode);

  LzwEntry* m_pDictionary[137];  // 137 blocks of 256 entries; entries 0 to 35022 used
  BYTE m_DecodeStack[35023];
  std::uint32_t m_nNextCode;
  std::uint32_t m_nCurrentCodeBits;
  std::uint32_t m_nNextBumpCode;
  BOOL m_bStorageAllocated;
  BOOL m_bWriteStarted;
  std::uint32_t m_nCharacter;
  std::uint32_t m_nStringCode;
  std::uint32_t m_nIndex;
  std::uint32_t m_nNewCode;
  std::uint32_t m_nOldCode;
  std::uint32_t m_nStackCount;
  std::uint32_t m_nReadState;

 private:
  // Where the next Read resumes (m_nReadState).
  enum class ReadState : std::uint32_t { kStart = 0, kFirstCodeDelivered = 1, kMainLoop = 2 };

  // Entry i of the dictionary: block i / 256, position i mod 256.
  LzwEntry& Entry(std::uint32_t nIndex) { return m_pDictionary[nIndex >> 8][nIndex & 0xFF]; }

  BOOL m_bEndOfStream;  // reader: the end code was met; later Reads deliver nothing

  // Reader: where each code's string lies in the output delivered so far, so that a string
  // already in the caller's buffer is copied from there instead of walked back through the
  // dictionary. Positions count the bytes delivered since Open, modulo 2^32.
  std::uint32_t m_nDelivered;         // bytes delivered since Open
  std::uint32_t m_nOldStart;          // position of the string of m_nOldCode
  std::uint32_t m_nOldLength;
  std::uint32_t m_nNewStart;          // position of the string of m_nNewCode
  std::uint32_t m_nNewLength;
  struct CodeString {
    std::uint32_t nStart;   // position of an earlier copy of the string
    std::uint32_t nLength;
  };
  // Writer: the hash table of the dictionary blocks again, slot for slot, held compactly
  // (key: 1 << 31 | parent code << 8 | character; 0 when free) for the probe loop.
  struct WriterTable {
    std::uint32_t nKey[35023];
    std::uint16_t nCode[35023];
    std::uint16_t nPendingSlot[32768];  // slots of entries not yet in the blocks
  };
  // Stores the entries of the first nPending pending slots into the dictionary blocks.
  void StorePendingEntries(std::uint32_t nPending);
  // At a flush: every entry of the compact table leaves its parent and character in the
  // blocks, then the dictionary starts again.
  void FlushDictionary();
  // A stream only ever reads or writes, so the two share their room.
  union {
    CodeString m_CodeStrings[32768];  // by code; one record, so one cache line per lookup
    WriterTable m_WriterTable;
  };
};

// Byte fast paths: one inline step while the buffer has a byte or room, the buffered
// routine otherwise, so every counter moves exactly as ReadBytes and WriteBytes move it.
inline int CCompressedFile::ReadByte() {
  if (m_nBufferCount != 0 && m_bReading && m_bOpen) {
    --m_nBufferCount;
    return m_pBuffer[m_nBufferIndex++];
  }
  BYTE b;
  return ReadBytes(&b, 1) == 1 ? b : -1;
}

inline void CCompressedFile::WriteByte(int nByte) {
  if (m_nBufferCount < kStreamBufferSize && m_bWriting && m_bOpen && m_nType != -1) {
    m_pBuffer[m_nBufferIndex++] = static_cast<BYTE>(nByte);
    ++m_nBufferCount;
  } else {
    BYTE b = static_cast<BYTE>(nByte);
    WriteBytes(&b, 1);
  }
  ++m_dwCompressedLength;
}

#endif  // KELTO_KELTOCOMPRESS_H_
