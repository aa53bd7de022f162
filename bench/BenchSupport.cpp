// BenchSupport.cpp - corpus loading, timing and the row registry of the benchmarks.
#include "BenchSupport.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>

namespace fs = std::filesystem;

namespace kelto_bench {

// Gives the benchmark programs their input, scratch files and timing. LoadCorpus reads the corpus
// folder through ReadFile into memory, and the coders gathered in Rows() by RegisterRows objects
// can then be run on those bytes, with stream files placed under ScratchDir(). State that outlives
// a call sits in function-local statics: the row list, the scratch folder's name and the record of
// staged files.
std::string CorpusDir() {
  if (const char* dir = std::getenv("KELTO_CORPUS")) return dir;
  return (fs::path(KELTO_SOURCE_DIR) / ".." / "shared" / "bench" / "corpus").lexically_normal().string();
}

// In one read of the file's size: the encode rows read their output back inside the timing.
Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) throw std::runtime_error("cannot read " + path);
  Bytes data(static_cast<std::size_t>(in.tellg()));
  in.seekg(0);
  if (!in.read(reinterpret_cast<char*>(data.data()), static_cast<std::streamsize>(data.size())))
    throw std::runtime_error("cannot read " + path);
  return data;
}

void WriteFile(const std::string& path, const Bytes& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

// The comparison is with the copy kept in memory from the last staging, not with the file itself,
// so a path staged here must not be written by other means.
void StageFile(const std::string& path, const Bytes& data) {
  static std::map<std::string, Bytes> staged;
  auto it = staged.find(path);
  if (it != staged.end() && it->second == data) return;
  WriteFile(path, data);
  staged[path] = data;
}

std::vector<CorpusFile> LoadCorpus(const std::vector<std::string>& names) {
  std::vector<CorpusFile> files;
  Bytes mixed;
  for (const char* name : {"text", "source", "binary", "compressed"}) {
    Bytes data = ReadFile(CorpusDir() + "/" + name);
    mixed.insert(mixed.end(), data.begin(), data.end());
    files.push_back({name, std::move(data)});
  }
  files.push_back({"mixed", std::move(mixed)});
  if (names.empty()) return files;
  std::vector<CorpusFile> chosen;
  // The result follows corpus order, not the order of names, and a name that matches nothing is
  // dropped without an error.
  for (auto& f : files)
    for (const auto& n : names)
      if (f.name == n) chosen.push_back(std::move(f));
  return chosen;
}

RegisterRows::RegisterRows(std::vector<CodecRow> (*make)()) {
  for (auto& row : make()) Rows().push_back(std::move(row));
}

std::vector<CodecRow>& Rows() {
  // Built on the first call, because RegisterRows objects in other units run during static
  // initialisation, in an order across units that the language leaves open.
  static std::vector<CodecRow> rows;
  return rows;
}

double BestSeconds(const std::function<void()>& fn, int minRuns, double minSeconds) {
  double best = 1e300, total = 0;
  // Both limits must be met: with the defaults, a 0.2 s function stops after 3 runs, at 0.6 s in
  // total.
  for (int run = 0; run < minRuns || total < minSeconds; ++run) {
    auto start = std::chrono::steady_clock::now();
    fn();
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    best = std::min(best, s);
    total += s;
    // Caps quick functions at 52 runs; at 1 ms each, 0.5 s would take about 500.
    if (run > 50) break;
  }
  return best;
}

std::string ScratchDir() {
  static std::string dir = [] {
    std::string pattern = (fs::temp_directory_path() / "kelto-bench-XXXXXX").string();
    // mkdtemp replaces the X's in place, so pattern then holds the real folder name.
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(ScratchDir(), ec);
    });
    return pattern;
  }();
  return dir;
}

}  // namespace kelto_bench
