// fuzz_archive_extract.cpp - any archive through the extract job, into a folder that already
// holds a file, with a sentinel beside the folder. Nothing may change outside the folder, no
// temporary file may stay, and the file already there is either untouched or was restored.
#include <kelto/KeltoZip.h>

#include <algorithm>
#include <exception>
#include <filesystem>
#include <set>

#include "FuzzSupport.h"

namespace fs = std::filesystem;

namespace kelto_fuzz {
namespace {

const Bytes kPreExisting = {'k', 'e', 'e', 'p', ' ', 'm', 'e'};
const Bytes kSentinel = {'s', 'e', 'n', 't', 'i', 'n', 'e', 'l'};

int ExtractAnyArchive(const std::uint8_t* data, std::size_t size) {
  const fs::path root = ScratchPath("extract");
  const fs::path dest = root / "dest";
  std::error_code ec;
  fs::remove_all(root, ec);
  fs::create_directories(dest);
  WriteFile((root / "sentinel").string(), kSentinel.data(), kSentinel.size());
  WriteFile((dest / "a.txt").string(), kPreExisting.data(), kPreExisting.size());
  WriteFile((root / "in.qzr").string(), data, size);

  CExtractReport report;
  try {
    KeltoExtractArchive((root / "in.qzr").string(), dest.string(), &report);
  } catch (const std::exception&) {
  }

  std::set<std::string> outside;
  for (const auto& e : fs::directory_iterator(root)) outside.insert(e.path().filename().string());
  Check(outside == std::set<std::string>{"dest", "in.qzr", "sentinel"},
        "something appeared beside the folder");
  Check(ReadFile((root / "sentinel").string()) == kSentinel, "the sentinel changed");
  Check(ReadFile((root / "in.qzr").string()) == Bytes(data, data + size), "the archive changed");

  const std::set<std::string> restored(report.restored.begin(), report.restored.end());
  for (const auto& e : fs::directory_iterator(dest)) {
    const std::string name = e.path().filename().string();
    Check(name == "a.txt" || restored.count(name) == 1, "a file that is no restored entry stayed");
    Check(!e.is_symlink() && e.is_regular_file(), "a restored entry is no plain file");
  }
  if (restored.count("a.txt") == 0)
    Check(ReadFile((dest / "a.txt").string()) == kPreExisting, "the file already there changed");
  return 0;
}

}  // namespace
}  // namespace kelto_fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return kelto_fuzz::ExtractAnyArchive(data, size);
}
