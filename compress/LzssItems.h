// LzssItems.h - the items of the LZSS payload, named once for the stream, the encoder levels
// and the item checker (internal).
//
// A literal is flag 1 and the byte (9 bits); a match is flag 0, the 12-bit window position its
// copy starts at and the length minus 2 in 4 bits (17 bits); the end code is flag 0 and window
// position 0 (13 bits). The window holds 4096 bytes, zero-filled at the start of a stream, and
// input offset k of the stream sits at window position (1 + k) mod 4096 on both sides.
#ifndef KELTO_COMPRESS_LZSSITEMS_H_
#define KELTO_COMPRESS_LZSSITEMS_H_

#include <cstdint>

namespace kelto {
namespace lzss {

constexpr int kPositionBits = 12;
constexpr int kLengthBits = 4;
constexpr int kWindowSize = 1 << kPositionBits;
constexpr int kWindowMask = kWindowSize - 1;

// A match copies kMinMatch to kMaxMatch bytes: the length field holds the length less
// kMinMatch.
constexpr int kMinMatch = 2;
constexpr int kMaxMatch = (1 << kLengthBits) + kMinMatch - 1;
// The farthest source a match of any length may have without overlapping the bytes the next
// input overwrites.
constexpr int kMaxDistance = kWindowSize - kMaxMatch;

constexpr int kLiteralBits = 1 + 8;
constexpr int kMatchBits = 1 + kPositionBits + kLengthBits;
constexpr int kEndCodeBits = 1 + kPositionBits;
// The flag of a literal, above its byte.
constexpr std::uint32_t kLiteralFlag = 1u << 8;
// The window position that, in a position field, is the end code.
constexpr int kEndCodePosition = 0;
// The window position of input offset 0.
constexpr int kFirstPosition = 1;

static_assert(kWindowSize == 4096 && kMaxMatch == 17 && kMaxDistance == 4079, "the window");
static_assert(kLiteralBits == 9 && kMatchBits == 17 && kEndCodeBits == 13, "the item widths");

// The window position of input offset nOffset.
constexpr std::uint32_t WindowPositionOf(std::uint64_t nOffset) {
  return static_cast<std::uint32_t>((kFirstPosition + nOffset) & kWindowMask);
}

}  // namespace lzss
}  // namespace kelto

#endif  // KELTO_COMPRESS_LZSSITEMS_H_
