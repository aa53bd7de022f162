// HuffmanFile.h - CHuffmanFile: the adaptive Huffman stream of type index 0, magic "**++HUFF".
//
// Symbols 0-255 are the bytes, 256 the end of stream, 257 the escape that introduces a byte
// value not seen before. Writer and reader update the same tree after every byte.
//
// Memory: the object is about 9.5 KB (the tree within it); Open adds the stream's 32000-byte
// buffer and Close gives it back (kelto-stream-memory measures it).
#ifndef KELTO_HUFFMANFILE_H_
#define KELTO_HUFFMANFILE_H_

#include <cstdint>
#include <memory>

#include "CompressedFile.h"

struct HuffmanNode {
  std::uint32_t nWeight;
  std::int32_t nParent;  // -1 for the root
  std::int32_t bChildIsLeaf;
  std::int32_t nChild;  // leaf: its symbol; internal: the first child (second at +1)
};

class KELTO_COMPRESS_API CHuffmanFile : public CCompressedFile {
 public:
  CHuffmanFile();
  ~CHuffmanFile() override;
  // Write of const data, as CCompressedFile declares it.
  using CCompressedFile::Write;
  // Starts the tree afresh, then the base Open.
  kelto::BOOL Open(const char* pszPath, kelto::UINT nOpenFlags, CFileException* pError = nullptr) override;
  // A writing stream sends the end code and patches its length pair.
  void Close() override;
  // Decodes up to nCount bytes. Returns fewer at the end code, after which every Read
  // returns 0, and when the stream is damaged (IsDamaged() then TRUE).
  kelto::UINT Read(void* pBuf, kelto::UINT nCount) override;
  // Once it has thrown, every later Write and the Close throw the same error (the stream
  // lost bits); Close then closes the file without the end code and the length pair.
  void Write(void* pBuf, kelto::UINT nCount) override;

  std::int32_t m_nLeaf[258];     // node of each symbol's leaf, -1 for none
  std::int32_t m_nNextFreeNode;  // first free slot: 3 after InitializeTree, at most 515
  HuffmanNode m_Nodes[515];      // node 0 is the root

 private:
  // The coding operations of the class. Private, yet exported with the rest of the class
  // family, as programs built against it have always found them.
  void InitializeTree();
  void UpdateModel(int nSymbol);
  void EncodeSymbol(unsigned int nSymbol);
  void AddNewNode(int nSymbol);
  int DecodeSymbol();
  void RebuildTree();
  void SwapNodes(int i, int j);

  // The coder's own state beyond the fields above, from construction to destruction. An
  // object that could not get it refuses every Open.
  struct Impl;
  std::unique_ptr<Impl> m_pImpl;
};

#endif  // KELTO_HUFFMANFILE_H_
