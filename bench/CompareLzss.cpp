// CompareLzss.cpp - rows of group "lzss": CLzssFile and the fast and best encoder levels
// against zlib's compress2 at levels 1 and 6 and uncompress (zlib -6 is the reference).
//
// The stream is a file: kelto encodes into a scratch stream file and reads its bytes back,
// and decodes by opening a scratch stream file holding those bytes and reading GetLength
// bytes with one Read, as the archive commands do. The fast and best levels are written the
// same way, on one thread and on one per core (rows "T1" and "T<cores>"). zlib works in memory.
#include <zlib.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <thread>

#include "BenchSupport.h"
#include "kelto/KeltoCompress.h"

namespace kelto_bench {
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

std::vector<CodecRow> MakeRows() {
  std::vector<CodecRow> rows = {
      {"lzss", "zlib -6", true, [](const Bytes& in) { return ZlibEncode(in, 6); }, ZlibDecode},
      {"lzss", "zlib -1", false, [](const Bytes& in) { return ZlibEncode(in, 1); }, ZlibDecode},
      {"lzss", "kelto lzss", false,
       [](const Bytes& in) { return EncodeThroughStream<CLzssFile>(in, "lzss"); },
       [](const Bytes& in) { return DecodeThroughStream<CLzssFile>(in, "lzss"); }},
  };
  // Each level on one thread and on one per core.
  const unsigned nCores = std::max(1u, std::thread::hardware_concurrency());
  const struct {
    int nLevel;
    const char* pszName;
  } levels[] = {{CLzssFile::levelFast, "lzss-fast"}, {CLzssFile::levelBest, "lzss-best"}};
  for (const auto& level : levels) {
    for (unsigned nThreads : {1u, nCores}) {
      const int nLevel = level.nLevel;
      const std::string name = std::string(level.pszName) + " T" + std::to_string(nThreads);
      const std::string file = std::string(level.pszName) + "-" + std::to_string(nThreads);
      rows.push_back({"lzss", "kelto " + name, false,
                      [=](const Bytes& in) {
                        return EncodeThroughStream<CLzssFile>(in, file, StreamLevel{nLevel, nThreads});
                      },
                      [=](const Bytes& in) { return DecodeThroughStream<CLzssFile>(in, file); }});
    }
  }
  return rows;
}

static RegisterRows reg(&MakeRows);

}  // namespace
}  // namespace kelto_bench
