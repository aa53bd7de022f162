// TestSupport.cpp - temporary folders and whole-file helpers shared by the tests.
#include "TestSupport.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>

namespace fs = std::filesystem;

namespace kelto_test {

// mkdtemp replaces the six X's inside the string it is given, so the template sits in a writable
// local and m_path copies it after the call, when it holds the real name. If this throws, the
// destructor doesn't run, as the object was never built.
TempDir::TempDir() {
  std::string pattern = (fs::temp_directory_path() / "kelto-test-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  m_path = pattern;
}

TempDir::~TempDir() {
  // The calls below take this error code instead of throwing, since an exception leaving a
  // destructor would end the test program.
  std::error_code ec;
  // Restore write permission on folders a test made read-only, so removal succeeds.
  for (auto it = fs::recursive_directory_iterator(m_path, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
    if (it->is_directory(ec) && !it->is_symlink(ec))
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  // The walk reports what is below m_path but not m_path itself, so the top folder gets its
  // permissions back separately. Removing an entry needs write permission on the folder that holds
  // it.
  fs::permissions(m_path, fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(m_path, ec);
}

std::string TempDir::File(const std::string& name) const { return m_path + "/" + name; }

// The mode 0600 matters when nFlags contains O_CREAT and the file is new. A failed open is a
// non-fatal test failure: the object lives on with m_fd at -1, which the destructor then leaves
// alone.
Descriptor::Descriptor(const std::string& path, int nFlags) : m_fd(open(path.c_str(), nFlags | O_CLOEXEC, 0600)) {
  EXPECT_GE(m_fd, 0) << path;
}

Descriptor::~Descriptor() {
  if (m_fd >= 0) close(m_fd);
}

// Makes one pread at offset 0, so the descriptor's own position stays put and a test can go on
// reading or writing where it was. A failed read gives an empty result, the same as an empty file.
Bytes Descriptor::All() const {
  Bytes out(1 << 20);
  ssize_t n = pread(m_fd, out.data(), out.size(), 0);
  out.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
  return out;
}

// F_GETFD changes nothing on the descriptor and fails when the number isn't open. A number closed
// and since handed out again counts as open.
bool IsOpenDescriptor(int fd) { return fcntl(fd, F_GETFD) != -1; }

std::vector<std::string> ListFolder(const std::string& path) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(path)) names.push_back(entry.path().filename().string());
  // Directory iteration has no defined order; sorting lets tests compare the result with a fixed
  // list.
  std::sort(names.begin(), names.end());
  return names;
}

Bytes ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteWholeFile(const std::string& path, const Bytes& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) throw std::runtime_error("cannot write " + path);
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

void WriteWholeFile(const std::string& path, const std::string& data) { WriteWholeFile(path, ToBytes(data)); }

// Looks at the link itself rather than its target, so a dangling symlink counts as existing. A
// status that can't be read counts as absent.
bool FileExists(const std::string& path) {
  std::error_code ec;
  return fs::symlink_status(path, ec).type() != fs::file_type::not_found && !ec;
}

void FlipByte(const std::string& path, std::uint64_t offset) {
  Bytes data = ReadWholeFile(path);
  // at() throws std::out_of_range for an offset at or past the end, before the file is rewritten.
  // Flipping the same byte twice restores it: 0x41 becomes 0xC1, then 0x41 again.
  data.at(offset) ^= 0x80;
  WriteWholeFile(path, data);
}

// A size above the current one grows the file, and the added part reads as zeros.
void TruncateTo(const std::string& path, std::uint64_t size) { fs::resize_file(path, size); }

std::string TestDataPath(const std::string& name) { return std::string(KELTO_TEST_DATA_DIR) + "/" + name; }

Bytes ReadTestData(const std::string& name) { return ReadWholeFile(TestDataPath(name)); }

Bytes ToBytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

Bytes Hex(const std::string& hex) {
  Bytes out;
  std::string digits;
  for (char c : hex)
    if (c != ' ') digits += c;
  // Takes digits in pairs once the spaces are gone, so "A08 0" parses like "A0 80". A last digit
  // without a partner is dropped.
  for (std::size_t i = 0; i + 1 < digits.size(); i += 2)
    out.push_back(static_cast<std::uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
  return out;
}

std::string ToHex(const Bytes& bytes) {
  std::string out;
  // Room for the longest piece: a space, two digits and the terminating NUL.
  char buf[4];
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    std::snprintf(buf, sizeof buf, i ? " %02X" : "%02X", bytes[i]);
    out += buf;
  }
  return out;
}

Bytes RandomBytes(std::size_t size, std::uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes out(size);
  // Keeps the low 8 bits of each generator output. The standard fixes the mt19937 sequence, so a
  // seed gives the same bytes on each platform.
  for (auto& b : out) b = static_cast<std::uint8_t>(rng());
  return out;
}

Bytes SkewedBytes(std::size_t size, std::uint32_t seed) {
  // Words from a small vocabulary with occasional random bytes: matches of many lengths.
  static const char* const kWords[] = {"the ",  "stream ",  "window ", "code ", "a",
                                       "of ",   "buffer\n", "length ", "0123",  "tree ",
                                       "LZSS ", "huffman ", "\t",      "zz"};
  std::mt19937 rng(seed);
  Bytes out;
  out.reserve(size);
  while (out.size() < size) {
    // About one step in ten adds a single random byte; the others add a word. The order of the
    // rng() calls determines the data, so changing it changes what each seed produces.
    if (rng() % 10 == 0) {
      out.push_back(static_cast<std::uint8_t>(rng()));
    } else {
      const char* w = kWords[rng() % (sizeof kWords / sizeof kWords[0])];
      // The size check inside the loop cuts the last word, so the result is exactly size bytes
      // long.
      for (; *w && out.size() < size; ++w) out.push_back(static_cast<std::uint8_t>(*w));
    }
  }
  return out;
}

Bytes Concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The output's length doubles as the read position: for a 3-byte unit, byte 7 is unit[7 % 3], or
// unit[1]. The unit must not be empty unless nSize is 0.
Bytes Cycled(const Bytes& unit, std::size_t nSize) {
  Bytes out;
  out.reserve(nSize);
  while (out.size() < nSize) out.push_back(unit[out.size() % unit.size()]);
  return out;
}

Bytes StreamHeader(const char* magic, std::uint32_t uncompressed, std::uint32_t compressed) {
  // Copies exactly 8 characters without looking for a NUL, so magic must point to at least that
  // many.
  Bytes out(magic, magic + 8);
  // Writes the uncompressed length first, each value from its lowest byte up: 0x00012345 becomes
  // 45 23 01 00.
  for (std::uint32_t v : {uncompressed, compressed})
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  return out;
}

Bytes PayloadOf(const Bytes& streamFile) {
  // Input of 16 bytes or fewer has no payload and gives an empty result, which also keeps begin()
  // + 16 within the vector.
  return streamFile.size() > 16 ? Bytes(streamFile.begin() + 16, streamFile.end()) : Bytes();
}

std::string CorpusDir() {
  if (const char* dir = std::getenv("KELTO_CORPUS")) return dir;
  return KELTO_SOURCE_DIR "/../shared/bench/corpus";
}

}  // namespace kelto_test
