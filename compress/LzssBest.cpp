// LzssBest.cpp - the best LZSS encoder: the longest match at every position from a binary
// tree of the last 4079 positions, then the parse of each block with the fewest bits.
//
// A match costs 17 bits whatever its length and source, and every shorter prefix of a match
// is a match from the same source, so the longest match at each position is all the parse
// needs: cost(i) = min(9 + cost(i + 1), 17 + min over 2 <= n <= longest(i) of cost(i + n)).
#include <vector>

#include "LzssItems.h"
#include "LzssLevels.h"

namespace kelto {

namespace {

using lzss::kLiteralBits;
using lzss::kMatchBits;
using lzss::kMaxDistance;
using lzss::kMaxMatch;
using lzss::kMinMatch;
using lzss::kWindowMask;
using lzss_detail::PutLiteral;
using lzss_detail::PutMatch;

// Positions are stored as their index in the data plus kBias, so that 0 (no node) lies more
// than kMaxDistance before every position.
constexpr std::uint32_t kBias = lzss::kWindowSize;
constexpr std::uint32_t kNone = 0;
static_assert(kBias > kMaxDistance, "no node is never within reach");

// One binary search tree per 2-byte prefix over the positions within reach, ordered by the
// (up to 17) bytes that start at each. Every insertion makes the new position the root and
// splits the old tree below it, so a node is always newer than the nodes below it: a walk
// that meets a node out of reach has met the whole subtree out of reach. A position whose
// bytes equal the new one's over the whole length compared leaves the tree, as the new one
// is the nearer source of the same bytes. Positions at window position 0 are never inserted.
class TreeFinder {
 public:
  TreeFinder(const BYTE* pData, std::uint32_t nEnd, std::uint32_t nWindowBase)
      : m_pData(pData),
        m_nEnd(nEnd),
        m_nZeroClass((0u - nWindowBase) & kWindowMask),
        m_head(std::size_t{1} << 16, kNone),
        m_child(2 * (kWindowMask + 1), kNone) {}

  // The longest match for position i, 0 when none of at least 2 bytes, with its distance in
  // *pDistance; adds i to its tree unless i sits at window position 0.
  std::uint32_t Find(std::uint32_t i, std::uint32_t* pDistance) {
    if (m_nEnd - i < kMinMatch) return 0;
    const std::uint32_t nLimit = m_nEnd - i < kMaxMatch ? m_nEnd - i : kMaxMatch;
    const BYTE* const pCur = m_pData + i;
    std::uint32_t& head = m_head[pCur[0] | static_cast<std::uint32_t>(pCur[1]) << 8];
    return (i & kWindowMask) == m_nZeroClass ? Search(i, nLimit, head, pDistance)
                                             : Insert(i, nLimit, head, pDistance);
  }

 private:
  std::uint32_t Insert(std::uint32_t i, std::uint32_t nLimit, std::uint32_t& head, std::uint32_t* pDistance) {
    const BYTE* const pCur = m_pData + i;
    const std::uint32_t nCur = i + kBias;
    std::uint32_t nNode = head;
    head = nCur;
    // The links still to be filled: below the new root, the place for the next node smaller
    // than it and for the next node larger than it, and how many bytes the nodes already
    // placed on each side share with it.
    std::uint32_t* pSmaller = &m_child[2 * (i & kWindowMask)];
    std::uint32_t* pLarger = pSmaller + 1;
    std::uint32_t nSmallerLength = 0;
    std::uint32_t nLargerLength = 0;
    std::uint32_t nBest = 0;
    for (int nDepth = kLzssBestSearchDepth;; --nDepth) {
      const std::uint32_t nDistance = nCur - nNode;
      if (nDistance > kMaxDistance || nDepth == 0) {
        *pSmaller = *pLarger = kNone;
        break;
      }
      const BYTE* const pNode = pCur - nDistance;
      std::uint32_t n = nSmallerLength < nLargerLength ? nSmallerLength : nLargerLength;
      while (n < nLimit && pNode[n] == pCur[n]) ++n;
      std::uint32_t* const pPair = &m_child[2 * ((nNode - kBias) & kWindowMask)];
      if (n > nBest) {
        nBest = n;
        *pDistance = nDistance;
      }
      if (n == nLimit) {
        // The new root takes the equal node's place and its subtrees.
        *pSmaller = pPair[0];
        *pLarger = pPair[1];
        break;
      }
      if (pNode[n] < pCur[n]) {
        *pSmaller = nNode;
        pSmaller = pPair + 1;
        nNode = *pSmaller;
        nSmallerLength = n;
      } else {
        *pLarger = nNode;
        pLarger = pPair;
        nNode = *pLarger;
        nLargerLength = n;
      }
    }
    return nBest >= kMinMatch ? nBest : 0;
  }

