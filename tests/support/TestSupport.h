// TestSupport.h - temporary folders and whole-file helpers shared by the tests.
#ifndef KELTO_TESTS_TESTSUPPORT_H_
#define KELTO_TESTS_TESTSUPPORT_H_

#include <cstdint>
#include <string>
#include <vector>

namespace kelto_test {

using Bytes = std::vector<std::uint8_t>;

// A descriptor of the test's own, closed with the object: opened on a path (a failure is
// a test failure), or taken over from pipe() and the like.
class Descriptor {
 public:
  explicit Descriptor(int fd) : m_fd(fd) {}
  // open(path, nFlags | O_CLOEXEC, 0600).
  Descriptor(const std::string& path, int nFlags);
  ~Descriptor();
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int Fd() const { return m_fd; }
  // Every byte of the file (up to 1 MiB), read through the descriptor from offset 0.
  Bytes All() const;

 private:
  int m_fd;
};

// True while fd is an open descriptor.
bool IsOpenDescriptor(int fd);

// The names in a folder, sorted.
std::vector<std::string> ListFolder(const std::string& path);

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return m_path; }
  // path() + "/" + name
  std::string File(const std::string& name) const;
  // The names in the folder, sorted.
  std::vector<std::string> List() const { return ListFolder(m_path); }

 private:
  std::string m_path;
};

Bytes ReadWholeFile(const std::string& path);
void WriteWholeFile(const std::string& path, const Bytes& data);
void WriteWholeFile(const std::string& path, const std::string& data);
bool FileExists(const std::string& path);
// XORs the byte at offset with 0x80.
void FlipByte(const std::string& path, std::uint64_t offset);
void TruncateTo(const std::string& path, std::uint64_t size);

// A file of tests/data/ (golden streams, bad files), by its path below that folder.
std::string TestDataPath(const std::string& name);
Bytes ReadTestData(const std::string& name);

Bytes ToBytes(const std::string& s);
Bytes Concat(Bytes a, const Bytes& b);
// unit repeated, the last copy cut, to nSize bytes.
Bytes Cycled(const Bytes& unit, std::size_t nSize);

// A stream file's 16-byte header: the 8-byte magic, then the length pair, little-endian.
Bytes StreamHeader(const char* magic, std::uint32_t uncompressed, std::uint32_t compressed);
// The payload of a stream file: everything after its header.
Bytes PayloadOf(const Bytes& streamFile);
// Parses "A0 80 00" (spaces optional) into bytes.
Bytes Hex(const std::string& hex);
std::string ToHex(const Bytes& bytes);

// The shared benchmark corpus: $KELTO_CORPUS, else the corpus beside the source tree.
std::string CorpusDir();

// Seeded data: uniformly random, or skewed text-like bytes that compress.
Bytes RandomBytes(std::size_t size, std::uint32_t seed);
Bytes SkewedBytes(std::size_t size, std::uint32_t seed);

}  // namespace kelto_test

#endif  // KELTO_TESTS_TESTSUPPORT_H_
