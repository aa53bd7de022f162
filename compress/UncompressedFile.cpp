// UncompressedFile.cpp - CUncompressedFile: the pass-through stream of type index -1.
#include "UncompressedFile.h"

#include <cerrno>

CUncompressedFile::CUncompressedFile() = default;

BOOL CUncompressedFile::Open(const char* pszPath, UINT nOpenFlags, CFileException* pError) {
  if (m_bOpen) return RefuseOpen(pError, pszPath, EBUSY);
  m_nType = kelto::TypeIndexOf(kelto::Codec::none);
  if (!CCompressedFile::Open(pszPath, nOpenFlags, pError)) return FALSE;
  SetSizeToFileLength();
  // A short header means nothing to raw reading: the bytes are delivered as they stand.
  m_bDamaged = FALSE;
  return TRUE;
}

UINT CUncompressedFile::Read(void* pBuf, UINT nCount) {
  RefuseUnlessReading();
  return ReadBytes(pBuf, nCount);
}

void CUncompressedFile::Write(void* pBuf, UINT nCount) {
  RefuseUnlessWriting();
  WriteBytes(pBuf, nCount);
}
