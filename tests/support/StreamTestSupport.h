// StreamTestSupport.h - writing and reading stream files through any stream of the family,
// in Write and Read calls of chosen sizes.
#ifndef KELTO_TESTS_STREAMTESTSUPPORT_H_
#define KELTO_TESTS_STREAMTESTSUPPORT_H_

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <functional>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "kelto/KeltoCompress.h"

namespace kelto_test {

constexpr UINT kModeRead = kelto::FlagsOf(kelto::OpenMode::read);
constexpr UINT kModeAppend = kelto::FlagsOf(kelto::OpenMode::append);
constexpr UINT kModeCreate = kelto::FlagsOf(kelto::OpenMode::create);
// The type indices of the codecs; kNoCodec is the pass-through stream's, and FileType's
// answer for a file of no codec.
constexpr int kHuffmanType = kelto::TypeIndexOf(kelto::Codec::huffman);
constexpr int kLzssType = kelto::TypeIndexOf(kelto::Codec::lzss);
constexpr int kLzwType = kelto::TypeIndexOf(kelto::Codec::lzw);
constexpr int kNoCodec = kelto::TypeIndexOf(kelto::Codec::none);

// One class of the stream family, for tests that go over every kind.
struct StreamKind {
  const char* name;
  int nType;
  const char* magic;  // null for the pass-through stream, which writes no header
  std::unique_ptr<CCompressedFile> (*make)();
};

inline void PrintTo(const StreamKind& kind, std::ostream* os) { *os << kind.name; }

template <class TStream>
std::unique_ptr<CCompressedFile> Make() {
  return std::make_unique<TStream>();
}

inline const StreamKind kStreamKinds[] = {
    {"Huffman", kHuffmanType, "**++HUFF", Make<CHuffmanFile>},
    {"Lzss", kLzssType, "**++LZSS", Make<CLzssFile>},
    {"Lzw", kLzwType, "**++LZW ", Make<CLzwFile>},
    {"Uncompressed", kNoCodec, nullptr, Make<CUncompressedFile>},
};

// The kinds with a codec and a length pair.
inline std::vector<StreamKind> CodecKinds() {
  std::vector<StreamKind> kinds;
  for (const StreamKind& kind : kStreamKinds)
    if (kind.magic) kinds.push_back(kind);
  return kinds;
}

inline std::string KindName(const ::testing::TestParamInfo<StreamKind>& info) { return info.param.name; }

// A misuse (a Write on a stream not open for writing, a Read on one not open for reading):
// refused with CFileException, cause invalidFile and EBADF, never silently ignored.
#define EXPECT_REFUSED(call)                                              \
  do {                                                                    \
    try {                                                                 \
      call;                                                               \
      ADD_FAILURE() << #call " was not refused";                          \
    } catch (const CFileException& refusal) {                             \
      EXPECT_EQ(refusal.m_cause, CFileException::invalidFile) << #call;   \
      EXPECT_EQ(refusal.m_lOsError, EBADF) << #call;                      \
      EXPECT_NE(refusal.GetErrorMessage().find("refused"), std::string::npos) << refusal.what(); \
    }                                                                     \
  } while (0)

// Sizes of successive Write calls.
using Pieces = std::vector<std::size_t>;

// Sizes of Write calls that cover nTotal bytes: 0 one time in nZeroOneIn, else 0 to nMax.
inline Pieces RandomPieces(std::mt19937& rng, std::size_t nTotal, std::size_t nMax, unsigned nZeroOneIn) {
  Pieces pieces;
  for (std::size_t nSum = 0; nSum < nTotal;) {
    std::size_t n = rng() % nZeroOneIn == 0 ? 0 : rng() % (nMax + 1);
    pieces.push_back(n);
    nSum += n;
  }
  return pieces;
}

// Opens path through stream in nMode, writes data in calls of the given sizes and then the
// rest in one call, and closes.
inline void WriteThrough(CCompressedFile& stream, const std::string& path, UINT nMode, const Bytes& data,
                         const Pieces& pieces = {}) {
  EXPECT_TRUE(stream.Open(path.c_str(), nMode, nullptr)) << path;
  Bytes copy = data;  // Write takes a non-const pointer
  std::size_t nDone = 0;
  for (std::size_t n : pieces) {
    n = std::min(n, copy.size() - nDone);
    stream.Write(copy.data() + nDone, static_cast<UINT>(n));
    nDone += n;
  }
  stream.Write(copy.data() + nDone, static_cast<UINT>(copy.size() - nDone));
  stream.Close();
}

// The stream file that stream writes for data in create mode.
inline Bytes WriteStreamFile(CCompressedFile& stream, const std::string& path, const Bytes& data,
                             const Pieces& pieces = {}) {
  WriteThrough(stream, path, kModeCreate, data, pieces);
  return ReadWholeFile(path);
}

template <class TStream>
Bytes WriteStreamFile(const std::string& path, const Bytes& data, const Pieces& pieces = {}) {
  TStream stream;
  return WriteStreamFile(stream, path, data, pieces);
}

constexpr std::size_t kNoLimit = std::size_t{1} << 26;

// Reads an open stream in calls of the sizes nextPiece gives, until a call of a non-zero
// size comes back short or nLimit bytes have arrived. Each Read must return at most its
// count and store nothing past it.
inline Bytes ReadInPieces(CCompressedFile& stream, const std::function<std::size_t()>& nextPiece,
                          std::size_t nLimit = kNoLimit) {
  // Plain pointer work: this loop runs once a byte in the 1-byte reads of the sanitizer build.
  constexpr std::size_t kGuard = 8;
  static const BYTE kGuardBytes[kGuard] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
  Bytes out, buf;
  while (out.size() < nLimit) {
    std::size_t nPiece = nextPiece();
    if (buf.size() < nPiece + kGuard) buf.resize(nPiece + kGuard);
    BYTE* p = buf.data();
    std::memcpy(p + nPiece, kGuardBytes, kGuard);
    UINT nGot = stream.Read(p, static_cast<UINT>(nPiece));
    if (nGot > nPiece || std::memcmp(p + nPiece, kGuardBytes, kGuard) != 0) {
      ADD_FAILURE() << "a Read of " << nPiece << " returned " << nGot << " or stored past its count";
      break;
    }
    out.insert(out.end(), p, p + nGot);
    if (nPiece != 0 && nGot < nPiece) break;
  }
  return out;
}

struct Decoded {
  Bytes data;
  bool damaged;
};

// Opens path through stream for reading and reads it in calls of nPiece bytes.
inline Decoded ReadStreamFile(CCompressedFile& stream, const std::string& path, std::size_t nPiece,
                              std::size_t nLimit = kNoLimit) {
  EXPECT_TRUE(stream.Open(path.c_str(), kModeRead, nullptr)) << path;
  Decoded out;
  out.data = ReadInPieces(
      stream, [nPiece] { return nPiece; }, nLimit);
  out.damaged = stream.IsDamaged() != FALSE;
  stream.Close();
  return out;
}

template <class TStream>
Decoded ReadStreamFile(const std::string& path, std::size_t nPiece, std::size_t nLimit = kNoLimit) {
  TStream stream;
  return ReadStreamFile(stream, path, nPiece, nLimit);
}

}  // namespace kelto_test

#endif  // KELTO_TESTS_STREAMTESTSUPPORT_H_
