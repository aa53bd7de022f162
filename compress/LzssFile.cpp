// LzssFile.cpp - not yet written: a stand-in that opens and closes a "**++LZSS" stream and
// codes nothing, so that the factory links.
#include "KeltoCompress.h"

CLzssFile::CLzssFile()
    : m_nEncodeState(0), m_nCurrentPosition(0), m_nLookAheadBytes(0), m_nReplaceCount(0),
      m_nMatchLength(0), m_nMatchPosition(0), m_nInputCount(0), m_nFillCount(0),
      m_nInputIndex(0), m_nOverflowCount(0), m_nOverflowIndex(0), m_pOverflow(nullptr),
      m_Window(), m_Tree() {}
CLzssFile::~CLzssFile() = default;
BOOL CLzssFile::Open(const char* pszPath, UINT nOpenFlags, CFileException* pError) {
  m_nType = 1;
  return CCompressedFile::Open(pszPath, nOpenFlags, pError);
}
void CLzssFile::Close() { CCompressedFile::Close(); }
UINT CLzssFile::Read(void*, UINT) { return 0; }
void CLzssFile::Write(void*, UINT) {}
