// CompareHuffman.cpp - rows of the "huffman" group: the adaptive Huffman stream beside
// zlib's static Huffman coder (deflate with Z_HUFFMAN_ONLY, raw, no checksum).
#include <zlib.h>

#include <stdexcept>
#include <string>

#include "BenchSupport.h"
#include "kelto/KeltoCompress.h"

namespace kelto_bench {
namespace {

Bytes ZlibEncode(const Bytes& data) {
  z_stream z{};
  if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_HUFFMAN_ONLY) != Z_OK)
    throw std::runtime_error("deflateInit2");
  Bytes out(deflateBound(&z, data.size()));
  z.next_in = const_cast<Bytef*>(data.data());
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  int rc = deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  if (rc != Z_STREAM_END) throw std::runtime_error("deflate");
  return out;
}

// The deflate stream carries no length: the output grows until inflate reports the end.
Bytes ZlibDecode(const Bytes& packed) {
  z_stream z{};
  if (inflateInit2(&z, -15) != Z_OK) throw std::runtime_error("inflateInit2");
  Bytes out(packed.size() * 2 + 1024);
  z.next_in = const_cast<Bytef*>(packed.data());
  z.avail_in = static_cast<uInt>(packed.size());
  int rc;
  for (;;) {
    z.next_out = out.data() + z.total_out;
    z.avail_out = static_cast<uInt>(out.size() - z.total_out);
    rc = inflate(&z, Z_NO_FLUSH);
    if (rc != Z_OK) break;
    if (z.avail_out == 0) out.resize(out.size() * 2);
  }
  out.resize(z.total_out);
  inflateEnd(&z);
  if (rc != Z_STREAM_END) throw std::runtime_error("inflate");
  return out;
}

std::vector<CodecRow> MakeRows() {
  return {
      {"huffman", "zlib huffman-only", true, ZlibEncode, ZlibDecode},
      {"huffman", "kelto huffman", false,
       [](const Bytes& in) { return EncodeThroughStream<CHuffmanFile>(in, "huffman"); },
       [](const Bytes& in) { return DecodeThroughStream<CHuffmanFile>(in, "huffman"); }},
  };
}

RegisterRows reg(&MakeRows);

}  // namespace
}  // namespace kelto_bench
