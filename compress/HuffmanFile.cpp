// HuffmanFile.cpp - CHuffmanFile: the adaptive Huffman stream of type index 0.
//
// Writer and reader start from the same three-node tree and count every byte in the same
// way, so no code table is stored. A byte value seen for the first time goes out as the
// escape code and its 8 bits and gets its leaf at that moment; the stream ends with the
// end-of-stream code. The node table is kept in weight order (heaviest first), and the
// counts are halved and the tree rebuilt whenever the root's weight reaches 0x8000.
#include <cstring>
#include <utility>

#include "KeltoCompress.h"

namespace {

constexpr int kEndOfStream = 256;
constexpr int kEscape = 257;
constexpr int kSymbolCount = 258;
constexpr int kNodeCount = 2 * kSymbolCount - 1;
constexpr std::uint32_t kRebuildWeight = 0x8000;

static_assert(kNodeCount == 515, "a full tree of 258 leaves has 515 nodes");

constexpr UINT kModeRead = 0x0000;

}  // namespace

CHuffmanFile::CHuffmanFile() = default;

// The base destructor closes a stream still open, without the end code or the patch-up.
CHuffmanFile::~CHuffmanFile() = default;

BOOL CHuffmanFile::Open(const char* pszPath, UINT nOpenFlags, CFileException* pError) {
  m_nType = 0;
  InitializeTree();
  return CCompressedFile::Open(pszPath, nOpenFlags, pError);
}

void CHuffmanFile::Close() {
  if (!m_bOpen) return;
  const bool bWriting = m_nOpenFlags != kModeRead;
  if (bWriting) EncodeSymbol(kEndOfStream);
  CCompressedFile::Close();
  if (bWriting) PatchLengthPair();
}

void CHuffmanFile::Write(void* pBuf, UINT nCount) {
  if (!IsOpenForWriting()) return;
  const auto* pData = static_cast<const BYTE*>(pBuf);
  for (UINT i = 0; i < nCount; ++i) {
    EncodeSymbol(pData[i]);
    UpdateModel(pData[i]);
  }
  m_dwLength += nCount;
}

UINT CHuffmanFile::Read(void* pBuf, UINT nCount) {
  // A damaged stream stays stopped: the model no longer follows the writer's.
  if (nCount == 0 || !IsOpenForReading() || m_bDamaged) return 0;
  auto* pOut = static_cast<BYTE*>(pBuf);
  UINT nDone = 0;
  while (nDone < nCount) {
    int nSymbol = DecodeSymbol();
    if (nSymbol == kEndOfStream) break;
    pOut[nDone++] = static_cast<BYTE>(nSymbol);
    UpdateModel(nSymbol);
  }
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
  int nNode = m_nLeaf[nSymbol];
  const bool bNew = nNode == -1;
  if (bNew) nNode = m_nLeaf[kEscape];
  // The path from the leaf up: an even node is a second child (bit 1). The leaf's bit is
  // the lowest, so one OutputBits sends the root-most bit first.
  DWORD dwCode = 0;
  int nLength = 0;
  for (; nNode != 0; nNode = m_Nodes[nNode].nParent) {
    if ((nNode & 1) == 0) dwCode |= DWORD{1} << nLength;
    ++nLength;
  }
  OutputBits(dwCode, nLength);
  if (bNew) {
    OutputBits(nSymbol, 8);
    AddNewNode(static_cast<int>(nSymbol));
  }
}

int CHuffmanFile::DecodeSymbol() {
  int nNode = 0;
  while (!m_Nodes[nNode].bChildIsLeaf) nNode = m_Nodes[nNode].nChild + InputBit();
  int nSymbol = m_Nodes[nNode].nChild;
  if (nSymbol == kEscape) nSymbol = static_cast<int>(InputBits(8));
  // Bits taken from past the end of the data are no code: the stream was cut.
  if (m_bEndOfData) {
    m_bDamaged = TRUE;
    return kEndOfStream;
  }
  if (m_Nodes[nNode].nChild == kEscape) {
    // An escape may only introduce a byte value without a leaf, and only while the table
    // has room for two more nodes; anything else is not a stream this codec wrote.
    if (m_nNextFreeNode + 2 > kNodeCount || m_nLeaf[nSymbol] != -1) {
      m_bDamaged = TRUE;
      return kEndOfStream;
    }
    AddNewNode(nSymbol);
  }
  return nSymbol;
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
  int nNode = m_nLeaf[nSymbol];
  if (nNode == -1) return;
  while (nNode != -1) {
    const std::uint32_t nWeight = ++m_Nodes[nNode].nWeight;
    if (nNode != 0) {
      // The counted node moves to the lowest index of the run that shared its old weight.
      int nSlot = nNode;
      while (nSlot > 0 && m_Nodes[nSlot - 1].nWeight < nWeight) --nSlot;
      if (nSlot != nNode) {
        SwapNodes(nNode, nSlot);
        nNode = nSlot;
      }
    }
    nNode = m_Nodes[nNode].nParent;
  }
}

void CHuffmanFile::SwapNodes(int i, int j) {
  HuffmanNode& a = m_Nodes[i];
  HuffmanNode& b = m_Nodes[j];
  if (a.bChildIsLeaf) {
    m_nLeaf[a.nChild] = j;
  } else {
    m_Nodes[a.nChild].nParent = j;
    m_Nodes[a.nChild + 1].nParent = j;
  }
  if (b.bChildIsLeaf) {
    m_nLeaf[b.nChild] = i;
  } else {
    m_Nodes[b.nChild].nParent = i;
    m_Nodes[b.nChild + 1].nParent = i;
  }
  // Each slot keeps its own parent: the contents move, the tree's shape stays.
  std::swap(a.nWeight, b.nWeight);
  std::swap(a.bChildIsLeaf, b.bChildIsLeaf);
  std::swap(a.nChild, b.nChild);
}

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
