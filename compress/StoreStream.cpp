// StoreStream.cpp - kelto::CStreamOnStore: streams of the class family on byte stores.
#include "StoreStream.h"

#include <cerrno>

namespace kelto {

BOOL CStreamOnStore::Open(CCompressedFile& stream, CByteStore& store, const char* pszName, UINT nOpenFlags,
                          CFileException* pError) {
  if (stream.m_bOpen || stream.CFile::IsOpen()) return CCompressedFile::RefuseOpen(pError, pszName, EBUSY);
  if (nOpenFlags != FlagsOf(OpenMode::read) && nOpenFlags != FlagsOf(OpenMode::create))
    return CCompressedFile::RefuseOpen(pError, pszName, EINVAL);
  if (!stream.AttachStore(store, pszName)) return CCompressedFile::RefuseOpen(pError, pszName, errno);
  // Open takes the attached view as OpenRange's: the class's own Open runs on it.
  stream.m_hRangeFile = CCompressedFile::hFileStore;
  BOOL bOpen = FALSE;
  try {
    bOpen = stream.Open(pszName, nOpenFlags, pError);
  } catch (const CFileException& e) {
    if (pError) *pError = e;
  } catch (...) {
    stream.CFile::Close();
    throw;
  }
  if (!bOpen) stream.CFile::Close();
  return bOpen;
}

ULONGLONG CStreamOnStore::NextUnread(const CCompressedFile& stream) {
  return static_cast<const CFile&>(stream).GetPosition() - stream.m_nBufferCount;
}

}  // namespace kelto
