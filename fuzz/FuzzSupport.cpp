// FuzzSupport.cpp - scratch files and read-piece scripts of the fuzz targets.
#include "FuzzSupport.h"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>

namespace kelto_fuzz {

namespace {

struct Scratch {
  std::string dir;
  Scratch() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/kelto-fuzz-XXXXXX";
    // mkdtemp overwrites the X's in place, so pattern holds the real folder name only after this
    // call.
    if (!mkdtemp(pattern.data())) Fail("cannot make a scratch folder");
    dir = pattern;
  }
  ~Scratch() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

}  // namespace

const std::string& ScratchDir() {
  // Built on the first call; Fail ends in abort, which skips the destructor and leaves the folder
  // behind.
  static Scratch scratch;
  return scratch.dir;
}

std::string ScratchPath(const char* name) { return ScratchDir() + "/" + name; }

void WriteFile(const std::string& path, const std::uint8_t* data, std::size_t size) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  Check(fd >= 0, "cannot create a scratch file");
  // write may take fewer bytes than asked, so the loop goes on from where it stopped; size 0
  // leaves an empty file.
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    Check(n > 0, "cannot write a scratch file");
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  ::close(fd);
}

Bytes ReadFile(const std::string& path) {
  Bytes out;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  // A file that cannot be opened gives the same result as an empty one.
  if (fd < 0) return out;
  std::uint8_t buf[65536];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) out.insert(out.end(), buf, buf + n);
  ::close(fd);
  return out;
}

Scripted SplitScript(const std::uint8_t* data, std::size_t size) {
  Scripted s{data, size, {}};
  if (size == 0) return s;
  std::size_t n = data[size - 1] % 16;
  // Keeps the script within short inputs. With size 10 and a last byte of 35, n is 3: six data
  // bytes, then three of script.
  if (n > size - 1) n = size - 1;
  s.size = size - 1 - n;
  s.script.assign(data + s.size, data + s.size + n);
  return s;
}

std::size_t PieceSize(const Bytes& script, std::size_t i) {
  static const std::size_t kSizes[] = {1, 2, 3, 7, 16, 17, 4096, 0, 4097, 31999, 32000, 65536};
  if (script.empty()) return 65536;
  const std::uint8_t b = script[i % script.size()];
  // Below 128 the table is indexed modulo its 12 entries, so 7 gives an empty read; 128 to 255
  // give 61 to 7808 in steps of 61.
  return b < 128 ? kSizes[b % (sizeof kSizes / sizeof kSizes[0])] : (b - 127u) * 61u;
}

}  // namespace kelto_fuzz
