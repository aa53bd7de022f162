// fuzz_lzss_read.cpp - any stream file through the LZSS decoder.
#include "CodecTargets.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return kelto_fuzz::FuzzRead<CLzssFile>(data, size, kelto::Codec::lzss, 8);
}
