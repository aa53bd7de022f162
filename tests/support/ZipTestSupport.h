// ZipTestSupport.h - building archives byte by byte, and looking at folders, for the zip tests.
#ifndef KELTO_TESTS_ZIPTESTSUPPORT_H_
#define KELTO_TESTS_ZIPTESTSUPPORT_H_

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "PosixOnly.h"
#include "TestSupport.h"
#include "kelto/KeltoCompress.h"
#include "kelto/platform/TempFiles.h"

namespace kelto_test {

inline Bytes Le32(std::uint32_t v) {
  return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v >> 16),
          static_cast<std::uint8_t>(v >> 24)};
}

inline Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// The LZSS stream file that CLzssFile writes for data.
inline Bytes StreamOf(const Bytes& data) {
  TempDir dir;
  CLzssFile stream;
  EXPECT_TRUE(stream.Open(dir.File("s").c_str(), kelto::FlagsOf(kelto::OpenMode::create)));
  Bytes copy = data;
  stream.Write(copy.data(), static_cast<UINT>(copy.size()));
  stream.Close();
  return ReadWholeFile(dir.File("s"));
}

// A stream file with one header field replaced.
inline Bytes WithField(Bytes stream, std::size_t offset, std::uint32_t value) {
  Bytes field = Le32(value);
  std::copy(field.begin(), field.end(), stream.begin() + static_cast<long>(offset));
  return stream;
}

// An entry as the format lays it out, with the data length given or taken from the data.
inline Bytes EntryOf(const std::string& name, const Bytes& data) {
  return Cat({Le32(static_cast<std::uint32_t>(name.size())), ToBytes(name),
              Le32(static_cast<std::uint32_t>(data.size())), data});
}

inline Bytes ArchiveOf(std::int32_t count, const std::vector<Bytes>& entries) {
  Bytes out = Le32(static_cast<std::uint32_t>(count));
  for (const Bytes& entry : entries) out.insert(out.end(), entry.begin(), entry.end());
  return out;
}

// The bytes of a file found by a folder walk: through its path object, which on Windows
// holds the name whole, whatever the code page.
inline Bytes ReadWholeFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Every file below a folder, with its bytes (a symlink as "-> target").
inline std::map<std::string, Bytes> Snapshot(const std::string& root) {
  namespace fs = std::filesystem;
  std::map<std::string, Bytes> files;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    std::string rel = fs::relative(it->path(), root).generic_string();
    if (it->is_symlink())
      files[rel] = ToBytes("-> " + fs::read_symlink(it->path()).string());
    else if (it->is_directory())
      files[rel + "/"] = {};
    else
      files[rel] = ReadWholeFile(it->path());
  }
  return files;
}

// The names in a folder that are temporary files of the library, the jobs or a run of kelto.
inline std::vector<std::string> TemporaryNames(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    std::string name = entry.path().filename().string();
    if (name.rfind(kelto::kTempFilePrefix, 0) == 0) names.push_back(name);
  }
  return names;
}

// While alive, no file of the process grows past nBytes: a write beyond fails with EFBIG,
// as a full disk fails one with ENOSPC.
// POSIX only: on Windows a test that makes one skips first (KELTO_POSIX_ONLY).
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t nBytes) {
    getrlimit(RLIMIT_FSIZE, &m_saved);
    m_oldHandler = signal(SIGXFSZ, SIG_IGN);
    rlimit limit = m_saved;
    limit.rlim_cur = nBytes;
    EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &m_saved);
    signal(SIGXFSZ, m_oldHandler);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit m_saved;
  sighandler_t m_oldHandler;
};

}  // namespace kelto_test

#endif  // KELTO_TESTS_ZIPTESTSUPPORT_H_
