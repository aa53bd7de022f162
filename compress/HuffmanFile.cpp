// HuffmanFile.cpp - CHuffmanFile: the adaptive Huffman stream of type index 0.
//
// Writer and reader start from the same three-node tree and count every byte in the same
// way, so no code table is stored. A byte value seen for the first time goes out as the
// escape code and its 8 bits and gets its leaf at that moment; the stream ends with the
// end-of-stream code. The node table is kept in weight order (heaviest first), and the
// counts are halved and the tree rebuilt whenever the root's weight reaches 0x8000.
#include "HuffmanFile.h"

#include <cerrno>
#include <cstring>
#include <exception>
#include <utility>

#include "BitStream.h"
#include "platform/Allocate.h"

namespace {

constexpr int kEndOfStream = 256;
constexpr int kEscape = 257;
constexpr int kSymbolCount = 258;
constexpr int kNodeCount = 2 * kSymbolCount - 1;
constexpr std::uint32_t kRebuildWeight = 0x8000;

static_assert(kNodeCount == 515, "a full tree of 258 leaves has 515 nodes");

// Longest path recorded for a counting climb; deeper leaves (none occur while the root
// weighs at most 0x8000) are counted by following the parents instead.
constexpr int kMaxPath = 64;

// The code of a node: the path from it up to the root, where an even node is a second
// child (bit 1). The node's own bit is the lowest, so the root-most bit goes out first.
inline DWORD PathCode(const HuffmanNode* pNodes, int nNode, int* pLength) {
  DWORD dwCode = 0;
  int nLength = 0;
  for (; nNode != 0; nNode = pNodes[nNode].nParent) {
    dwCode |= static_cast<DWORD>(~nNode & 1) << nLength;
    ++nLength;
  }
  *pLength = nLength;
  return dwCode;
}

// PathCode of a leaf that also counts the leaf and its ancestors on the way up, as the
// model's climb does as long as no node has to move. Counting stops at the first node that
// shares its left neighbour's weight: it must move first, and *pMove receives it for the
// full climb. *pMove is 0 when the whole path, root included, has been counted.
inline DWORD CodeAndCount(HuffmanNode* pNodes, int nNode, int* pLength, int* pMove) {
  DWORD dwCode = 0;
  int nLength = 0;
  int nMove = 0;
  for (; nNode != 0; nNode = pNodes[nNode].nParent) {
    dwCode |= static_cast<DWORD>(~nNode & 1) << nLength;
    ++nLength;
    if (nMove == 0) {
      const std::uint32_t nWeight = pNodes[nNode].nWeight;
      if (pNodes[nNode - 1].nWeight == nWeight)
        nMove = nNode;
      else
        pNodes[nNode].nWeight = nWeight + 1;
    }
  }
  if (nMove == 0) ++pNodes[0].nWeight;
  *pLength = nLength;
  *pMove = nMove;
  return dwCode;
}

// Walks from the root to a leaf and returns the leaf's slot. Codes are far shorter than 32
// bits, so one look at the next 32 bits usually finds it; near the end of the buffer the
// bits are taken one by one. The slots met below the root are stored leaf first, ending at
// pPathEnd; *pLength is their count, or -1 when the path is too long to keep.
//
// With kCount, the walk also counts the nodes it passes (not the root), and *pCounted tells
// whether that stands. It stands when no node on the path shares its left neighbour's
// weight: then the model's climb would move none of them and only add 1 to each, and a
// node's left neighbour is never one of its descendants, whose counts the climb would have
// raised first. Otherwise the counts are taken back and the caller climbs.
template <bool kCount>
inline int FindLeaf(HuffmanNode* pNodes, kelto::BitReader& reader, int* pPathEnd, int* pLength,
                    bool* pCounted) {
  *pCounted = false;
  if (reader.Available(32) >= 32) {
    std::uint32_t dwBits = reader.Peek(32);
    int nNode = 0;
    bool bMove = false;
    for (int nUsed = 1; nUsed <= 32; ++nUsed) {
      nNode = pNodes[nNode].nChild + static_cast<int>(dwBits >> 31);
      dwBits <<= 1;
      pPathEnd[-nUsed] = nNode;
      if (kCount) {
        const std::uint32_t nWeight = pNodes[nNode].nWeight;
        bMove |= pNodes[nNode - 1].nWeight == nWeight;
        pNodes[nNode].nWeight = nWeight + 1;
      }
      if (pNodes[nNode].bChildIsLeaf) {
        reader.Skip(nUsed);
        *pLength = nUsed;
        if (kCount) {
          *pCounted = !bMove;
          if (bMove)
            for (int i = 1; i <= nUsed; ++i) --pNodes[pPathEnd[-i]].nWeight;
        }
        return nNode;
      }
    }
    if (kCount)
      for (int i = 1; i <= 32; ++i) --pNodes[pPathEnd[-i]].nWeight;
  }
  int nNode = 0;
  int nLength = 0;
  while (!pNodes[nNode].bChildIsLeaf) {
    nNode = pNodes[nNode].nChild + static_cast<int>(reader.Get(1));
    ++nLength;
    if (nLength <= kMaxPath) pPathEnd[-nLength] = nNode;
  }
  *pLength = nLength <= kMaxPath ? nLength : -1;
  return nNode;
}

// Exchanges the contents of slots i and j, each slot keeping its own parent: the back
// links (m_nLeaf of a leaf's symbol, nParent of an internal node's children) follow.
inline void SwapSlots(HuffmanNode* pNodes, std::int32_t* pLeaf, int i, int j) {
  HuffmanNode& a = pNodes[i];
  HuffmanNode& b = pNodes[j];
  if (a.bChildIsLeaf) {
    pLeaf[a.nChild] = j;
  } else {
    pNodes[a.nChild].nParent = j;
    pNodes[a.nChild + 1].nParent = j;
  }
  if (b.bChildIsLeaf) {
    pLeaf[b.nChild] = i;
  } else {
    pNodes[b.nChild].nParent = i;
    pNodes[b.nChild + 1].nParent = i;
  }
  std::swap(a.nWeight, b.nWeight);
  std::swap(a.bChildIsLeaf, b.bChildIsLeaf);
  std::swap(a.nChild, b.nChild);
}

// The lowest slot of the run of nodes of weight nWeight that ends at nLast. The weights do
// not increase along the table and the root weighs more than any other node. Runs are
// mostly short, so the search steps back 1, 2, 4, ... slots until it leaves the run, then
// halves the last step without branches on the weights.
inline int FirstOfRun(const HuffmanNode* pNodes, int nLast, std::uint32_t nWeight) {
  int nHigh = nLast;  // a slot of the run
  int nProbe = nHigh - 1;
  for (int nStep = 2; nProbe >= 1 && pNodes[nProbe].nWeight == nWeight; nStep <<= 1) {
    nHigh = nProbe;
    nProbe = nHigh - nStep;
  }
  // nProbe lies before the run (or before slot 1), so the run starts in [nLow, nHigh].
  const int nLow = nProbe < 1 ? 1 : nProbe + 1;
  int nBase = nLow;
  for (int n = nHigh - nLow + 1; n > 1;) {
    const int nHalf = n >> 1;
    nBase = pNodes[nBase + nHalf].nWeight > nWeight ? nBase + nHalf : nBase;
    n -= nHalf;
  }
  return nBase + (pNodes[nBase].nWeight > nWeight ? 1 : 0);
}

// Counts a node and its ancestors, from nNode up to the root. The table is in weight order
// before each increment, so the lowest slot of the run that shares the node's weight is the
// one a backward scan would reach: the counted node moves there (the run's position nearest
// the root) and the climb goes on from it. A node whose left neighbour weighs more is
// already first of its run and stays.
inline void CountFrom(HuffmanNode* pNodes, std::int32_t* pLeaf, int nNode) {
  while (nNode != 0) {
    const std::uint32_t nWeight = pNodes[nNode].nWeight;
    if (pNodes[nNode - 1].nWeight == nWeight) {
      const int nSlot = FirstOfRun(pNodes, nNode - 1, nWeight);
      SwapSlots(pNodes, pLeaf, nNode, nSlot);
      nNode = nSlot;
    }
    pNodes[nNode].nWeight = nWeight + 1;
    nNode = pNodes[nNode].nParent;
  }
  ++pNodes[0].nWeight;
}

// The same climb along a path the coder has just walked (leaf first, root excluded): as long
// as no node moves, the next node up is already known and need not be fetched.
inline void CountAlong(HuffmanNode* pNodes, std::int32_t* pLeaf, const int* pPath, int nLength) {
  for (int i = 0; i < nLength; ++i) {
    const int nNode = pPath[i];
    const std::uint32_t nWeight = pNodes[nNode].nWeight;
    if (pNodes[nNode - 1].nWeight == nWeight) {
      CountFrom(pNodes, pLeaf, nNode);
      return;
    }
    pNodes[nNode].nWeight = nWeight + 1;
  }
  ++pNodes[0].nWeight;
}

}  // namespace

