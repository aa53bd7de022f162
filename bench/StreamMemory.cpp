// StreamMemory.cpp - kelto-stream-memory: the heap each stream class holds, constructed, open,
// while writing or reading 4 MiB, and after Close, beside the size of the object itself.
//
// Heap in use is glibc's count of allocated bytes (mallinfo2: uordblks + hblkhd), taken
// before and after each step on one thread; the object is allocated apart and counted as
// sizeof. A stream's memory while open is "object + open + peak".
//
//   kelto-stream-memory
#include <malloc.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "kelto/KeltoCompress.h"

namespace kelto_bench {
namespace {

long long HeapInUse() {
  const struct mallinfo2 info = mallinfo2();
  return static_cast<long long>(info.uordblks + info.hblkhd);
}

struct Kind {
  const char* pszName;
  int nType;
  int nLevel;
  std::size_t nObject;
};

void Measure(const Kind& kind, bool bWriting, const std::string& path, const Bytes& data) {
  std::vector<BYTE> chunk(64 * 1024);
  const long long nBefore = HeapInUse();
  std::unique_ptr<CCompressedFile> stream(CCompressedFile::MakeNewFile(nullptr, kind.nType));
  if (auto* pLzss = dynamic_cast<CLzssFile*>(stream.get())) pLzss->SetEncoder(kind.nLevel, 1);
  const long long nMade = HeapInUse() - nBefore - static_cast<long long>(kind.nObject);
  const UINT nMode =
      bWriting ? kelto::FlagsOf(kelto::OpenMode::create) : kelto::FlagsOf(kelto::OpenMode::read);
  if (!stream->Open(path.c_str(), nMode)) throw std::runtime_error("cannot open " + path);
  const long long nOpen = HeapInUse() - nBefore - static_cast<long long>(kind.nObject);
  long long nPeak = nOpen;
  for (std::size_t nDone = 0; nDone < data.size(); nDone += chunk.size()) {
    if (bWriting)
      stream->Write(data.data() + nDone, static_cast<UINT>(chunk.size()));
    else if (stream->Read(chunk.data(), static_cast<UINT>(chunk.size())) == 0)
      break;
    nPeak = std::max(nPeak, HeapInUse() - nBefore - static_cast<long long>(kind.nObject));
  }
  stream->Close();
  const long long nClosed = HeapInUse() - nBefore - static_cast<long long>(kind.nObject);
  std::printf("%-12s %-6s %10zu %10lld %10lld %10lld %10lld\n", kind.pszName, bWriting ? "write" : "read",
              kind.nObject, nMade, nOpen, nPeak, nClosed);
}

int Run() {
  const Kind kinds[] = {
      {"huffman", kelto::TypeIndexOf(kelto::Codec::huffman), 0, sizeof(CHuffmanFile)},
      {"lzss", kelto::TypeIndexOf(kelto::Codec::lzss), CLzssFile::levelClassic, sizeof(CLzssFile)},
      {"lzss-fast", kelto::TypeIndexOf(kelto::Codec::lzss), CLzssFile::levelFast, sizeof(CLzssFile)},
      {"lzss-best", kelto::TypeIndexOf(kelto::Codec::lzss), CLzssFile::levelBest, sizeof(CLzssFile)},
      {"lzw", kelto::TypeIndexOf(kelto::Codec::lzw), 0, sizeof(CLzwFile)},
      {"none", kelto::TypeIndexOf(kelto::Codec::none), 0, sizeof(CUncompressedFile)},
  };
  Bytes data;
  for (const auto& file : LoadCorpus({"mixed"})) data = file.data;
  data.resize(std::min<std::size_t>(data.size(), 4u << 20) / (64 * 1024) * (64 * 1024));
  std::printf("bytes of heap (after construction, after Open, peak, after Close) beside sizeof\n");
  std::printf("%-12s %-6s %10s %10s %10s %10s %10s\n", "stream", "mode", "sizeof", "made", "open", "peak",
              "closed");
  for (const Kind& kind : kinds) {
    const std::string path = ScratchDir() + "/memory-" + kind.pszName;
    Measure(kind, true, path, data);
    Measure(kind, false, path, data);
  }
  return 0;
}

}  // namespace
}  // namespace kelto_bench

int main() { return kelto_bench::Run(); }
