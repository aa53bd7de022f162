// Buffer.h - whole stream files in memory: EncodeBuffer, DecodeBuffer and their bounds.
//
// One call encodes a buffer into a stream file (header and payload: the very bytes a stream
// of the codec writes to a file for the same input and level) or decodes one. The calls run
// the stream classes themselves on memory: no file and no descriptor is touched.
//
// Errors: a damaged or cut stream throws kelto::DamagedStream; a caller's buffer too small
// for the result throws std::length_error (sized by EncodedSizeBound or DecodedSize, it never
// is); an input of 4 GiB or more throws std::length_error (stream lengths are 32-bit); a
// level other than classic for a codec other than LZSS throws std::invalid_argument; memory
// that cannot be had throws std::bad_alloc. The calls hold no state: any thread may call
// them at any time.
#ifndef KELTO_BUFFER_H_
#define KELTO_BUFFER_H_

#include <cstddef>
#include <stdexcept>
#include <vector>

#include "CompressedFile.h"
#include "platform/Export.h"

namespace kelto {

// A stream that does not decode whole: cut short, holding a code its encoder cannot write,
// ending before or after its recorded length, or with a header cut short. what() says where.
class KELTO_COMPRESS_API DamagedStream : public std::runtime_error {
 public:
  DamagedStream(std::size_t nOffset, std::size_t nDelivered);
  ~DamagedStream() override;

  // Where decoding stopped: the offset in the stream file of the first byte the decoder had
  // not taken (the size of the bytes for a stream cut short).
  std::size_t GetOffset() const noexcept { return m_nOffset; }
  // The bytes decoded before the damage was seen; after a cut, the data up to it.
  std::size_t GetDelivered() const noexcept { return m_nDelivered; }

 private:
  std::size_t m_nOffset;
  std::size_t m_nDelivered;
};

// The most bytes EncodeBuffer writes for nSize bytes of input in codec, at any level: what a
// caller's buffer needs. Codec::none writes the bytes as they are, with no header.
KELTO_COMPRESS_API std::size_t EncodedSizeBound(Codec codec, std::size_t nSize);

// The stream file of codec holding the nSize bytes at pData, encoded at level (LZSS only; the
// other codecs have one encoder, level classic). Codec::none gives the bytes unchanged, as
// the pass-through stream writes them.
KELTO_COMPRESS_API std::vector<unsigned char> EncodeBuffer(Codec codec, const void* pData, std::size_t nSize,
                                                           Level level = Level::classic);
// The same into the caller's nCapacity bytes at pStream; returns the count written. A
// capacity below the result throws std::length_error, the buffer's bytes then undefined.
KELTO_COMPRESS_API std::size_t EncodeBuffer(Codec codec, const void* pData, std::size_t nSize, void* pStream,
                                            std::size_t nCapacity, Level level = Level::classic);

// The uncompressed length a stream file records in its header (nSize for bytes without a
// known magic, which decode as they are). A length read from the bytes: check it against
// what the caller accepts before allocating for it. A header cut short throws DamagedStream.
KELTO_COMPRESS_API std::size_t DecodedSize(const void* pStream, std::size_t nSize);

// The data of the first stream of the nSize bytes at pStream, its codec named by the magic.
// Bytes without a known magic are no stream of a codec and come back unchanged, as the
// factory reads them (what EncodeBuffer writes for Codec::none); records after the first
// stream are not read. A stream that does not decode whole throws DamagedStream.
KELTO_COMPRESS_API std::vector<unsigned char> DecodeBuffer(const void* pStream, std::size_t nSize);
// The same into the caller's nCapacity bytes at pData; returns the count. A stream that
// records more than nCapacity bytes throws std::length_error before anything is decoded.
KELTO_COMPRESS_API std::size_t DecodeBuffer(const void* pStream, std::size_t nSize, void* pData,
                                            std::size_t nCapacity);

}  // namespace kelto

#endif  // KELTO_BUFFER_H_