  // The same walk without changing the tree.
  std::uint32_t Search(std::uint32_t i, std::uint32_t nLimit, std::uint32_t nNode,
                       std::uint32_t* pDistance) const {
    const BYTE* const pCur = m_pData + i;
    const std::uint32_t nCur = i + kBias;
    std::uint32_t nSmallerLength = 0;
    std::uint32_t nLargerLength = 0;
    std::uint32_t nBest = 0;
    for (int nDepth = kLzssBestSearchDepth; nDepth > 0; --nDepth) {
      const std::uint32_t nDistance = nCur - nNode;
      if (nDistance > kMaxDistance) break;
      const BYTE* const pNode = pCur - nDistance;
      std::uint32_t n = nSmallerLength < nLargerLength ? nSmallerLength : nLargerLength;
      while (n < nLimit && pNode[n] == pCur[n]) ++n;
      if (n > nBest) {
        nBest = n;
        *pDistance = nDistance;
      }
      if (n == nLimit) break;
      const std::uint32_t* const pPair = &m_child[2 * ((nNode - kBias) & kWindowMask)];
      if (pNode[n] < pCur[n]) {
        nNode = pPair[1];
        nSmallerLength = n;
      } else {
        nNode = pPair[0];
        nLargerLength = n;
      }
    }
    return nBest >= kMinMatch ? nBest : 0;
  }

  const BYTE* m_pData;
  std::uint32_t m_nEnd;
  std::uint32_t m_nZeroClass;          // i & kWindowMask of the positions at window position 0
  std::vector<std::uint32_t> m_head;   // root of each 2-byte prefix's tree
  std::vector<std::uint32_t> m_child;  // smaller and larger child of each node, by i & kWindowMask
};

void EncodeBestPiece(const BYTE* pData, std::uint32_t nHistory, std::uint32_t nLength, std::uint64_t nOffset,
                     BitString* pOut) {
  const std::uint32_t nEnd = nHistory + nLength;
  const std::uint32_t nWindowBase = lzss::WindowPositionOf(nOffset - nHistory);
  TreeFinder finder(pData, nEnd, nWindowBase);
  std::uint32_t nDistance = 0;
  for (std::uint32_t j = nHistory > kMaxDistance ? nHistory - kMaxDistance : 0; j < nHistory; ++j)
    finder.Find(j, &nDistance);

  const std::uint32_t nBlock =
      static_cast<std::uint32_t>(nLength < kLzssBestBlockSize ? nLength : kLzssBestBlockSize);
  // Per position of a block: the longest match (then the length chosen, 1 for a literal) and
  // its distance; the fewest bits from each position to the block's end.
  std::vector<BYTE> length(nBlock);
  std::vector<std::uint16_t> distance(nBlock);
  std::vector<std::uint32_t> cost(nBlock + 1);
  pOut->Reserve(std::uint64_t{nLength} * kLiteralBits);

  for (std::uint32_t nStart = nHistory; nStart < nEnd; nStart += nBlock) {
    const std::uint32_t n = nEnd - nStart < nBlock ? nEnd - nStart : nBlock;
    for (std::uint32_t k = 0; k < n; ++k) {
      std::uint32_t nLongest = finder.Find(nStart + k, &nDistance);
      if (nLongest > n - k) nLongest = n - k;  // no match runs over the block's end
      length[k] = static_cast<BYTE>(nLongest);
      distance[k] = static_cast<std::uint16_t>(nDistance);
    }
    // From the block's end backwards; a tie goes to the longer step, for fewer items.
    cost[n] = 0;
    for (std::uint32_t k = n; k-- > 0;) {
      std::uint32_t nCost = kLiteralBits + cost[k + 1];
      std::uint32_t nStep = 1;
      for (std::uint32_t m = kMinMatch; m <= length[k]; ++m) {
        if (kMatchBits + cost[k + m] <= nCost) {
          nCost = kMatchBits + cost[k + m];
          nStep = m;
        }
      }
      cost[k] = nCost;
      length[k] = static_cast<BYTE>(nStep);
    }
    for (std::uint32_t k = 0; k < n;) {
      if (length[k] == 1) {
        PutLiteral(pOut, pData[nStart + k]);
        ++k;
      } else {
        PutMatch(pOut, nWindowBase + nStart + k - distance[k], length[k]);
        k += length[k];
      }
    }
  }
}

}  // namespace

void EncodeLzssBest(const BYTE* pData, std::size_t nHistory, std::size_t nLength, std::uint64_t nOffset,
                    BitString* pOut) {
  lzss_detail::EncodeInPieces(&EncodeBestPiece, pData, nHistory, nLength, nOffset, pOut);
}

}  // namespace kelto
