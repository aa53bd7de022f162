// CodecTargets.h - the bodies of the codec fuzz targets, one per codec class.
#ifndef KELTO_FUZZ_CODECTARGETS_H_
#define KELTO_FUZZ_CODECTARGETS_H_

#include <kelto/KeltoCompress.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <memory>

#include "FuzzSupport.h"

namespace kelto_fuzz {

// Decodes a stream file with pieces chosen by the input's script into exactly sized heap
// buffers. A known magic at the start is kept, so another codec's stream can be tried;
// anything else is given the codec's own magic. bytesPerPayloadByte bounds the output where
// the codec has such a bound (0: none, the run is cut at a fixed total instead).
template <class Stream>
int FuzzRead(const std::uint8_t* data, std::size_t size, kelto::Codec codec,
             std::size_t bytesPerPayloadByte) {
  const Scripted in = SplitScript(data, size);
  Bytes file(in.data, in.data + in.size);
  if (file.size() >= kelto::kStreamMagicSize) {
    bool known = false;
    for (const auto& magic : kelto::kStreamMagic)
      known |= std::memcmp(file.data(), magic, kelto::kStreamMagicSize) == 0;
    if (!known)
      std::memcpy(file.data(), kelto::kStreamMagic[kelto::TypeIndexOf(codec)], kelto::kStreamMagicSize);
  }
  const std::string path = ScratchPath("read.stream");
  WriteFile(path, file.data(), file.size());

  Stream stream;
  if (!stream.Open(path.c_str(), kelto::FlagsOf(kelto::OpenMode::read))) return 0;
  try {
    const std::size_t payload = file.size() > 16 ? file.size() - 16 : 0;
    const std::size_t bound = bytesPerPayloadByte ? bytesPerPayloadByte * payload : (std::size_t{1} << 22);
    std::size_t total = 0;
    bool ended = false;
    for (std::size_t step = 0; step < 100000 && total <= bound; ++step) {
      const std::size_t piece = PieceSize(in.script, step);
      std::unique_ptr<std::uint8_t[]> buf(new std::uint8_t[piece]);
      const UINT got = stream.Read(buf.get(), static_cast<UINT>(piece));
      Check(got <= piece, "Read returned more than asked");
      total += got;
      if (got == 0 && piece > 0) {
        ended = true;
        break;
      }
    }
    if (bytesPerPayloadByte) Check(total <= bound, "more bytes than the payload can encode");
    if (ended && !stream.IsDamaged()) {
      std::uint8_t more[64];
      Check(stream.Read(more, sizeof more) == 0, "Read after the end gave bytes");
    }
    stream.Close();
  } catch (const std::exception&) {
  }
  return 0;
}

// Encodes the input with Write calls split by its script, checks the stream file against a
// single-call encoding and its own header, then decodes it with pieces from the same script.
template <class Stream>
int FuzzRoundTrip(const std::uint8_t* data, std::size_t size, kelto::Codec codec) {
  const Scripted in = SplitScript(data, size);
  const std::string split = ScratchPath("split.stream");
  const std::string whole = ScratchPath("whole.stream");
  {
    Stream out;
    Check(out.Open(split.c_str(), kelto::FlagsOf(kelto::OpenMode::create)), "Open for writing failed");
    std::size_t pos = 0;
    for (std::size_t step = 0; pos < in.size; ++step) {
      // A script of empty calls alone would never end: after a while the rest goes at once.
      std::size_t piece = step < 4096 ? PieceSize(in.script, step) : in.size - pos;
      if (piece > in.size - pos) piece = in.size - pos;
      out.Write(const_cast<std::uint8_t*>(in.data + pos), static_cast<UINT>(piece));
      pos += piece;
    }
    out.Close();
  }
  {
    Stream out;
    Check(out.Open(whole.c_str(), kelto::FlagsOf(kelto::OpenMode::create)), "Open for writing failed");
    out.Write(const_cast<std::uint8_t*>(in.data), static_cast<UINT>(in.size));
    out.Close();
  }
  const Bytes a = ReadFile(split);
  Check(a == ReadFile(whole), "encoding depends on how the data was split");
  Check(a.size() >= 16 && std::memcmp(a.data(), kelto::kStreamMagic[kelto::TypeIndexOf(codec)],
                                      kelto::kStreamMagicSize) == 0,
        "bad magic");
  Check(kelto::LoadLE32(a.data() + 8) == in.size, "wrong uncompressed length");
  Check(kelto::LoadLE32(a.data() + 12) == a.size() - 16, "wrong compressed length");

  Stream back;
  Check(back.Open(split.c_str(), kelto::FlagsOf(kelto::OpenMode::read)), "Open for reading failed");
  Bytes got;
  for (std::size_t step = 0; got.size() <= in.size; ++step) {
    const std::size_t piece = step < 4096 ? PieceSize(in.script, step) : 65536;
    std::unique_ptr<std::uint8_t[]> buf(new std::uint8_t[piece]);
    const UINT n = back.Read(buf.get(), static_cast<UINT>(piece));
    Check(n <= piece, "Read returned more than asked");
    got.insert(got.end(), buf.get(), buf.get() + n);
    if (n == 0 && piece > 0) break;
  }
  Check(!back.IsDamaged(), "a stream just written reads as damaged");
  Check(got.size() == in.size && std::equal(got.begin(), got.end(), in.data), "round trip changed the data");
  back.Close();
  return 0;
}

}  // namespace kelto_fuzz

#endif  // KELTO_FUZZ_CODECTARGETS_H_
