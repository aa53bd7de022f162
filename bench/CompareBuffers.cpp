// CompareBuffers.cpp - rows of groups "buf-lzss", "buf-huffman" and "buf-lzw": EncodeBuffer and
// DecodeBuffer beside the same codec through a scratch stream file (each group's reference, so
// the ratio column is the buffers' cost over the file path), and, for LZSS, zlib's and zstd's
// one-call buffer functions.
//
// The file rows write a stream file with one Write and read it back with one Read, as the
// archive jobs do; the buffer rows make the same bytes in memory.
#include <zlib.h>
#include <zstd.h>

#include <stdexcept>
#include <string>

#include "BenchSupport.h"
#include "kelto/Buffer.h"
#include "kelto/KeltoCompress.h"

namespace kelto_bench {
namespace {

// The input's size, then the payload of the peer's one-call API.
Bytes WithSize(std::uint64_t nSize, Bytes payload) {
  Bytes out(8);
  for (int i = 0; i < 8; ++i) out[i] = static_cast<std::uint8_t>(nSize >> (8 * i));
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

std::uint64_t SizeOf(const Bytes& in) {
  std::uint64_t nSize = 0;
  for (int i = 0; i < 8; ++i) nSize |= static_cast<std::uint64_t>(in[i]) << (8 * i);
  return nSize;
}

Bytes ZlibEncode(const Bytes& in) {
  uLongf nOut = compressBound(in.size());
  Bytes out(nOut);
  if (compress2(out.data(), &nOut, in.data(), in.size(), 6) != Z_OK)
    throw std::runtime_error("compress2 failed");
  out.resize(nOut);
  return WithSize(in.size(), std::move(out));
}

Bytes ZlibDecode(const Bytes& in) {
  Bytes out(SizeOf(in));
  uLongf nOut = out.size();
  if (uncompress(out.data(), &nOut, in.data() + 8, in.size() - 8) != Z_OK)
    throw std::runtime_error("uncompress failed");
  out.resize(nOut);
  return out;
}

Bytes ZstdEncode(const Bytes& in, int nLevel) {
  Bytes out(ZSTD_compressBound(in.size()));
  const std::size_t n = ZSTD_compress(out.data(), out.size(), in.data(), in.size(), nLevel);
  if (ZSTD_isError(n)) throw std::runtime_error("ZSTD_compress failed");
  out.resize(n);
  return out;
}

Bytes ZstdDecode(const Bytes& in) {
  const unsigned long long nSize = ZSTD_getFrameContentSize(in.data(), in.size());
  if (nSize == ZSTD_CONTENTSIZE_ERROR || nSize == ZSTD_CONTENTSIZE_UNKNOWN)
    throw std::runtime_error("no zstd size");
  Bytes out(nSize);
  const std::size_t n = ZSTD_decompress(out.data(), out.size(), in.data(), in.size());
  if (ZSTD_isError(n)) throw std::runtime_error("ZSTD_decompress failed");
  out.resize(n);
  return out;
}

CodecRow BufferRow(const std::string& group, const std::string& name, kelto::Codec codec,
                   kelto::Level level = kelto::Level::classic) {
  return {group, name, false,
          [=](const Bytes& in) { return kelto::EncodeBuffer(codec, in.data(), in.size(), level); },
          [](const Bytes& in) { return kelto::DecodeBuffer(in.data(), in.size()); }};
}

template <class Stream>
CodecRow FileRow(const std::string& group, const std::string& name, const std::string& file) {
  return {group, name, true, [=](const Bytes& in) { return EncodeThroughStream<Stream>(in, file); },
          [=](const Bytes& in) { return DecodeThroughStream<Stream>(in, file); }};
}

std::vector<CodecRow> MakeRows() {
  return {
      FileRow<CLzssFile>("buf-lzss", "kelto lzss file", "buf-lzss"),
      BufferRow("buf-lzss", "kelto lzss buffer", kelto::Codec::lzss),
      BufferRow("buf-lzss", "kelto lzss-fast buf", kelto::Codec::lzss, kelto::Level::fast),
      {"buf-lzss", "zlib -6", false, ZlibEncode, ZlibDecode},
      {"buf-lzss", "zstd -3", false, [](const Bytes& in) { return ZstdEncode(in, 3); }, ZstdDecode},
      {"buf-lzss", "zstd -19", false, [](const Bytes& in) { return ZstdEncode(in, 19); }, ZstdDecode},
      FileRow<CHuffmanFile>("buf-huffman", "kelto huffman file", "buf-huffman"),
      BufferRow("buf-huffman", "kelto huffman buffer", kelto::Codec::huffman),
      FileRow<CLzwFile>("buf-lzw", "kelto lzw file", "buf-lzw"),
      BufferRow("buf-lzw", "kelto lzw buffer", kelto::Codec::lzw),
  };
}

static RegisterRows reg(&MakeRows);

}  // namespace
}  // namespace kelto_bench
