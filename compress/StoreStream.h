// StoreStream.h - kelto::CStreamOnStore: a stream of the class family opened on a byte store
// (internal).
//
// The buffers (Buffer.cpp) and the C++ streams (Iostream.cpp) open the codec classes this way:
// the same codec code as for files, the platform file a view of memory or of a C++ stream.
#ifndef KELTO_STORESTREAM_H_
#define KELTO_STORESTREAM_H_

#include "CompressedFile.h"
#include "platform/ByteStore.h"

namespace kelto {

class CStreamOnStore {
 public:
  // Opens stream (of any class, through its own Open) on store, which must outlive it, in
  // read mode (a stream record from the store's first byte) or create mode (a stream written
  // from the store's first byte; Close patches its length pair in the store). pszName is the
  // name errors carry. FALSE, with *pError filled when given, as OpenRange refuses: an open
  // stream, another mode, a header that cannot be read or written.
  static BOOL Open(CCompressedFile& stream, CByteStore& store, const char* pszName, UINT nOpenFlags,
                   CFileException* pError);
  // The offset in the store of the first byte the stream's reader has not taken: where its
  // decoder stopped.
  static ULONGLONG NextUnread(const CCompressedFile& stream);
};

}  // namespace kelto

#endif  // KELTO_STORESTREAM_H_