struct CHuffmanFile::Impl {
  BOOL bEndCodeRead = FALSE;  // Read met the end code: later calls return 0
  DWORD dwDelivered = 0;      // bytes Read delivered since Open; at the end code m_dwLength
  // What a Write of the stream being written threw: it lost bits, and every later Write and
  // its Close throw that again.
  std::exception_ptr lost;

  // The checks after a code has been read (nEscaped: the 8 bits after an escape): damage
  // or the end code give 256; an escape gets its leaf. Out of line: it runs only for the
  // escape and the end code, and the decoding loop stays as tight without it.
  [[gnu::noinline]] static int TakeSymbol(CHuffmanFile& file, int nSymbol, int nEscaped) {
    // Bits taken from past the end of the data are no code: the stream was cut.
    if (file.m_bEndOfData) {
      file.m_bDamaged = TRUE;
      return kEndOfStream;
    }
    if (nSymbol != kEscape) return nSymbol;
    // An escape may only introduce a byte value without a leaf, and only while the table
    // has room for two more nodes; anything else is not a stream this codec wrote.
    if (file.m_nNextFreeNode + 2 > kNodeCount || file.m_nLeaf[nEscaped] != -1) {
      file.m_bDamaged = TRUE;
      return kEndOfStream;
    }
    file.AddNewNode(nEscaped);
    return nEscaped;
  }
};

