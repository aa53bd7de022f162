// LzssFast.cpp - the fast LZSS encoder: hash chains of 3-byte prefixes, greedy with one step
// of lazy evaluation.
#include <cstring>
#include <vector>

#include "LzssItems.h"
#include "LzssLevels.h"

namespace kelto {

namespace {

using lzss::kLiteralBits;
using lzss::kMaxDistance;
using lzss::kMaxMatch;
using lzss::kMinMatch;
using lzss::kWindowMask;
using lzss_detail::PutLiteral;
using lzss_detail::PutMatch;

constexpr int kHashBits = 14;
constexpr int kChainDepth = 8;  // candidates tried per position
// A match shorter than this is checked against the one a byte on; a longer one is taken.
constexpr std::uint32_t kLazyBelow = 8;
// Positions are stored as their index in the data plus kBias, so that 0 (the empty table)
// lies more than kMaxDistance before every position.
constexpr std::uint32_t kBias = lzss::kWindowSize;
static_assert(kBias > kMaxDistance, "an empty entry is never within reach");

inline std::uint64_t Load64(const BYTE* p) {
  std::uint64_t w;
  std::memcpy(&w, p, 8);
  return w;
}

// Equal leading bytes of a and b, at most nLimit (at most 17).
inline std::uint32_t MatchLength(const BYTE* a, const BYTE* b, std::uint32_t nLimit) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  if (nLimit == kMaxMatch) {
    std::uint64_t x = Load64(a) ^ Load64(b);
    if (x) return static_cast<std::uint32_t>(__builtin_ctzll(x)) >> 3;
    x = Load64(a + 8) ^ Load64(b + 8);
    if (x) return 8 + (static_cast<std::uint32_t>(__builtin_ctzll(x)) >> 3);
    return 16 + (a[16] == b[16]);
  }
#endif
  std::uint32_t n = 0;
  while (n < nLimit && a[n] == b[n]) ++n;
  return n;
}

class ChainFinder {
 public:
  // pData[0, nEnd) are all the bytes; nWindowBase is the window position of pData[0].
  ChainFinder(const BYTE* pData, std::uint32_t nEnd, std::uint32_t nWindowBase)
      : m_pData(pData),
        m_nEnd(nEnd),
        m_nZeroClass((0u - nWindowBase) & kWindowMask),
        m_head(std::size_t{1} << kHashBits, 0),
        m_prev(kWindowMask + 1, 0) {}

  // Adds position i as a future source, unless it sits at window position 0 or has fewer
  // than 3 bytes after it.
  void Insert(std::uint32_t i) {
    if (i + 3 > m_nEnd || (i & kWindowMask) == m_nZeroClass) return;
    std::uint32_t& head = m_head[Hash(m_pData + i)];
    m_prev[i & kWindowMask] = head;
    head = i + kBias;
  }

  // The longest match for position i among the candidates tried (0 when none of at least 2
  // bytes), its distance in *pDistance; then adds i.
  std::uint32_t FindAndInsert(std::uint32_t i, std::uint32_t* pDistance) {
    if (i + 3 > m_nEnd) return 0;
    const BYTE* const pCur = m_pData + i;
    const std::uint32_t nLimit = m_nEnd - i < kMaxMatch ? m_nEnd - i : kMaxMatch;
    std::uint32_t& head = m_head[Hash(pCur)];
    std::uint32_t nCandidate = head;
    if ((i & kWindowMask) != m_nZeroClass) {
      m_prev[i & kWindowMask] = head;
      head = i + kBias;
    }
    const std::uint32_t nCur = i + kBias;
    std::uint32_t nBest = 1;
    // Chain entries run strictly backwards: a slot is rewritten only 4096 positions later,
    // beyond reach by then.
    for (int nDepth = 0; nDepth < kChainDepth; ++nDepth) {
      const std::uint32_t nDistance = nCur - nCandidate;
      if (nDistance > kMaxDistance) break;
      const BYTE* const pFrom = pCur - nDistance;
      if (pFrom[nBest] == pCur[nBest]) {
        const std::uint32_t n = MatchLength(pFrom, pCur, nLimit);
        if (n > nBest) {
          nBest = n;
          *pDistance = nDistance;
          if (n == nLimit) break;
        }
      }
      nCandidate = m_prev[(nCandidate - kBias) & kWindowMask];
    }
    return nBest >= kMinMatch ? nBest : 0;
  }

 private:
  // Of the 3 bytes at p; the 4-byte load reaches one byte further when the data has it.
  std::uint32_t Hash(const BYTE* p) const {
    std::uint32_t v;
    if (__builtin_expect(m_pData + m_nEnd - p >= 4, 1)) {
      std::memcpy(&v, p, 4);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
      v <<= 8;
#else
      v &= 0xFFFFFF00u;
#endif
    } else {
      v = static_cast<std::uint32_t>(p[0]) << 8 | static_cast<std::uint32_t>(p[1]) << 16 |
          static_cast<std::uint32_t>(p[2]) << 24;
    }
    return (v * 0x9E3779B1u) >> (32 - kHashBits);
  }

  const BYTE* m_pData;
  std::uint32_t m_nEnd;
  std::uint32_t m_nZeroClass;  // i & kWindowMask of the positions at window position 0
  std::vector<std::uint32_t> m_head;
  std::vector<std::uint32_t> m_prev;
};

void EncodeFastPiece(const BYTE* pData, std::uint32_t nHistory, std::uint32_t nLength, std::uint64_t nOffset,
                     BitString* pOut) {
  const std::uint32_t nEnd = nHistory + nLength;
  const std::uint32_t nWindowBase = lzss::WindowPositionOf(nOffset - nHistory);
  ChainFinder finder(pData, nEnd, nWindowBase);
  for (std::uint32_t j = nHistory > kMaxDistance ? nHistory - kMaxDistance : 0; j < nHistory; ++j)
    finder.Insert(j);
  pOut->Reserve(std::uint64_t{nLength} * kLiteralBits);

  std::uint32_t i = nHistory;
  std::uint32_t nDistance = 0;
  std::uint32_t nMatch = finder.FindAndInsert(i, &nDistance);
  while (i < nEnd) {
    if (nMatch == 0) {
      PutLiteral(pOut, pData[i]);
      ++i;
      nMatch = finder.FindAndInsert(i, &nDistance);
      continue;
    }
    // A longer match one byte on is worth a literal first.
    std::uint32_t nNextDistance = 0;
    const std::uint32_t nNext = nMatch < kLazyBelow ? finder.FindAndInsert(i + 1, &nNextDistance) : 0;
    if (nNext > nMatch) {
      PutLiteral(pOut, pData[i]);
      ++i;
      nMatch = nNext;
      nDistance = nNextDistance;
      continue;
    }
    PutMatch(pOut, nWindowBase + i - nDistance, nMatch);
    const std::uint32_t nStop = i + nMatch;
    for (std::uint32_t j = nMatch < kLazyBelow ? i + 2 : i + 1; j < nStop; ++j) finder.Insert(j);
    i = nStop;
    nMatch = finder.FindAndInsert(i, &nDistance);
  }
}

}  // namespace

void EncodeLzssFast(const BYTE* pData, std::size_t nHistory, std::size_t nLength, std::uint64_t nOffset,
                    BitString* pOut) {
  lzss_detail::EncodeInPieces(&EncodeFastPiece, pData, nHistory, nLength, nOffset, pOut);
}

}  // namespace kelto
