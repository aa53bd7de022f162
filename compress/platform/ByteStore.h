// ByteStore.h - CByteStore: bytes a CFile reads and writes in place of a descriptor (internal).
//
// The streams of the library on memory (Buffer.h) and on C++ streams (Iostream.h) stand on
// the same class family as the streams on files: their platform file is a view of a store
// (CFile::AttachStore), so the codecs run unchanged and no descriptor is touched.
#ifndef KELTO_PLATFORM_BYTESTORE_H_
#define KELTO_PLATFORM_BYTESTORE_H_

#include "WinTypes.h"

namespace kelto {

class CByteStore {
 public:
  CByteStore() = default;
  CByteStore(const CByteStore&) = delete;
  CByteStore& operator=(const CByteStore&) = delete;
  virtual ~CByteStore() = default;

  // Up to nCount bytes at nPos into pBuf (for a store read strictly forward, the next ones,
  // nPos being where it stands): fewer at its end, 0 there. Throws on a failing source.
  virtual UINT ReadAt(ULONGLONG nPos, void* pBuf, UINT nCount) = 0;
  // All nCount bytes at nPos, the store growing as a file does. Throws when it cannot take
  // them (CFileException, or std::length_error for a caller's buffer that is full).
  virtual void WriteAt(ULONGLONG nPos, const void* pBuf, UINT nCount) = 0;
  // The bytes the store holds; CFile::kToEnd for a store read strictly forward.
  virtual ULONGLONG GetSize() const = 0;
  // TRUE for a store read strictly forward (a C++ stream that may be a pipe).
  virtual BOOL IsForwardOnly() const { return FALSE; }
};

}  // namespace kelto

#endif  // KELTO_PLATFORM_BYTESTORE_H_
