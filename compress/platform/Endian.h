// Endian.h - loads and stores of the file formats' integers, byte by byte.
//
// Every integer in a stream file or an archive is 32-bit little-endian. The helpers build
// and split the value with shifts, so they give the same bytes on a host of either byte
// order; compilers turn each of them into a single load or store (with a byte swap where
// the host's order differs). A pointer needs no alignment.
#ifndef KELTO_PLATFORM_ENDIAN_H_
#define KELTO_PLATFORM_ENDIAN_H_

#include <cstdint>

namespace kelto {

// The 32-bit little-endian integer at p.
inline std::uint32_t LoadLE32(const void* p) {
  const auto* b = static_cast<const std::uint8_t*>(p);
  return static_cast<std::uint32_t>(b[0]) | static_cast<std::uint32_t>(b[1]) << 8 |
         static_cast<std::uint32_t>(b[2]) << 16 | static_cast<std::uint32_t>(b[3]) << 24;
}

// Writes v at p as 4 bytes, least significant first.
inline void StoreLE32(void* p, std::uint32_t v) {
  auto* b = static_cast<std::uint8_t*>(p);
  b[0] = static_cast<std::uint8_t>(v);
  b[1] = static_cast<std::uint8_t>(v >> 8);
  b[2] = static_cast<std::uint8_t>(v >> 16);
  b[3] = static_cast<std::uint8_t>(v >> 24);
}

// The 8 bytes at p as a big-endian integer: the first byte is the most significant, so
// comparing two such values orders the byte strings as their first differing byte does,
// and the bits come out in the order the bit packer wrote them.
inline std::uint64_t LoadBE64(const void* p) {
  const auto* b = static_cast<const std::uint8_t*>(p);
  return static_cast<std::uint64_t>(b[0]) << 56 | static_cast<std::uint64_t>(b[1]) << 48 |
         static_cast<std::uint64_t>(b[2]) << 40 | static_cast<std::uint64_t>(b[3]) << 32 |
         static_cast<std::uint64_t>(b[4]) << 24 | static_cast<std::uint64_t>(b[5]) << 16 |
         static_cast<std::uint64_t>(b[6]) << 8 | static_cast<std::uint64_t>(b[7]);
}

}  // namespace kelto

#endif  // KELTO_PLATFORM_ENDIAN_H_
