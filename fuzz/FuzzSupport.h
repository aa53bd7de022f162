// FuzzSupport.h - what the fuzz targets share: a scratch file per process, the read-piece
// script, and a check that stops the run with a message.
#ifndef KELTO_FUZZ_FUZZSUPPORT_H_
#define KELTO_FUZZ_FUZZSUPPORT_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace kelto_fuzz {

using Bytes = std::vector<std::uint8_t>;

// A folder of this process's own under $TMPDIR (or /tmp), made once and removed at exit.
const std::string& ScratchDir();
// ScratchDir()/name.
std::string ScratchPath(const char* name);

void WriteFile(const std::string& path, const std::uint8_t* data, std::size_t size);
Bytes ReadFile(const std::string& path);

// Splits an input into its leading part and a trailing script: the last byte says how many
// bytes before it (0 to 15) are the script. Each script byte chooses one piece size.
struct Scripted {
  const std::uint8_t* data;
  std::size_t size;
  Bytes script;
};
Scripted SplitScript(const std::uint8_t* data, std::size_t size);

// Piece size for script step i: small sizes, the sizes round 16 and a window, and 0.
std::size_t PieceSize(const Bytes& script, std::size_t i);

[[noreturn]] inline void Fail(const char* what) {
  std::fprintf(stderr, "kelto fuzz check failed: %s\n", what);
  std::abort();
}
inline void Check(bool ok, const char* what) {
  if (!ok) Fail(what);
}

}  // namespace kelto_fuzz

#endif  // KELTO_FUZZ_FUZZSUPPORT_H_