CHuffmanFile::CHuffmanFile() : m_pImpl(kelto::AllocateObject<Impl>()) {}

// The base destructor closes a stream still open, without the end code or the patch-up.
CHuffmanFile::~CHuffmanFile() = default;

BOOL CHuffmanFile::Open(const char* pszPath, UINT nOpenFlags, CFileException* pError) {
  if (m_bOpen) return RefuseOpen(pError, pszPath, EBUSY);
  if (!m_pImpl) return RefuseOpen(pError, pszPath, ENOMEM);
  m_nType = kelto::TypeIndexOf(kelto::Codec::huffman);
  m_pImpl->bEndCodeRead = FALSE;
  m_pImpl->dwDelivered = 0;
  m_pImpl->lost = nullptr;
  InitializeTree();
  return CCompressedFile::Open(pszPath, nOpenFlags, pError);
}

void CHuffmanFile::Close() {
  if (!IsOpenForWriting()) {
    CCompressedFile::Close();
    return;
  }
  try {
    if (m_pImpl->lost) std::rethrow_exception(m_pImpl->lost);
    EncodeSymbol(kEndOfStream);
  } catch (...) {
    m_pImpl->lost = nullptr;
    CloseLostStream();
    throw;
  }
  CloseWithLengthPair();
}

void CHuffmanFile::Write(void* pBuf, UINT nCount) {
  RefuseUnlessWriting();
  if (!IsOpenForWriting() || pBuf == nullptr) return;
  if (m_pImpl->lost) std::rethrow_exception(m_pImpl->lost);
  const auto* pData = static_cast<const BYTE*>(pBuf);
  try {
    kelto::BitWriter writer(*this);
    for (UINT i = 0; i < nCount; ++i) {
      const int nByte = pData[i];
      int nLength = 0;
      if (m_nLeaf[nByte] != -1 && m_Nodes[0].nWeight != kRebuildWeight) {
        // The usual case: the code and the count in one walk up the tree.
        int nMove;
        const DWORD dwCode = CodeAndCount(m_Nodes, m_nLeaf[nByte], &nLength, &nMove);
        writer.Put(dwCode, nLength);
        if (nMove != 0) CountFrom(m_Nodes, m_nLeaf, nMove);
        continue;
      }
      const bool bNew = m_nLeaf[nByte] == -1;
      const DWORD dwCode = PathCode(m_Nodes, m_nLeaf[bNew ? kEscape : nByte], &nLength);
      writer.Put(dwCode, nLength);
      if (bNew) {
        writer.Put(static_cast<DWORD>(nByte), 8);
        AddNewNode(nByte);
      }
      if (m_Nodes[0].nWeight == kRebuildWeight) RebuildTree();
      CountFrom(m_Nodes, m_nLeaf, m_nLeaf[nByte]);
    }
  } catch (...) {
    m_pImpl->lost = std::current_exception();
    throw;
  }
  m_dwLength += nCount;
}

