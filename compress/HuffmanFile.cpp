// HuffmanFile.cpp - not yet written: a stand-in that opens and closes a "**++HUFF" stream
// and codes nothing, so that the factory links.
#include "KeltoCompress.h"

CHuffmanFile::CHuffmanFile() : m_nLeaf(), m_nNextFreeNode(0), m_Nodes() {}
CHuffmanFile::~CHuffmanFile() = default;
BOOL CHuffmanFile::Open(const char* pszPath, UINT nOpenFlags, CFileException* pError) {
  m_nType = 0;
  return CCompressedFile::Open(pszPath, nOpenFlags, pError);
}
void CHuffmanFile::Close() { CCompressedFile::Close(); }
UINT CHuffmanFile::Read(void*, UINT) { return 0; }
void CHuffmanFile::Write(void*, UINT) {}
