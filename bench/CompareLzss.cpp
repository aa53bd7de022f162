// CompareLzss.cpp - rows of group "lzss": CLzssFile against zlib's compress2 at levels 1 and
// 6 and uncompress (zlib -6 is the reference).
//
// The stream is a file: kelto encodes into a scratch stream file and reads its bytes back,
// and decodes by opening a scratch stream file holding those bytes and reading GetLength
// bytes with one Read, as the archive commands do. zlib works in memory.
#include <zlib.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "BenchSupport.h"
#include "kelto/KeltoCompress.h"

using namespace kelto_bench;

namespace {

Bytes ReadScratch(const std::string& path) {
  CFile file;
  if (!file.Open(path.c_str(), CFile::modeRead, nullptr)) throw std::runtime_error("cannot read " + path);
  Bytes out(file.GetLength());
  UINT n = file.Read(out.data(), static_cast<UINT>(out.size()));
  out.resize(n);
  file.Close();
  return out;
}

void WriteScratch(const std::string& path, const Bytes& data) {
  CFile file;
  if (!file.Open(path.c_str(), CFile::modeCreate | CFile::modeWrite, nullptr))
    throw std::runtime_error("cannot write " + path);
  file.Write(data.data(), static_cast<UINT>(data.size()));
  file.Close();
}

Bytes KeltoEncode(const Bytes& in) {
  std::string path = ScratchDir() + "/lzss-encode";
  // The object holds the window and the tree: too large for a comfortable stack frame here.
  auto stream = std::make_unique<CLzssFile>();
  if (!stream->Open(path.c_str(), 0x1001, nullptr)) throw std::runtime_error("cannot create " + path);
  stream->Write(const_cast<std::uint8_t*>(in.data()), static_cast<UINT>(in.size()));
  stream->Close();
  return ReadScratch(path);
}

Bytes KeltoDecode(const Bytes& in) {
  // The stream file is written only when its bytes change, so that the timed runs measure
  // reading and decoding it, not the harness putting it on disk.
  static Bytes written;
  std::string path = ScratchDir() + "/lzss-decode";
  if (written != in) {
    WriteScratch(path, in);
    written = in;
  }
  auto stream = std::make_unique<CLzssFile>();
  if (!stream->Open(path.c_str(), 0, nullptr)) throw std::runtime_error("cannot open " + path);
  Bytes out(stream->GetLength());
  out.resize(stream->Read(out.data(), static_cast<UINT>(out.size())));
  stream->Close();
  return out;
}

// zlib output carries the input length in front, so that uncompress gets an exact buffer.
Bytes ZlibEncode(const Bytes& in, int nLevel) {
  uLongf nOut = compressBound(in.size());
  Bytes out(8 + nOut);
  std::uint64_t nSize = in.size();
  for (int i = 0; i < 8; ++i) out[i] = static_cast<std::uint8_t>(nSize >> (8 * i));
  if (compress2(out.data() + 8, &nOut, in.data(), in.size(), nLevel) != Z_OK)
    throw std::runtime_error("compress2 failed");
  out.resize(8 + nOut);
  return out;
}

Bytes ZlibDecode(const Bytes& in) {
  std::uint64_t nSize = 0;
  for (int i = 0; i < 8; ++i) nSize |= static_cast<std::uint64_t>(in[i]) << (8 * i);
  Bytes out(nSize);
  uLongf nOut = nSize;
  if (uncompress(out.data(), &nOut, in.data() + 8, in.size() - 8) != Z_OK)
    throw std::runtime_error("uncompress failed");
  out.resize(nOut);
  return out;
}

std::vector<CodecRow> MakeRows() {
  return {
      {"lzss", "zlib -6", true, [](const Bytes& in) { return ZlibEncode(in, 6); }, ZlibDecode},
      {"lzss", "zlib -1", false, [](const Bytes& in) { return ZlibEncode(in, 1); }, ZlibDecode},
      {"lzss", "kelto lzss", false, KeltoEncode, KeltoDecode},
  };
}

static RegisterRows reg(&MakeRows);

}  // namespace