UINT CHuffmanFile::Read(void* pBuf, UINT nCount) {
  RefuseUnlessReading();
  // A damaged stream stays stopped: the model no longer follows the writer's. After the end
  // code the bits that follow are padding or another record, not data of this stream.
  if (nCount == 0 || !IsOpenForReading() || pBuf == nullptr) return 0;
  // A record selected after earlier Reads is decoded with the tree Open gives.
  if (IsAtRecordStart() && (m_pImpl->dwDelivered != 0 || m_pImpl->bEndCodeRead)) {
    InitializeTree();
    m_pImpl->bEndCodeRead = FALSE;
    m_pImpl->dwDelivered = 0;
  }
  if (m_bDamaged || m_pImpl->bEndCodeRead) return 0;
  auto* pOut = static_cast<BYTE*>(pBuf);
  UINT nDone = 0;
  kelto::BitReader reader(*this);
  int path[kMaxPath];
  int* const pPathEnd = path + kMaxPath;
  while (nDone < nCount) {
    // A root at the rebuild weight means a rebuild before this byte is counted.
    const bool bRebuild = m_Nodes[0].nWeight == kRebuildWeight;
    int nLength;
    bool bCounted;
    const int nLeaf = bRebuild ? FindLeaf<false>(m_Nodes, reader, pPathEnd, &nLength, &bCounted)
                               : FindLeaf<true>(m_Nodes, reader, pPathEnd, &nLength, &bCounted);
    int nSymbol = m_Nodes[nLeaf].nChild;
    if (nSymbol >= kEndOfStream || m_bEndOfData) {
      // The end code and the escape are never counted, nor is a code cut short.
      if (bCounted)
        for (int i = 1; i <= nLength; ++i) --m_Nodes[pPathEnd[-i]].nWeight;
      bCounted = false;
      nSymbol = Impl::TakeSymbol(*this, nSymbol, nSymbol == kEscape ? static_cast<int>(reader.Get(8)) : 0);
      if (nSymbol == kEndOfStream) {
        // The writer sends the end code after exactly m_dwLength bytes, and ends the record
        // with it.
        reader.Sync();
        if (!m_bDamaged && (m_pImpl->dwDelivered + nDone != m_dwLength || !EndCodeEndsRecord()))
          m_bDamaged = TRUE;
        m_pImpl->bEndCodeRead = !m_bDamaged;
        break;
      }
      nLength = -1;  // the new leaf is counted, not the escape's
    }
    pOut[nDone++] = static_cast<BYTE>(nSymbol);
    if (bCounted) {
      ++m_Nodes[0].nWeight;
      continue;
    }
    if (bRebuild) {
      RebuildTree();
      nLength = -1;
    }
    if (nLength >= 0)
      CountAlong(m_Nodes, m_nLeaf, pPathEnd - nLength, nLength);
    else
      CountFrom(m_Nodes, m_nLeaf, m_nLeaf[nSymbol]);
  }
  m_pImpl->dwDelivered += nDone;
  return nDone;
}

void CHuffmanFile::InitializeTree() {
  std::memset(m_nLeaf, 0, sizeof m_nLeaf);
  std::memset(m_Nodes, 0, sizeof m_Nodes);
  m_nNextFreeNode = 0;

  m_Nodes[0] = {2, -1, FALSE, 1};
  m_Nodes[1] = {1, 0, TRUE, kEndOfStream};
  m_Nodes[2] = {1, 0, TRUE, kEscape};
  for (int i = 0; i < 256; ++i) m_nLeaf[i] = -1;
  m_nLeaf[kEndOfStream] = 1;
  m_nLeaf[kEscape] = 2;
  m_nNextFreeNode = 3;
}

