// PackBench.cpp - kelto-pack-bench: the pack and extract jobs over the corpus files as one
// set of sources, beside the bare LZSS stream doing the same coding, and the jobs' overhead.
//
//   kelto-pack-bench
//
// The bare codec writes each file with one Write into a stream file and reads it back with
// one Read of its length (data in memory); the jobs read the sources from disk, go through
// their temporary stream files and write the archive or the restored files.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "kelto/KeltoCompress.h"
#include "kelto/KeltoZip.h"

namespace fs = std::filesystem;

namespace kelto_bench {
namespace {

void EncodeAll(const std::vector<CorpusFile>& files, const std::string& dir) {
  for (const auto& file : files) {
    auto stream = std::make_unique<CLzssFile>();
    std::string path = dir + "/" + file.name + ".lzss";
    if (!stream->Open(path.c_str(), kelto::FlagsOf(kelto::OpenMode::create), nullptr))
      throw std::runtime_error("cannot create " + path);
    stream->Write(const_cast<std::uint8_t*>(file.data.data()), static_cast<UINT>(file.data.size()));
    stream->Close();
  }
}

void DecodeAll(const std::vector<CorpusFile>& files, const std::string& dir) {
  for (const auto& file : files) {
    auto stream = std::make_unique<CLzssFile>();
    std::string path = dir + "/" + file.name + ".lzss";
    if (!stream->Open(path.c_str(), kelto::FlagsOf(kelto::OpenMode::read), nullptr))
      throw std::runtime_error("cannot open " + path);
    Bytes out(stream->GetLength());
    if (stream->Read(out.data(), static_cast<UINT>(out.size())) != out.size() || out != file.data)
      throw std::runtime_error("round trip of " + file.name + " failed");
    stream->Close();
  }
}

// Times the codec and the jobs over the corpus; 1 when a run fails.
int Run() {
  try {
    // The real corpus files are the sources; "mixed" exists only in memory.
    std::vector<CorpusFile> files = LoadCorpus({"text", "source", "binary", "compressed"});
    std::vector<std::string> sources;
    double mb = 0;
    for (const auto& file : files) {
      sources.push_back(CorpusDir() + "/" + file.name);
      mb += file.data.size() / 1e6;
    }
    const std::string scratch = ScratchDir();
    const std::string codecDir = scratch + "/codec", outDir = scratch + "/out";
    fs::create_directories(codecDir);
    fs::create_directories(outDir);
    const std::string archive = scratch + "/corpus.qzr";

    // The codec and its job run in turns, so that a busy machine slows both alike; each
    // figure is the fastest of its runs. Every extract run starts from an empty folder, as
    // a user's would; emptying it is not timed.
    auto seconds = [](const std::function<void()>& fn) {
      auto start = std::chrono::steady_clock::now();
      fn();
      return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    double encode = 1e300, pack = 1e300, decode = 1e300, extract = 1e300;
    for (int nRound = 0; nRound < 3; ++nRound) {
      encode = std::min(encode, seconds([&] { EncodeAll(files, codecDir); }));
      pack = std::min(pack, seconds([&] { KeltoPackFiles(sources, archive); }));
    }
    for (int nRound = 0; nRound < 30; ++nRound) {
      decode = std::min(decode, seconds([&] { DecodeAll(files, codecDir); }));
      fs::remove_all(outDir);
      fs::create_directories(outDir);
      extract = std::min(extract, seconds([&] { KeltoExtractArchive(archive, outDir); }));
    }
    for (const auto& file : files)
      if (ReadFile(outDir + "/" + file.name) != file.data)
        throw std::runtime_error("extract of " + file.name + " differs");

    std::printf("%zu corpus files, %.1f MB in, archive %.1f MB\n", files.size(), mb,
                fs::file_size(archive) / 1e6);
    std::printf("%-26s %9s %9s\n", "", "MB/s", "overhead");
    std::printf("%-26s %9.1f %9s\n", "bare LZSS stream, encode", mb / encode, "");
    std::printf("%-26s %9.1f %8.1f%%\n", "pack job", mb / pack, 100.0 * (pack / encode - 1));
    std::printf("%-26s %9.1f %9s\n", "bare LZSS stream, decode", mb / decode, "");
    std::printf("%-26s %9.1f %8.1f%%\n", "extract job", mb / extract, 100.0 * (extract / decode - 1));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kelto-pack-bench: %s\n", e.what());
    return 1;
  }
  return 0;
}

}  // namespace
}  // namespace kelto_bench

int main() { return kelto_bench::Run(); }
