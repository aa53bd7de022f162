// buffers.cpp - whole stream files in memory: encode a buffer, decode it, size the caller's
// own buffers, and tell damage from data.
#include <kelto/Buffer.h>

#include <cstdio>
#include <string>
#include <vector>

#include "Expect.h"

using kelto_example::Expect;

int main() {
  std::string strText;
  for (int i = 0; i < 2000; ++i) strText += "buffers in, stream files out; ";

  //! [round-trip]
  // One call each way: the stream file is the very bytes a CLzssFile writes to a file.
  const std::vector<unsigned char> stream =
      kelto::EncodeBuffer(kelto::Codec::lzss, strText.data(), strText.size());
  const std::vector<unsigned char> data = kelto::DecodeBuffer(stream.data(), stream.size());
  std::printf("%zu bytes -> %zu bytes -> %zu bytes\n", strText.size(), stream.size(), data.size());
  //! [round-trip]
  Expect(std::string(data.begin(), data.end()) == strText, "the text back");

  //! [own-buffers]
  // Into buffers of your own: EncodedSizeBound is always room enough; DecodedSize is the
  // length the header records (check it against what you accept before allocating for it).
  std::vector<unsigned char> room(kelto::EncodedSizeBound(kelto::Codec::huffman, strText.size()));
  const std::size_t nStream =
      kelto::EncodeBuffer(kelto::Codec::huffman, strText.data(), strText.size(), room.data(), room.size());
  std::vector<char> text(kelto::DecodedSize(room.data(), nStream));
  const std::size_t nText = kelto::DecodeBuffer(room.data(), nStream, text.data(), text.size());
  //! [own-buffers]
  Expect(nText == strText.size() && std::string(text.begin(), text.end()) == strText, "the text back again");

  //! [damage]
  // A stream cut short (or otherwise damaged) throws DamagedStream: never a shorter result.
  try {
    kelto::DecodeBuffer(stream.data(), stream.size() / 2);
  } catch (const kelto::DamagedStream& e) {
    // e.what(): "damaged stream: decoding stopped at byte ... of the stream file, after ... bytes of data"
    std::printf("cut at %zu: %zu bytes came before the cut\n", e.GetOffset(), e.GetDelivered());
  }
  //! [damage]

  //! [levels]
  // The LZSS encoder levels write other streams of the same format, which any reader decodes.
  const std::vector<unsigned char> fast =
      kelto::EncodeBuffer(kelto::Codec::lzss, strText.data(), strText.size(), kelto::Level::fast);
  //! [levels]
  Expect(kelto::DecodeBuffer(fast.data(), fast.size()) == data, "the fast level's stream to decode");
  return kelto_example::Failures();
}
