// fuzz_archive_extract.cpp - any archive through the extract job, with and without salvage,
// into a folder that already holds a file, with a sentinel beside the folder. Nothing may
// change outside the folder, no link may stand in it, no temporary file may stay, every file
// in it is a restored entry, and the file already there is either untouched or was restored.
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

// One extract of the archive into a fresh destination, with or without salvage, and the
// checks of what it left.
void ExtractOnce(const std::uint8_t* data, std::size_t size, bool bSalvage) {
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
    CArchiveSource source;
    source.strPath = (root / "in.qzr").string();
    CExtractJobOptions options;
    options.bSalvage = bSalvage;
    KeltoExtractArchiveEx(source, dest.string(), options, &report);
  } catch (const std::exception&) {
  }

  std::set<std::string> outside;
  for (const auto& e : fs::directory_iterator(root)) outside.insert(e.path().filename().string());
  Check(outside == std::set<std::string>{"dest", "in.qzr", "sentinel"},
        "something appeared beside the folder");
  Check(ReadFile((root / "sentinel").string()) == kSentinel, "the sentinel changed");
  Check(ReadFile((root / "in.qzr").string()) == Bytes(data, data + size), "the archive changed");

  // Entries with tails restore below the destination, in folders made on the way.
  std::set<std::string> restored(report.restored.begin(), report.restored.end());
  restored.insert(report.salvaged.begin(), report.salvaged.end());
  for (auto it = fs::recursive_directory_iterator(dest); it != fs::recursive_directory_iterator(); ++it) {
    Check(!it->is_symlink(), "a link stands in the destination");
    if (it->is_directory()) continue;
    const std::string path = fs::relative(it->path(), dest).string();
    Check(path == "a.txt" || restored.count(path) == 1, "a file that is no restored entry stayed");
    Check(it->is_regular_file(), "a restored entry is no plain file");
  }
  if (restored.count("a.txt") == 0)
    Check(ReadFile((dest / "a.txt").string()) == kPreExisting, "the file already there changed");
}

int ExtractAnyArchive(const std::uint8_t* data, std::size_t size) {
  ExtractOnce(data, size, false);
  ExtractOnce(data, size, true);
  return 0;
}

}  // namespace
}  // namespace kelto_fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return kelto_fuzz::ExtractAnyArchive(data, size);
}
