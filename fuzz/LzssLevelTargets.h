// LzssLevelTargets.h - the body of the round-trip fuzz targets of the LZSS encoder levels.
#ifndef KELTO_FUZZ_LZSSLEVELTARGETS_H_
#define KELTO_FUZZ_LZSSLEVELTARGETS_H_

#include <kelto/KeltoCompress.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "FuzzSupport.h"
#include "LzssItemCheck.h"
#include "LzssLevels.h"

namespace kelto_fuzz {

// Checks the items of nLength bytes at input offset nOffset, aborting on a broken rule.
inline void CheckItems(const kelto::BitString& bits, std::uint64_t nOffset, std::uint64_t nLength) {
  const Bytes bytes = bits.Bytes();
  const std::string error = kelto::CheckLzssItems(bytes.data(), bits.Size(), nOffset, nLength, false);
  if (!error.empty()) Fail(error.c_str());
}

// Checks that CLzssFile reads the size bytes of data back from the stream file at path, in one
// Read, undamaged.
inline void CheckStreamReadsBack(const std::string& path, const std::uint8_t* data, std::size_t size) {
  auto stream = std::make_unique<CLzssFile>();
  Check(stream->Open(path.c_str(), kelto::FlagsOf(kelto::OpenMode::read)), "Open for reading failed");
  Check(stream->GetLength() == size, "wrong uncompressed length");
  Bytes got(size + 1);
  const UINT n = stream->Read(got.data(), static_cast<UINT>(got.size()));
  Check(!stream->IsDamaged(), "a stream just written reads as damaged");
  Check(n == size && std::equal(data, data + size, got.begin()), "round trip changed the data");
  stream->Close();
}

// Wraps the items of data as a stream file (header, items, end code) and checks that CLzssFile
// reads data back from it, undamaged.
inline void CheckReadsBack(kelto::BitString bits, const std::uint8_t* data, std::size_t size) {
  bits.Put(0, 13);
  const Bytes payload = bits.Bytes();
  Bytes file(kelto::kStreamHeaderSize + payload.size());
  std::memcpy(file.data(), kelto::kStreamMagic[1], kelto::kStreamMagicSize);
  kelto::StoreLE32(file.data() + 8, static_cast<DWORD>(size));
  kelto::StoreLE32(file.data() + 12, static_cast<DWORD>(payload.size()));
  std::copy(payload.begin(), payload.end(), file.begin() + kelto::kStreamHeaderSize);
  const std::string path = ScratchPath("level.stream");
  WriteFile(path, file.data(), file.size());
  CheckStreamReadsBack(path, data, size);
}

// Write sizes from a seed: empty and 1-byte calls, short ones, and calls of up to 3000 bytes.
class WritePieces {
 public:
  explicit WritePieces(std::uint32_t nSeed) : m_x(nSeed * 2654435761u + 1) {}
  std::size_t Next() {
    m_x = m_x * 1103515245u + 12345u;
    const std::uint32_t r = m_x >> 16;
    switch (r & 3) {
      case 0:
        return 0;
      case 1:
        return 1;
      case 2:
        return (r >> 2) & 63;
      default:
        return (r >> 2) % 3000;
    }
  }

