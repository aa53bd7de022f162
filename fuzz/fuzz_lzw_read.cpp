// fuzz_lzw_read.cpp - any stream file through the LZW decoder.
#include "CodecTargets.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return kelto_fuzz::FuzzRead<CLzwFile>(data, size, kelto::Codec::lzw, 0);
}
