// LzssItemCheck.h - checks that LZSS items keep the rules of the window (internal, for the
// tests and the fuzz targets of the encoder levels).
#ifndef KELTO_COMPRESS_LZSSITEMCHECK_H_
#define KELTO_COMPRESS_LZSSITEMCHECK_H_

#include <cstdint>
#include <string>

#include "LzssItems.h"
#include "platform/WinTypes.h"

namespace kelto {

struct LzssItemCount {
  std::uint64_t nLiterals = 0;
  std::uint64_t nMatches = 0;
  std::uint64_t nBits = 0;  // of the items, the end code not counted
};

// Parses the items in the first nBits bits of pBits (most significant bit of each byte first)
// as the code of nLength bytes that start at input offset nOffset of a stream, and checks each
// match: a source 1 to 4079 bytes back, not before offset 0, not at window position 0, a length
// that ends within the nLength bytes. The items must code exactly nLength bytes. With bEndCode
// the end code follows them, then zero bits up to nBits, which must end within 8 bits of it;
// without, the items end exactly at bit nBits. Returns what broke first, empty when nothing.
inline std::string CheckLzssItems(const BYTE* pBits, std::uint64_t nBits, std::uint64_t nOffset,
                                  std::uint64_t nLength, bool bEndCode, LzssItemCount* pCount = nullptr) {
  using lzss::kWindowMask;
  LzssItemCount count;
  std::uint64_t nBit = 0;
  bool bShort = false;
  auto get = [&](int n) {
    std::uint32_t v = 0;
    for (int i = 0; i < n; ++i, ++nBit) {
      if (nBit >= nBits) {
        bShort = true;
        return v;
      }
      v = v << 1 | ((pBits[nBit / 8] >> (7 - nBit % 8)) & 1u);
    }
    return v;
  };
  auto at = [&](std::uint64_t k, const char* what) {
    return "at input offset " + std::to_string(nOffset + k) + ": " + what;
  };
  std::uint64_t k = 0;  // bytes coded so far
  for (;;) {
    if (!bEndCode && nBit == nBits) break;
    const std::uint64_t nItemStart = nBit;
    if (get(1)) {
      get(lzss::kLiteralBits - 1);
      if (bShort) return at(k, "a literal is cut short");
      if (k == nLength) return at(k, "a literal past the end of the data");
      ++count.nLiterals;
      ++k;
      count.nBits = nBit;
      continue;
    }
    const std::uint32_t nPosition = get(lzss::kPositionBits);
    if (bShort) return at(k, "an item is cut short");
    if (nPosition == lzss::kEndCodePosition) {
      if (!bEndCode) return at(k, "a match from window position 0");
      if (k != nLength) return at(k, "the end code comes before the end of the data");
      count.nBits = nItemStart;
      while (nBit < nBits)
        if (get(1)) return at(k, "bits after the end code are not zero");
      if (nBits - nItemStart - lzss::kEndCodeBits >= 8) return at(k, "whole bytes follow the end code");
      break;
    }
    const std::uint32_t nMatch = get(lzss::kLengthBits) + lzss::kMinMatch;
    if (bShort) return at(k, "a match is cut short");
    const std::uint64_t nCurrent = lzss::WindowPositionOf(nOffset + k);
    const std::uint64_t nDistance = (nCurrent - nPosition) & kWindowMask;
    if (nDistance == 0 || nDistance > lzss::kMaxDistance) return at(k, "a source more than 4079 bytes back");
    if (nDistance > nOffset + k) return at(k, "a source before the first byte of the stream");
    if (k + nMatch > nLength) return at(k, "a match runs past the end of the data");
    ++count.nMatches;
    k += nMatch;
    count.nBits = nBit;
  }
  if (k != nLength) return at(k, "the items end before the data does");
  if (pCount) *pCount = count;
  return {};
}

}  // namespace kelto

#endif  // KELTO_COMPRESS_LZSSITEMCHECK_H_
