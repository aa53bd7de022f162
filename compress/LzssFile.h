// LzssFile.h - CLzssFile: the LZSS stream of type index 1, magic "**++LZSS".
//
// LZSS over a 4096-byte window: literals of 9 bits, matches of 17 bits (12-bit window
// position, 4-bit length minus 2), end code a match at position 0 (13 bits).
//
// Memory: the object is about 54 KB (window and tree within it) and its own state 16 KB more;
// Open adds the stream's 32000-byte buffer and the 16000-byte overflow buffer, Close gives
// them back. Writing at levelFast or levelBest adds about 2.2 MiB for each thread that encodes
// (kelto-stream-memory measures it, on one thread).
#ifndef KELTO_LZSSFILE_H_
#define KELTO_LZSSFILE_H_

#include <cstdint>
#include <memory>

#include "CompressedFile.h"

struct LzssTreeNode {
  std::int32_t nParent;        // parent entry (4096 for the top node); 0: not in the tree
  std::int32_t nSmallerChild;  // 0 for none
  std::int32_t nLargerChild;   // 0 for none
};

class KELTO_COMPRESS_API CLzssFile : public CCompressedFile {
 public:
  // Encoders of the writing stream (kelto::Level). levelClassic is the stream's own encoder,
  // the default. levelFast (hash chains) and levelBest (the fewest bits per 64 KiB block) write
  // other items of the same format, which every reader decodes: they cut the input into
  // segments of 1 MiB, encoded apart and on several threads. levelDescribed is the old name of
  // levelClassic.
  enum Level {
    levelClassic = kelto::LevelNumberOf(kelto::Level::classic),
    levelFast = kelto::LevelNumberOf(kelto::Level::fast),
    levelBest = kelto::LevelNumberOf(kelto::Level::best),
    levelDescribed [[deprecated("use levelClassic")]] = levelClassic,
  };

  CLzssFile();
  // Releases the overflow buffer, then the base destructor.
  ~CLzssFile() override;
  // Write of const data, as CCompressedFile declares it.
  using CCompressedFile::Write;
  // Resets the codec and obtains the 16000-byte overflow buffer (FALSE when it cannot),
  // then the base Open.
  kelto::BOOL Open(const char* pszPath, kelto::UINT nOpenFlags, CFileException* pError = nullptr) override;
  // A writing stream codes the bytes still held, sends the end code and patches its length
  // pair. Every Close releases the overflow buffer.
  void Close() override;
  // Decodes up to nCount bytes, going on where the last call stopped. Returns fewer at the
  // end code, after which every Read returns 0, and when the data ends before it or the end
  // code comes after a count other than GetLength(): then IsDamaged() is TRUE.
  kelto::UINT Read(void* pBuf, kelto::UINT nCount) override;
  // Takes all nCount bytes; the payload does not depend on how the data is split over calls.
  // At levelFast and levelBest it may return before the bytes are encoded (their bits reach
  // the file in later calls or at Close). Once it has thrown, at any level, every later Write
  // and the Close throw the same error: the stream lost bits. Close then closes the file
  // without the end code and the length patch-up.
  void Write(void* pBuf, kelto::UINT nCount) override;

  // Chooses the encoder for the streams this object writes from its next Open for writing on
  // (create or append); the stream being written and reading are not affected. nLevel is a
  // Level, any other value counts as levelClassic. For levelFast and levelBest, up to
  // nThreads threads encode segments at once (0: one per core), holding at most nThreads
  // segments with their bits (about 3 MiB a thread); the bytes written do not depend on
  // nThreads. No thread outlives Close or the destructor.
  void SetEncoder(int nLevel, unsigned nThreads = 1);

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
  kelto::BYTE* m_pOverflow;  // 16000 bytes from Open to Close, null otherwise
  kelto::BYTE m_Window[4096];
  LzssTreeNode m_Tree[4097];  // entry i: window position i; entry 4096: the root

 private:
  // The coder's own state beyond the fields above (the reader's end flag and count, the
  // encoder's search structures), from construction to destruction. An object that could
  // not get it refuses every Open.
  struct Impl;
  std::unique_ptr<Impl> m_pImpl;
};

#endif  // KELTO_LZSSFILE_H_
