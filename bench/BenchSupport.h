// BenchSupport.h - corpus loading, timing and the codec comparison table of the benchmarks.
#ifndef KELTO_BENCH_BENCHSUPPORT_H_
#define KELTO_BENCH_BENCHSUPPORT_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "kelto/KeltoCompress.h"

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

Bytes ReadFile(const std::string& path);
void WriteFile(const std::string& path, const Bytes& data);
// Writes data to path unless that path already holds exactly these bytes from an earlier
// call: timed runs then measure the coder, not the harness putting its input on disk.
void StageFile(const std::string& path, const Bytes& data);

// An encoder level of the LZSS stream and the threads it runs on.
struct StreamLevel {
  int nLevel;
  unsigned nThreads;
};

// A stream class as a row's coder: encode writes a scratch stream file with one Write and
// returns its bytes, header included; decode opens a scratch stream file holding those bytes
// and reads GetLength bytes with one Read, as the archive jobs do.
// A level given sets the LZSS stream's encoder instead of the classic one.
template <class Stream>
Bytes EncodeThroughStream(const Bytes& in, const std::string& name, std::optional<StreamLevel> level = {}) {
  const std::string path = ScratchDir() + "/" + name + ".encode";
  // The codec objects hold their windows and tables: too large for a stack frame.
  auto stream = std::make_unique<Stream>();
  if constexpr (std::is_same_v<Stream, CLzssFile>) {
    if (level) stream->SetEncoder(level->nLevel, level->nThreads);
  } else {
    if (level) throw std::logic_error("only the LZSS stream has encoder levels");
  }
  if (!stream->Open(path.c_str(), kelto::FlagsOf(kelto::OpenMode::create), nullptr))
    throw std::runtime_error("cannot create " + path);
  stream->Write(const_cast<std::uint8_t*>(in.data()), static_cast<UINT>(in.size()));
  stream->Close();
  return ReadFile(path);
}

template <class Stream>
Bytes DecodeThroughStream(const Bytes& file, const std::string& name) {
  const std::string path = ScratchDir() + "/" + name + ".decode";
  StageFile(path, file);
  auto stream = std::make_unique<Stream>();
  if (!stream->Open(path.c_str(), kelto::FlagsOf(kelto::OpenMode::read), nullptr))
    throw std::runtime_error("cannot open " + path);
  Bytes out(stream->GetLength());
  out.resize(stream->Read(out.data(), static_cast<UINT>(out.size())));
  stream->Close();
  return out;
}

}  // namespace kelto_bench

#endif  // KELTO_BENCH_BENCHSUPPORT_H_
