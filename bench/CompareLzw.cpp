// CompareLzw.cpp - rows of group "lzw": the LZW stream in-process, beside the classic Unix
// LZW tool (Debian's ncompress, /usr/bin/compress) run as a whole process on a scratch file.
//
// The peer's figures are whole-process: start-up, reading its input file and writing its
// output pipe are in them. Ours are in-process: the stream writing and reading its scratch
// stream file through the page cache.
#include <cstdio>
#include <stdexcept>
#include <string>

#include "BenchSupport.h"
#include "kelto/KeltoCompress.h"

namespace kelto_bench {
namespace {

// Runs "/usr/bin/compress <args> <file>" and collects its standard output.
Bytes RunCompress(const char* args, const Bytes& in, const char* name) {
  std::string path = ScratchDir() + "/" + name;
  StageFile(path, in);
  std::string command = std::string("/usr/bin/compress ") + args + " '" + path + "'";
  std::FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) throw std::runtime_error("cannot run " + command);
  Bytes out;
  unsigned char buf[1 << 16];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, pipe)) > 0;) out.insert(out.end(), buf, buf + n);
  int status = pclose(pipe);
  if (status != 0 && status != (2 << 8)) throw std::runtime_error(command + " failed");  // 2: no saving
  return out;
}

std::vector<CodecRow> MakeRows() {
  return {
      {"lzw", "ncompress (process)", true, [](const Bytes& in) { return RunCompress("-c", in, "peer-in"); },
       [](const Bytes& packed) { return RunCompress("-dc", packed, "peer-in.Z"); }},
      {"lzw", "kelto lzw", false, [](const Bytes& in) { return EncodeThroughStream<CLzwFile>(in, "lzw"); },
       [](const Bytes& in) { return DecodeThroughStream<CLzwFile>(in, "lzw"); }},
  };
}

static RegisterRows reg(&MakeRows);

}  // namespace
}  // namespace kelto_bench
