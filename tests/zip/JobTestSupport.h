// JobTestSupport.h - sets of files to pack, and what the job tests share.
#ifndef KELTO_TESTS_JOBTESTSUPPORT_H_
#define KELTO_TESTS_JOBTESTSUPPORT_H_

#include <string>
#include <utility>
#include <vector>

#include "PipeSupport.h"
#include "ZipTestSupport.h"

namespace kelto_test {

// Files of mixed sizes in a folder: empty, tiny, text-like across the job's 1 MiB chunk,
// random; returns their paths in packing order.
inline std::vector<std::string> MixedFiles(const TempDir& dir) {
  const std::vector<std::pair<std::string, Bytes>> files = {
      {"empty", Bytes{}},
      {"one.txt", ToBytes("1")},
      {"skewed.log", SkewedBytes(1024 * 1024 + 4321, 11)},
      {"random.bin", RandomBytes(70000, 12)},
      {"small.txt", SkewedBytes(3000, 13)},
      {"mid.dat", SkewedBytes(400000, 14)},
      {"tail", RandomBytes(17, 15)},
  };
  std::vector<std::string> paths;
  for (const auto& [name, data] : files) {
    WriteWholeFile(dir.File(name), data);
    paths.push_back(dir.File(name));
  }
  return paths;
}

}  // namespace kelto_test

#endif  // KELTO_TESTS_JOBTESTSUPPORT_H_
