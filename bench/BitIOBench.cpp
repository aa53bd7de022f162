// BitIOBench.cpp - throughput of the buffered byte I/O and the bit packer (Google Benchmark).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "BenchSupport.h"
#include "kelto/KeltoCompress.h"

namespace {

// Payload of one iteration, 4 MiB. It stays an int, and the bit benchmarks compute kBytes * 8 in
// int (33554432), so it must remain below 256 MiB.
constexpr int kBytes = 4 << 20;

void BM_WriteBytes(benchmark::State& state) {
  std::string path = kelto_bench::ScratchDir() + "/bytes";
  std::vector<BYTE> data(static_cast<size_t>(state.range(0)), 0x5A);
  for (auto _ : state) {
    CUncompressedFile stream;
    stream.Open(path.c_str(), kelto::FlagsOf(kelto::OpenMode::create), nullptr);
    // The chunk size has to divide kBytes, or the last write overshoots the byte count reported
    // below; 65536 gives exactly 64 writes.
    for (int done = 0; done < kBytes; done += static_cast<int>(data.size()))
      stream.Write(data.data(), static_cast<UINT>(data.size()));
    stream.Close();
  }
  state.SetBytesProcessed(state.iterations() * kBytes);
}
BENCHMARK(BM_WriteBytes)->Arg(1)->Arg(64)->Arg(65536);

void BM_ReadBytes(benchmark::State& state) {
  std::string path = kelto_bench::ScratchDir() + "/bytes-in";
  {
    // The input file is written once, ahead of the timed loop, so only opening, reading and
    // closing are measured.
    std::vector<BYTE> data(kBytes, 0x5A);
    CUncompressedFile stream;
    stream.Open(path.c_str(), kelto::FlagsOf(kelto::OpenMode::create), nullptr);
    stream.Write(data.data(), kBytes);
    stream.Close();
  }
  std::vector<BYTE> buf(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    CUncompressedFile stream;
    stream.Open(path.c_str(), kelto::FlagsOf(kelto::OpenMode::read), nullptr);
    // The first short read ends the loop: with 65536-byte chunks, 64 reads come back full and one
    // more finds the end.
    while (stream.Read(buf.data(), static_cast<UINT>(buf.size())) == buf.size()) {
    }
    stream.Close();
  }
  state.SetBytesProcessed(state.iterations() * kBytes);
}
BENCHMARK(BM_ReadBytes)->Arg(1)->Arg(64)->Arg(65536);

// Codes of the given width through OutputBits; bytes counted are the bytes emitted.
void BM_OutputBits(benchmark::State& state) {
  std::string path = kelto_bench::ScratchDir() + "/bits";
  const int nWidth = static_cast<int>(state.range(0));
  // Rounds down: width 9 gives 3728270 codes, or 33554430 bits, two fewer than the bytes reported.
  const int nCodes = kBytes * 8 / nWidth;
  for (auto _ : state) {
    CCompressedFile stream(kelto::TypeIndexOf(kelto::Codec::lzss));
    stream.Open(path.c_str(), kelto::FlagsOf(kelto::OpenMode::create), nullptr);
    // The unsigned product wraps modulo 2^32, which varies the codes across the word: i = 2 gives
    // 1013904226.
    for (int i = 0; i < nCodes; ++i) stream.OutputBits(static_cast<DWORD>(i) * 2654435761u, nWidth);
    stream.Close();
  }
  state.SetBytesProcessed(state.iterations() * kBytes);
}
BENCHMARK(BM_OutputBits)->Arg(1)->Arg(9)->Arg(17)->Arg(32);

void BM_InputBits(benchmark::State& state) {
  std::string path = kelto_bench::ScratchDir() + "/bits-in";
  {
    std::vector<BYTE> data(kBytes, 0xA5);
    CCompressedFile stream(kelto::TypeIndexOf(kelto::Codec::lzss));
    stream.Open(path.c_str(), kelto::FlagsOf(kelto::OpenMode::create), nullptr);
    for (BYTE b : data) stream.WriteByte(b);
    stream.Close();
  }
  const int nWidth = static_cast<int>(state.range(0));
  // Rounding down keeps the bits requested within the kBytes * 8 written above.
  const int nCodes = kBytes * 8 / nWidth;
  for (auto _ : state) {
    CCompressedFile stream;
    stream.Open(path.c_str(), kelto::FlagsOf(kelto::OpenMode::read), nullptr);
    DWORD sum = 0;
    // Width 1 goes through InputBit, so Arg(1) times a different call from the wider arguments.
    for (int i = 0; i < nCodes; ++i)
      sum += nWidth == 1 ? static_cast<DWORD>(stream.InputBit()) : stream.InputBits(nWidth);
    // Using the sum keeps the compiler from dropping the reads' results.
    benchmark::DoNotOptimize(sum);
    stream.Close();
  }
  state.SetBytesProcessed(state.iterations() * kBytes);
}
BENCHMARK(BM_InputBits)->Arg(1)->Arg(9)->Arg(17)->Arg(32);

}  // namespace

BENCHMARK_MAIN();