 private:
  std::uint32_t m_x;
};

// The input as written through the stream API, in the Write calls the seed gives, on nThreads
// threads. The segmenter, with segments of nSegment bytes (so that small inputs are cut too),
// must join the same bits as one call over the whole input; the stream written by CLzssFile at
// nStreamLevel must hold the segments' items and the end code, and CLzssFile must read it back.
inline void FuzzThroughStream(const std::uint8_t* data, std::size_t size, kelto::LzssLevel level,
                              int nStreamLevel, unsigned nThreads, std::size_t nSegment,
                              std::uint32_t nSeed) {
  auto writeAll = [&](const std::function<void(const std::uint8_t*, std::size_t)>& write) {
    WritePieces pieces(nSeed);
    for (std::size_t nDone = 0; nDone < size;) {
      const std::size_t n = std::min(pieces.Next(), size - nDone);
      write(data + nDone, n);
      nDone += n;
    }
    write(data + size, 0);
  };
  {
    kelto::BitString joined, whole;
    kelto::LzssSegmenter segmenter(level, nThreads, nSegment);
    const kelto::LzssSegmenter::Sink sink = [&](const kelto::BitString& bits) { joined.Append(bits); };
    writeAll([&](const std::uint8_t* p, std::size_t n) { segmenter.Write(p, n, sink); });
    segmenter.Finish(sink);
    kelto::EncodeLzssSegments(level, data, size, &whole, nSegment);
    Check(joined.Size() == whole.Size() && joined.Bytes() == whole.Bytes(),
          "the segmenter's bits differ from the segments encoded at once");
    CheckItems(joined, 0, size);
  }
  const std::string path = ScratchPath("level-stream.stream");
  {
    auto stream = std::make_unique<CLzssFile>();
    stream->SetEncoder(nStreamLevel, nThreads);
    Check(stream->Open(path.c_str(), kelto::FlagsOf(kelto::OpenMode::create)), "Open for writing failed");
    Bytes copy(data, data + size);
    copy.push_back(0);  // Write takes a non-const pointer, and one past the end for a last empty call
    writeAll([&](const std::uint8_t* p, std::size_t n) {
      stream->Write(copy.data() + (p - data), static_cast<UINT>(n));
    });
    Check(stream->GetLength() == size, "GetLength does not count the bytes written");
    stream->Close();
  }
  const Bytes file = ReadFile(path);
  Check(file.size() >= kelto::kStreamHeaderSize, "no stream header");
  Check(kelto::LoadLE32(file.data() + 8) == size, "wrong uncompressed length");
  Check(kelto::LoadLE32(file.data() + 12) == file.size() - kelto::kStreamHeaderSize,
        "wrong compressed length");
  kelto::BitString items;
  kelto::EncodeLzssSegments(level, data, size, &items);
  items.Put(0, 13);
  const Bytes expected = items.Bytes();
  Check(std::equal(file.begin() + kelto::kStreamHeaderSize, file.end(), expected.begin(), expected.end()),
        "the stream's payload is not the segments' items and the end code");
  const std::string error = kelto::CheckLzssItems(
      file.data() + kelto::kStreamHeaderSize, 8 * (file.size() - kelto::kStreamHeaderSize), 0, size, true);
  if (!error.empty()) Fail(error.c_str());
  CheckStreamReadsBack(path, data, size);
}

// The input whole, then cut in two with the second part primed from the bytes before the cut
// (the last two input bytes choose the cut and how much history), each time: encode, check
// every item, decode through CLzssFile and compare. Then through the stream API (the byte
// before those two chooses the thread count, the segment size and the Write calls).
inline int FuzzLevelRoundTrip(const std::uint8_t* data, std::size_t size, kelto::LzssLevel level,
                              int nStreamLevel) {
  const kelto::LzssEncoder encode = kelto::LzssEncoderOf(level);
  std::size_t nCutChoice = 0, nHistoryChoice = 0, nStreamChoice = 0;
  if (size >= 3) nStreamChoice = data[size - 3];
  if (size >= 2) {
    nCutChoice = data[size - 2];
    nHistoryChoice = data[size - 1];
    size -= 2;
  }
  {
    kelto::BitString bits;
    encode(data, 0, size, 0, &bits);
    CheckItems(bits, 0, size);
    CheckReadsBack(std::move(bits), data, size);
  }
  const std::size_t nCut = size * nCutChoice / 255;
  const std::size_t nReach = std::min<std::size_t>(nCut, 4096);
  // Half the choices give all the history there is, the others any amount of it.
  const std::size_t nHistory = nHistoryChoice < 128 ? nReach : (nHistoryChoice * 131) % (nReach + 1);
  kelto::BitString bits, tail;
  encode(data, 0, nCut, 0, &bits);
  encode(data + nCut - nHistory, nHistory, size - nCut, nCut, &tail);
  CheckItems(tail, nCut, size - nCut);
  bits.Append(tail);
  CheckItems(bits, 0, size);
  CheckReadsBack(std::move(bits), data, size);

  const unsigned nThreads = 1 + static_cast<unsigned>(nStreamChoice & 7);
  // Segments of 256 to about 8400 bytes: one input is cut a few times, each part primed from
  // one or more segments before it.
  const std::size_t nSegment = 256 + (nStreamChoice >> 3) * 263 + nCutChoice;
  FuzzThroughStream(data, size, level, nStreamLevel, nThreads, nSegment,
                    static_cast<std::uint32_t>(nStreamChoice << 8 | nHistoryChoice));
  return 0;
}

}  // namespace kelto_fuzz

#endif  // KELTO_FUZZ_LZSSLEVELTARGETS_H_