void CHuffmanFile::EncodeSymbol(unsigned int nSymbol) {
  const bool bNew = m_nLeaf[nSymbol] == -1;
  int nLength = 0;
  DWORD dwCode = PathCode(m_Nodes, bNew ? m_nLeaf[kEscape] : m_nLeaf[nSymbol], &nLength);
  OutputBits(dwCode, nLength);
  if (bNew) {
    OutputBits(nSymbol, 8);
    AddNewNode(static_cast<int>(nSymbol));
  }
}

int CHuffmanFile::DecodeSymbol() {
  kelto::BitReader reader(*this);
  int path[kMaxPath];
  int nLength;
  bool bCounted;
  int nSymbol = m_Nodes[FindLeaf<false>(m_Nodes, reader, path + kMaxPath, &nLength, &bCounted)].nChild;
  return Impl::TakeSymbol(*this, nSymbol, nSymbol == kEscape ? static_cast<int>(reader.Get(8)) : 0);
}

void CHuffmanFile::AddNewNode(int nSymbol) {
  const int nLightest = m_nNextFreeNode - 1;
  const int nCopy = nLightest + 1;
  const int nNew = nLightest + 2;
  m_nNextFreeNode += 2;

  // The lightest leaf moves down one slot and its old slot becomes their parent.
  m_Nodes[nCopy] = m_Nodes[nLightest];
  m_Nodes[nCopy].nParent = nLightest;
  m_nLeaf[m_Nodes[nCopy].nChild] = nCopy;
  m_Nodes[nLightest].bChildIsLeaf = FALSE;
  m_Nodes[nLightest].nChild = nCopy;

  // The new leaf weighs 0 until the UpdateModel that follows counts it.
  m_Nodes[nNew] = {0, nLightest, TRUE, nSymbol};
  m_nLeaf[nSymbol] = nNew;
}

void CHuffmanFile::UpdateModel(int nSymbol) {
  if (m_Nodes[0].nWeight == kRebuildWeight) RebuildTree();
  if (m_nLeaf[nSymbol] != -1) CountFrom(m_Nodes, m_nLeaf, m_nLeaf[nSymbol]);
}

void CHuffmanFile::SwapNodes(int i, int j) { SwapSlots(m_Nodes, m_nLeaf, i, j); }

void CHuffmanFile::RebuildTree() {
  // The leaves, in table order, gather at the end with their counts halved (rounded up,
  // so none falls to 0).
  int j = m_nNextFreeNode - 1;
  for (int i = m_nNextFreeNode - 1; i >= 0; --i) {
    if (m_Nodes[i].bChildIsLeaf) {
      m_Nodes[j] = m_Nodes[i];
      m_Nodes[j].nWeight = (m_Nodes[j].nWeight + 1) / 2;
      --j;
    }
  }

  // Internal nodes from the bottom up: each pairs the next two slots and lands ahead of
  // every node of no greater weight. Its children lie above the insertion point and stay.
  for (int i = m_nNextFreeNode - 2; j >= 0; i -= 2, --j) {
    const std::uint32_t nWeight = m_Nodes[i].nWeight + m_Nodes[i + 1].nWeight;
    m_Nodes[j].nWeight = nWeight;
    m_Nodes[j].bChildIsLeaf = FALSE;
    int k = j + 1;
    while (nWeight < m_Nodes[k].nWeight) ++k;
    --k;
    std::memmove(&m_Nodes[j], &m_Nodes[j + 1], static_cast<std::size_t>(k - j) * sizeof(HuffmanNode));
    m_Nodes[k].nWeight = nWeight;
    m_Nodes[k].bChildIsLeaf = FALSE;
    m_Nodes[k].nChild = i;
  }

  for (int i = m_nNextFreeNode - 1; i >= 0; --i) {
    if (m_Nodes[i].bChildIsLeaf) {
      m_nLeaf[m_Nodes[i].nChild] = i;
    } else {
      m_Nodes[m_Nodes[i].nChild].nParent = i;
      m_Nodes[m_Nodes[i].nChild + 1].nParent = i;
    }
  }
  m_Nodes[0].nParent = -1;
}
