// CompareLzss.cpp - rows of group "lzss": CLzssFile and the fast and best encoder levels
// against zlib's compress2 at levels 1 and 6 and uncompress (zlib -6 is the reference).
//
// The stream is a file: kelto encodes into a scratch stream file and reads its bytes back,
// and decodes by opening a scratch stream file holding those bytes and reading GetLength
// bytes with one Read, as the archive commands do. The levels encode on one thread into
// memory and write the same scratch file. zlib works in memory.
#include <zlib.h>

#include <algorithm>
#include <stdexcept>
#include <string>

#include "BenchSupport.h"
#include "LzssLevels.h"
#include "kelto/KeltoCompress.h"

using namespace kelto_bench;

namespace {

Bytes ZlibEncode(const Bytes& in, int nLevel) {
  uLongf nOut = compressBound(in.size());
  Bytes out(8 + nOut);
  std::uint64_t nSize = in.size();
  for (int i = 0; i < 8; ++i) out[i] = static_cast<std::uint8_t>(nSize >> (8 * i));
  if (compress2(out.data() + 8, &nOut, in.data(), in.size(), nLevel) != Z_OK)
    throw std::runtime_error("compress2 failed");
  out.resize(8 + nOut);
  return out;
}

Bytes ZlibDecode(const Bytes& in) {
  std::uint64_t nSize = 0;
  for (int i = 0; i < 8; ++i) nSize |= static_cast<std::uint64_t>(in[i]) << (8 * i);
  Bytes out(nSize);
  uLongf nOut = nSize;
  if (uncompress(out.data(), &nOut, in.data() + 8, in.size() - 8) != Z_OK)
    throw std::runtime_error("uncompress failed");
  out.resize(nOut);
  return out;
}

// A level's stream file: the header, the items, the end code.
Bytes EncodeLevel(const Bytes& in, kelto::LzssLevel level, const std::string& name) {
  kelto::BitString bits;
  kelto::EncodeLzssSegments(level, in.data(), in.size(), 1, &bits);
  bits.Put(0, 13);
  const Bytes payload = bits.Bytes();
  Bytes file(kelto::kStreamHeaderSize + payload.size());
  std::copy(kelto::kStreamMagic[1], kelto::kStreamMagic[1] + kelto::kStreamMagicSize, file.begin());
  kelto::StoreLE32(file.data() + 8, static_cast<DWORD>(in.size()));
  kelto::StoreLE32(file.data() + 12, static_cast<DWORD>(payload.size()));
  std::copy(payload.begin(), payload.end(), file.begin() + kelto::kStreamHeaderSize);
  const std::string path = ScratchDir() + "/" + name + ".encode";
  WriteFile(path, file);
  return ReadFile(path);
}

std::vector<CodecRow> MakeRows() {
  return {
      {"lzss", "zlib -6", true, [](const Bytes& in) { return ZlibEncode(in, 6); }, ZlibDecode},
      {"lzss", "zlib -1", false, [](const Bytes& in) { return ZlibEncode(in, 1); }, ZlibDecode},
      {"lzss", "kelto lzss", false,
       [](const Bytes& in) { return EncodeThroughStream<CLzssFile>(in, "lzss"); },
       [](const Bytes& in) { return DecodeThroughStream<CLzssFile>(in, "lzss"); }},
      {"lzss", "kelto lzss-fast", false,
       [](const Bytes& in) { return EncodeLevel(in, kelto::LzssLevel::kFast, "lzss-fast"); },
       [](const Bytes& in) { return DecodeThroughStream<CLzssFile>(in, "lzss-fast"); }},
      {"lzss", "kelto lzss-best", false,
       [](const Bytes& in) { return EncodeLevel(in, kelto::LzssLevel::kBest, "lzss-best"); },
       [](const Bytes& in) { return DecodeThroughStream<CLzssFile>(in, "lzss-best"); }},
  };
}

static RegisterRows reg(&MakeRows);

}  // namespace
