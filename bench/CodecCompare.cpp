// CodecCompare.cpp - kelto-codec-compare: every registered coder on every corpus file, in one
// run on the same data; prints sizes, MB/s and the speed ratio to the group's reference.
//
//   kelto-codec-compare [--group NAME] [--file NAME]...
#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "BenchSupport.h"

namespace kelto_bench {
namespace {

int Run(int argc, char** argv) {
  std::string group;
  std::vector<std::string> names;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--group") && i + 1 < argc)
      group = argv[++i];
    else if (!std::strcmp(argv[i], "--file") && i + 1 < argc)
      names.push_back(argv[++i]);
    else {
      std::fprintf(stderr, "usage: %s [--group NAME] [--file NAME]...\n", argv[0]);
      return 2;
    }
  }
  auto corpus = LoadCorpus(names);
  std::printf("%-10s %-12s %-20s %10s %10s %7s %9s %9s %8s %8s\n", "group", "file", "coder", "in", "out",
              "ratio", "enc MB/s", "dec MB/s", "enc/ref", "dec/ref");
  std::map<std::string, std::pair<double, double>> reference;  // group/file -> MB/s
  // References first, so that every other row can show its ratio.
  for (int pass = 0; pass < 2; ++pass) {
    for (const auto& row : Rows()) {
      if (row.reference != (pass == 0) || (!group.empty() && row.group != group)) continue;
      for (const auto& file : corpus) {
        Bytes packed = row.encode(file.data);
        if (row.decode(packed) != file.data) {
          std::fprintf(stderr, "%s: round trip of %s failed\n", row.name.c_str(), file.name.c_str());
          return 1;
        }
        double mb = file.data.size() / 1e6;
        double enc = mb / BestSeconds([&] { packed = row.encode(file.data); });
        double dec = mb / BestSeconds([&] { (void)row.decode(packed); });
        std::string key = row.group + "/" + file.name;
        if (row.reference) reference[key] = {enc, dec};
        auto ref = reference.count(key) ? reference[key] : std::make_pair(0.0, 0.0);
        std::printf("%-10s %-12s %-20s %10zu %10zu %6.1f%% %9.1f %9.1f %8.2f %8.2f\n", row.group.c_str(),
                    file.name.c_str(), row.name.c_str(), file.data.size(), packed.size(),
                    100.0 * packed.size() / file.data.size(), enc, dec, ref.first ? enc / ref.first : 1.0,
                    ref.second ? dec / ref.second : 1.0);
        std::fflush(stdout);
      }
    }
  }
  return 0;
}

}  // namespace
}  // namespace kelto_bench

int main(int argc, char** argv) { return kelto_bench::Run(argc, argv); }
