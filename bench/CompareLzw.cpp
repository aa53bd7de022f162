// CompareLzw.cpp - rows of group "lzw": the LZW stream in-process, beside the classic Unix
// LZW tool (Debian's ncompress, /usr/bin/compress) run as a whole process on a scratch file.
//
// The peer's figures are whole-process: start-up, reading its input file and writing its
// output pipe are in them. Ours are in-process: the stream writing and reading its scratch
// stream file through the page cache.
#include <cstdio>
#include <map>
#include <stdexcept>
#include <string>

#include "BenchSupport.h"
#include "kelto/KeltoCompress.h"

using namespace kelto_bench;

namespace {

void WriteFile(const std::string& path, const Bytes& data) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) throw std::runtime_error("cannot write " + path);
  if (!data.empty() && std::fwrite(data.data(), 1, data.size(), f) != data.size()) {
    std::fclose(f);
    throw std::runtime_error("short write to " + path);
  }
  std::fclose(f);
}

// Writes data to path unless the same buffer was written there last: the timed runs then
// measure the coder alone, not the copy of its input into the scratch folder.
void StageFile(const std::string& path, const Bytes& data) {
  static std::map<std::string, std::pair<const void*, std::size_t>> staged;
  auto key = std::make_pair(static_cast<const void*>(data.data()), data.size());
  auto it = staged.find(path);
  if (it != staged.end() && it->second == key) return;
  WriteFile(path, data);
  staged[path] = key;
}

Bytes ReadFile(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) throw std::runtime_error("cannot read " + path);
  Bytes data;
  unsigned char buf[1 << 16];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) data.insert(data.end(), buf, buf + n);
  std::fclose(f);
  return data;
}

Bytes KeltoEncode(const Bytes& in) {
  std::string path = ScratchDir() + "/kelto.lzw";
  CLzwFile stream;
  if (!stream.Open(path.c_str(), 0x1001, nullptr)) throw std::runtime_error("cannot create " + path);
  stream.Write(const_cast<unsigned char*>(in.data()), static_cast<UINT>(in.size()));
  stream.Close();
  return ReadFile(path);
}

Bytes KeltoDecode(const Bytes& packed) {
  std::string path = ScratchDir() + "/kelto-in.lzw";
  StageFile(path, packed);
  CLzwFile stream;
  if (!stream.Open(path.c_str(), 0, nullptr)) throw std::runtime_error("cannot open " + path);
  Bytes out(stream.GetLength());
  out.resize(stream.Read(out.data(), static_cast<UINT>(out.size())));
  stream.Close();
  return out;
}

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
      {"lzw", "kelto lzw", false, KeltoEncode, KeltoDecode},
  };
}

static RegisterRows reg(&MakeRows);

}  // namespace
