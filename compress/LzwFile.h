// LzwFile.h - CLzwFile: the LZW stream of type index 2, magic "**++LZW ".
//
// Codes of 9 to 15 bits: 0-255 the bytes, 256 end of stream, 257 bump the width, 258 flush
// the dictionary, 259 on the strings added.
//
// Memory: the object is about 36 KB (the decode stack within it). Open takes about 626 KB
// more, the stream's 32000-byte buffer, the dictionary blocks (137 x 256 entries of 9 bytes)
// and the coder's tables, and Close gives all of it back (kelto-stream-memory measures it).
#ifndef KELTO_LZWFILE_H_
#define KELTO_LZWFILE_H_

#include <cstdint>
#include <memory>

#include "CompressedFile.h"

#pragma pack(push, 1)
struct LzwEntry {
  std::int32_t nCodeValue;    // writer: code of the string in this hash slot; -1 free
  std::uint32_t nParentCode;  // the string this one extends by one character
  std::uint8_t chCharacter;   // the character added
};
#pragma pack(pop)
static_assert(sizeof(LzwEntry) == 9, "LzwEntry is stored without gaps");

class KELTO_COMPRESS_API CLzwFile : public CCompressedFile {
 public:
  CLzwFile();
  // DeleteStorage, then the base destructor.
  ~CLzwFile() override;
  // Write of const data, as CCompressedFile declares it.
  using CCompressedFile::Write;
  // Obtains the dictionary blocks and the coder's tables (FALSE before the file is touched
  // when they cannot be had), then the base Open.
  kelto::BOOL Open(const char* pszPath, kelto::UINT nOpenFlags, CFileException* pError = nullptr) override;
  // Writing: sends the match in progress and the end code, then patches the length pair.
  // Every Close releases the dictionary blocks and the coder's tables (DeleteStorage).
  void Close() override;
  // Decodes up to nCount bytes, resuming where the last call stopped. A short count means
  // the end code was met (later Reads return 0) or, with IsDamaged(), that the payload
  // ended early or held a code the writer cannot send.
  kelto::UINT Read(void* pBuf, kelto::UINT nCount) override;
  // Codes the bytes, continuing the match of the previous call: the payload does not
  // depend on how the data is divided among calls.
  void Write(void* pBuf, kelto::UINT nCount) override;

  void InitializeDictionary();
  void AllocateStorage();
  void DeleteStorage();
  unsigned int FindChildNode(int nParentCode, int nCharacter);
  unsigned int DecodeString(unsigned int nCount, unsigned int nCode);

  LzwEntry* m_pDictionary[137];  // 137 blocks of 256 entries; entries 0 to 35022 used
  kelto::BYTE m_DecodeStack[35023];
  std::uint32_t m_nNextCode;
  std::uint32_t m_nCurrentCodeBits;
  std::uint32_t m_nNextBumpCode;
  kelto::BOOL m_bStorageAllocated;
  kelto::BOOL m_bWriteStarted;
  std::uint32_t m_nCharacter;
  std::uint32_t m_nStringCode;
  std::uint32_t m_nIndex;
  std::uint32_t m_nNewCode;
  std::uint32_t m_nOldCode;
  std::uint32_t m_nStackCount;
  std::uint32_t m_nReadState;

 private:
  // The coder's own state beyond the fields above: the reader's end flag and string
  // positions from construction to destruction, and from Open to Close its tables by code
  // (reading) or the writer's search table (about 270 KB). An object that could not get it
  // refuses every Open.
  struct Impl;
  std::unique_ptr<Impl> m_pImpl;
};

#endif  // KELTO_LZWFILE_H_
