// fuzz_lzss_best_roundtrip.cpp - the best LZSS encoder: valid items that CLzssFile restores, also
// when written through the stream API.
#include "LzssLevelTargets.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return kelto_fuzz::FuzzLevelRoundTrip(data, size, kelto::LzssLevel::kBest, CLzssFile::levelBest);
}
