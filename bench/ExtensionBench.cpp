// ExtensionBench.cpp - what the archive extension adds to packing and restoring a tree: the
// checksum over the jobs' chunks, the tree walk and the stored names of a real tree (Google
// Benchmark). The tree is $KELTO_TREE, else /usr/share/doc.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "EntryTail.h"
#include "StoredNames.h"
#include "kelto/platform/FileSystem.h"
#include "kelto/platform/TreeWalk.h"

namespace {

constexpr std::size_t kBytes = 64 << 20;

const std::vector<BYTE>& Data() {
  static const std::vector<BYTE> data = [] {
    std::vector<BYTE> bytes(kBytes);
    std::mt19937 random(19);
    for (BYTE& b : bytes) b = static_cast<BYTE>(random());
    return bytes;
  }();
  return data;
}

// The checksum of 64 MiB fed in pieces of the given size, as the jobs feed their chunks:
// from memory, or (second argument 1) the same piece over and over, from the cache, as a
// chunk is hashed right after it was decoded.
void BM_Checksum(benchmark::State& state) {
  const std::vector<BYTE>& data = Data();
  const std::size_t piece = static_cast<std::size_t>(state.range(0));
  const bool bCached = state.range(1) != 0;
  kelto::CChecksum sum;
  for (auto _ : state) {
    sum.Reset();
    for (std::size_t at = 0; at < data.size(); at += piece)
      sum.Update(data.data() + (bCached ? 0 : at), piece);
    benchmark::DoNotOptimize(sum.Digest());
  }
  state.SetBytesProcessed(static_cast<long long>(state.iterations() * data.size()));
}
BENCHMARK(BM_Checksum)->ArgsProduct({{4096, 64 << 10, 1 << 20}, {0, 1}});

std::string Tree() {
  const char* tree = std::getenv("KELTO_TREE");
  return tree && *tree ? tree : "/usr/share/doc";
}

std::vector<kelto::CTreeItem> WalkOnce(const std::string& tree) {
  std::vector<kelto::CTreeItem> items;
  kelto::WalkTree(tree.c_str(), [&](const kelto::CTreeItem& item) { items.push_back(item); });
  return items;
}

// The walk of the whole tree, its status calls included (the tree stays in the cache).
void BM_WalkTree(benchmark::State& state) {
  const std::string tree = Tree();
  std::size_t items = 0;
  for (auto _ : state) items = WalkOnce(tree).size();
  state.counters["items"] = static_cast<double>(items);
  state.SetItemsProcessed(static_cast<long long>(state.iterations() * items));
  state.SetLabel(tree);
}
BENCHMARK(BM_WalkTree)->Unit(benchmark::kMillisecond);

// The stored names of the tree's files, and how many of them are derived.
void BM_UniqueStoredNames(benchmark::State& state) {
  std::vector<std::string> bare;
  for (const kelto::CTreeItem& item : WalkOnce(Tree()))
    if (item.kind == kelto::TreeItemKind::kFile) bare.push_back(KeltoNameOf(item.strPath));
  std::size_t derived = 0;
  for (auto _ : state) {
    const std::vector<std::string> stored = kelto::UniqueStoredNames(bare);
    derived = 0;
    for (std::size_t i = 0; i < stored.size(); ++i) derived += stored[i] != bare[i];
  }
  state.counters["files"] = static_cast<double>(bare.size());
  state.counters["derived"] = static_cast<double>(derived);
  state.SetItemsProcessed(static_cast<long long>(state.iterations() * bare.size()));
}
BENCHMARK(BM_UniqueStoredNames)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
