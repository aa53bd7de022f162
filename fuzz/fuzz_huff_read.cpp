// fuzz_huff_read.cpp - any stream file through the adaptive Huffman decoder.
#include "CodecTargets.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return kelto_fuzz::FuzzRead<CHuffmanFile>(data, size, kelto::Codec::huffman, 8);
}
