// DamageSweepTest.cpp - the damage the format can detect is detected: a flip of any byte of
// a stream header, an entry count, a name length or a data length makes `kelto test` and
// `kelto decode` report damage; in an archive with tails, a flip of any byte at all. (Flips
// inside the names and payloads of an archive without tails can go unnoticed, as it has no
// checksum; bench/damage-sweep.sh measures how often.)
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <deque>
#include <memory>

#include "KeltoRun.h"

namespace kelto_test {

namespace {

// Every single-bit flip of a byte, and all its bits at once.
constexpr std::uint8_t kXors[] = {0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80, 0xFF};
// Runs at a time.
constexpr std::size_t kParallel = 4;

// Bytes of a file whose every flip must be noticed.
struct Region {
  std::string what;
  std::size_t offset, size;
};

std::uint32_t Le32At(const Bytes& bytes, std::size_t at) {
  return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 |
         static_cast<std::uint32_t>(bytes[at + 3]) << 24;
}

// The fields of an archive that say where everything is: the count, and for each entry its
// name length, data length and stream header.
std::vector<Region> StructureOf(const Bytes& archive) {
  std::vector<Region> regions{{"the entry count", 0, 4}};
  const std::uint32_t nCount = Le32At(archive, 0);
  std::size_t at = 4;
  for (std::uint32_t i = 0; i < nCount; ++i) {
    const std::string entry = "entry " + std::to_string(i + 1) + " ";
    const std::uint32_t nName = Le32At(archive, at);
    const std::uint32_t nData = Le32At(archive, at + 4 + nName);
    regions.push_back({entry + "name length", at, 4});
    regions.push_back({entry + "data length", at + 4 + nName, 4});
    regions.push_back({entry + "stream header", at + 8 + nName, 16});
    at += 8 + nName + nData;
  }
  EXPECT_EQ(at, archive.size());
  return regions;
}

// Runs the call on a copy of file with each flip of each region's bytes; the flips after
// which the call did not end with status 3, as "where: status, error" lines. In args,
// FLIPPED names the copy and OUT a file that must not exist afterwards.
std::vector<std::string> Unnoticed(const Bytes& file, const std::vector<Region>& regions,
                                   const std::vector<std::string>& args) {
  struct Running {
    std::string where;
    std::unique_ptr<TempDir> dir;
    std::unique_ptr<KeltoProcess> process;
  };
  std::deque<Running> running;
  std::vector<std::string> unnoticed;
  const auto collect = [&] {
    Running& oldest = running.front();
    const KeltoResult result = oldest.process->Wait();
    if (result.status != 3 || FileExists(oldest.dir->File("out")))
      unnoticed.push_back(oldest.where + ": status " + std::to_string(result.status) + ", " + result.err);
    running.pop_front();
  };
  std::vector<std::string> flipArgs;
  for (const std::string& arg : args)
    flipArgs.push_back(arg == "FLIPPED" ? "flipped" : arg == "OUT" ? "out" : arg);
  for (const Region& region : regions)
    for (std::size_t at = region.offset; at < region.offset + region.size; ++at)
      for (std::uint8_t x : kXors) {
        if (running.size() == kParallel) collect();
        char where[160];
        std::snprintf(where, sizeof where, "%s, offset %zu, xor %02x", region.what.c_str(), at, x);
        Running run{where, std::make_unique<TempDir>(), nullptr};
        Bytes flipped = file;
        flipped[at] ^= x;
        WriteWholeFile(run.dir->File("flipped"), flipped);
        run.process = std::make_unique<KeltoProcess>(KeltoCall{flipArgs, run.dir->path(), "", {}});
        running.push_back(std::move(run));
      }
  while (!running.empty()) collect();
  return unnoticed;
}

}  // namespace

TEST(DamageSweep, NoFlipInAnArchiveCountLengthOrStreamHeaderGoesUnnoticed) {
  TempDir dir;
  // Lengths of one, two and three bytes' worth.
  WriteWholeFile(dir.File("a"), SkewedBytes(200, 1));
  WriteWholeFile(dir.File("beta.txt"), RandomBytes(5000, 2));
  WriteWholeFile(dir.File("gamma.bin"), SkewedBytes(70000, 3));
  ASSERT_EQ(RunKeltoIn(dir.path(), {"pack", "-q", "--classic", "x.qzr", "a", "beta.txt", "gamma.bin"}).status, 0);
  const Bytes archive = ReadWholeFile(dir.File("x.qzr"));
  EXPECT_EQ(Unnoticed(archive, StructureOf(archive), {"test", "-q", "-T", "1", "FLIPPED"}),
            std::vector<std::string>{});
}

// Every flip of every byte of a small tree's archive with tails (count, heads, names,
// streams, tails, the folder record) makes `kelto test` report damage.
TEST(DamageSweep, NoFlipAnywhereInAnArchiveWithTailsGoesUnnoticed) {
  TempDir dir;
  std::filesystem::create_directories(dir.File("t/sub"));
  std::filesystem::create_directories(dir.File("t/empty"));
  WriteWholeFile(dir.File("t/a"), SkewedBytes(60, 5));
  WriteWholeFile(dir.File("t/sub/a"), RandomBytes(20, 6));
  ASSERT_EQ(RunKeltoIn(dir.path(), {"pack", "-q", "x.qzr", "t"}).status, 0);
  const Bytes archive = ReadWholeFile(dir.File("x.qzr"));
  EXPECT_EQ(Unnoticed(archive, {{"the archive", 0, archive.size()}}, {"test", "-q", "-T", "1", "FLIPPED"}),
            std::vector<std::string>{});
}

TEST(DamageSweep, NoFlipInAStreamHeaderGoesUnnoticedByDecode) {
  TempDir dir;
  WriteWholeFile(dir.File("data"), SkewedBytes(70000, 4));
  for (const char* codec : {"huffman", "lzss", "lzw"}) {
    SCOPED_TRACE(codec);
    ASSERT_EQ(RunKeltoIn(dir.path(), {"encode", "-q", "-f", "-z", codec, "data", "-o", "s"}).status, 0);
    const Bytes stream = ReadWholeFile(dir.File("s"));
    EXPECT_EQ(Unnoticed(stream, {{"the magic", 0, 8}, {"the length pair", 8, 8}},
                        {"decode", "-q", "FLIPPED", "-o", "OUT"}),
              std::vector<std::string>{});
  }
}

}  // namespace kelto_test
