// LzssLevelTargets.h - the body of the round-trip fuzz targets of the LZSS encoder levels.
#ifndef KELTO_FUZZ_LZSSLEVELTARGETS_H_
#define KELTO_FUZZ_LZSSLEVELTARGETS_H_

#include <kelto/KeltoCompress.h>

#include <algorithm>
#include <cstring>
#include <memory>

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

  auto stream = std::make_unique<CLzssFile>();
  Check(stream->Open(path.c_str(), CFile::modeRead), "Open for reading failed");
  Check(stream->GetLength() == size, "wrong uncompressed length");
  Bytes got(size + 1);
  const UINT n = stream->Read(got.data(), static_cast<UINT>(got.size()));
  Check(!stream->IsDamaged(), "a stream just written reads as damaged");
  Check(n == size && std::equal(data, data + size, got.begin()), "round trip changed the data");
  stream->Close();
}

// The input whole, then cut in two with the second part primed from the bytes before the cut
// (the last two input bytes choose the cut and how much history), each time: encode, check
// every item, decode through CLzssFile and compare.
inline int FuzzLevelRoundTrip(const std::uint8_t* data, std::size_t size, kelto::LzssEncoder encode) {
  std::size_t nCutChoice = 0, nHistoryChoice = 0;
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
  return 0;
}

}  // namespace kelto_fuzz

#endif  // KELTO_FUZZ_LZSSLEVELTARGETS_H_
