// BenchSupport.h - corpus loading, timing and the codec comparison table of the benchmarks.
#ifndef KELTO_BENCH_BENCHSUPPORT_H_
#define KELTO_BENCH_BENCHSUPPORT_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kelto_bench {

using Bytes = std::vector<std::uint8_t>;

struct CorpusFile {
  std::string name;
  Bytes data;
};

// The corpus folder: $KELTO_CORPUS, else ../shared/bench/corpus beside the source tree.
std::string CorpusDir();
// text, source, binary, compressed, and mixed (the four concatenated in that order).
// With names given, only those.
std::vector<CorpusFile> LoadCorpus(const std::vector<std::string>& names = {});

// One row of the comparison program: a coder measured on every corpus file. encode takes
// the input and returns the output; decode takes encode's output and returns the input.
// Rows of one group are shown together; the row named as the group's reference is the
// one the others' ratios are taken against.
struct CodecRow {
  std::string group;  // "lzss", "huffman", "lzw"
  std::string name;   // "kelto lzss", "zlib -6", ...
  bool reference;     // the peer the group's ratios divide by
  std::function<Bytes(const Bytes&)> encode;
  std::function<Bytes(const Bytes&)> decode;
};

// Rows register themselves from their own units at start-up.
struct RegisterRows {
  explicit RegisterRows(std::vector<CodecRow> (*make)());
};
std::vector<CodecRow>& Rows();

// The fastest of several timed runs of fn, in seconds (at least minRuns and about minSeconds).
double BestSeconds(const std::function<void()>& fn, int minRuns = 3, double minSeconds = 0.5);

// A temporary folder for stream files, removed at exit.
std::string ScratchDir();

}  // namespace kelto_bench

#endif  // KELTO_BENCH_BENCHSUPPORT_H_
