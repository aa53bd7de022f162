// fuzz_lzss_roundtrip.cpp - LZSS encode and decode with input-chosen splits.
#include "CodecTargets.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return kelto_fuzz::FuzzRoundTrip<CLzssFile>(data, size, kelto::Codec::lzss);
}
