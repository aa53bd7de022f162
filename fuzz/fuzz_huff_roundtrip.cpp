// fuzz_huff_roundtrip.cpp - adaptive Huffman encode and decode with input-chosen splits.
#include "CodecTargets.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return kelto_fuzz::FuzzRoundTrip<CHuffmanFile>(data, size, kelto::Codec::huffman);
}
