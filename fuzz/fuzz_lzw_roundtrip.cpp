// fuzz_lzw_roundtrip.cpp - LZW encode and decode with input-chosen splits.
#include "CodecTargets.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return kelto_fuzz::FuzzRoundTrip<CLzwFile>(data, size, kelto::Codec::lzw);
}
