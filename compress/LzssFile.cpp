// LzssFile.cpp - CLzssFile: the LZSS stream over a 4096-byte window.
//
// Items: a literal is flag 1 and the byte (9 bits); a match is flag 0, the 12-bit window
// position its copy starts at and the length minus 2 in 4 bits (17 bits); the end code is
// flag 0 and position 0 (13 bits). Byte k of the data lives at window position (k + 1) mod
// 4096 on both sides. The writer finds matches in a binary tree of window positions ordered
// by the 17 bytes that start at each.
#include <cstring>
#include <new>

#include "KeltoCompress.h"

namespace {

constexpr int kWindowSize = 4096;
constexpr int kWindowMask = kWindowSize - 1;
constexpr int kLookAheadSize = 17;
constexpr int kBreakEven = 1;  // a best match of this length or less goes as a literal
constexpr int kPositionBits = 12;
constexpr int kLengthBits = 4;
constexpr int kRoot = kWindowSize;
constexpr int kUnused = 0;  // no node; as a match position, the end-of-stream code
constexpr int kOverflowSize = 16000;

static_assert(kWindowSize == 1 << kPositionBits, "a position field names every window position");
static_assert(kLookAheadSize == (1 << kLengthBits) + kBreakEven, "the length field spans 2 to 17");
static_assert(sizeof(CLzssFile::m_Window) == kWindowSize, "window size");
static_assert(sizeof(CLzssFile::m_Tree) / sizeof(LzssTreeNode) == kWindowSize + 1, "tree size");

enum EncodeState : std::int32_t { kGathering = 0, kTreeReady = 1, kCoding = 2 };

}  // namespace

CLzssFile::CLzssFile()
    : m_nEncodeState(kGathering),
      m_nCurrentPosition(1),
      m_nLookAheadBytes(0),
      m_nReplaceCount(0),
      m_nMatchLength(0),
      m_nMatchPosition(0),
      m_nInputCount(0),
      m_nFillCount(0),
      m_nInputIndex(0),
      m_nOverflowCount(0),
      m_nOverflowIndex(0),
      m_pOverflow(nullptr),
      m_Window(),
      m_Tree(),
      m_bEndCodeRead(FALSE),
      m_dwDelivered(0) {}

CLzssFile::~CLzssFile() { FreeOverflow(); }

void CLzssFile::FreeOverflow() {
  delete[] m_pOverflow;
  m_pOverflow = nullptr;
}

BOOL CLzssFile::Open(const char* pszPath, UINT nOpenFlags, CFileException* pError) {
  std::memset(m_Window, 0, sizeof m_Window);
  FreeOverflow();
  // Without its overflow buffer the stream cannot read: refused like a failed buffer.
  m_pOverflow = new (std::nothrow) BYTE[kOverflowSize];
  if (m_pOverflow == nullptr) return FALSE;
  m_nOverflowCount = 0;
  m_nOverflowIndex = 0;
  m_nEncodeState = kGathering;
  m_nFillCount = 0;
  m_nInputIndex = 0;
  m_nInputCount = 0;
  m_nType = 1;
  m_nCurrentPosition = 1;
  m_bEndCodeRead = FALSE;
  m_dwDelivered = 0;
  return CCompressedFile::Open(pszPath, nOpenFlags, pError);
}

void CLzssFile::Close() {
  FreeOverflow();
  if (!IsOpenForWriting()) {
    CCompressedFile::Close();
    return;
  }
  // Code what the look-ahead (or, for a short stream, the gathering) still holds.
  m_nInputCount = 0;
  EncodeSymbols(nullptr, 1);
  OutputBit(0);
  OutputBits(kUnused, kPositionBits);
  CCompressedFile::Close();
  PatchLengthPair();
}

void CLzssFile::Write(void* pBuf, UINT nCount) {
  if (!IsOpenForWriting()) return;
  m_nInputCount = static_cast<std::int32_t>(nCount);
  m_nInputIndex = 0;
  EncodeSymbols(static_cast<unsigned char*>(pBuf), 0);
  m_dwLength += nCount;
}

void CLzssFile::InitializeTree() {
  std::memset(m_Tree, 0, sizeof m_Tree);
  m_Tree[kRoot].nLargerChild = 1;
  m_Tree[1].nParent = kRoot;
}

// A step machine: it returns whenever it needs an input byte that has not come and goes on
// from there at the next call, so the items sent do not depend on how the data is split.
void CLzssFile::EncodeSymbols(unsigned char* pData, int bFlush) {
  if (m_nEncodeState == kGathering) {
    // Flushing with input still given takes that input first.
    while (m_nFillCount < kLookAheadSize && m_nInputCount > 0) {
      ++m_nFillCount;
      m_Window[m_nFillCount] = pData[m_nInputIndex++];
      --m_nInputCount;
    }
    if (m_nFillCount < kLookAheadSize && !bFlush) return;
    m_nLookAheadBytes = m_nFillCount;
    InitializeTree();
    m_nMatchPosition = 0;
    m_nMatchLength = 0;
    m_nEncodeState = kTreeReady;
  }
  bool bResume = m_nEncodeState == kCoding;
  m_nEncodeState = kCoding;
  for (;;) {
    if (!bResume) {
      // Send an item.
      if (m_nLookAheadBytes <= 0) return;
      if (m_nMatchLength > m_nLookAheadBytes) m_nMatchLength = m_nLookAheadBytes;
      if (m_nMatchLength <= kBreakEven) {
        OutputBit(1);
        OutputBits(m_Window[m_nCurrentPosition], 8);
        m_nReplaceCount = 1;
      } else {
        OutputBit(0);
        OutputBits(static_cast<DWORD>(m_nMatchPosition), kPositionBits);
        OutputBits(static_cast<DWORD>(m_nMatchLength - (kBreakEven + 1)), kLengthBits);
        m_nReplaceCount = m_nMatchLength;
      }
    }
    // Advance over the positions the item covers.
    while (bResume || m_nReplaceCount != 0) {
      if (!bResume) DeleteString((m_nCurrentPosition + kLookAheadSize) & kWindowMask);
      bResume = false;
      if (m_nInputCount > 0) {
        m_Window[(m_nCurrentPosition + kLookAheadSize) & kWindowMask] = pData[m_nInputIndex++];
        --m_nInputCount;
      } else if (bFlush) {
        --m_nLookAheadBytes;
      } else {
        return;  // resumes here, at the input step
      }
      m_nCurrentPosition = (m_nCurrentPosition + 1) & kWindowMask;
      if (m_nLookAheadBytes != 0) m_nMatchLength = AddString(m_nCurrentPosition, &m_nMatchPosition);
      --m_nReplaceCount;
    }
  }
}

int CLzssFile::AddString(int nNewNode, int* pMatchPosition) {
  if (nNewNode == kUnused) return 0;
  int nTest = m_Tree[kRoot].nLargerChild;
  int nBest = 0;
  for (;;) {
    int i = 0;
    int nDelta = 0;
    for (; i < kLookAheadSize; ++i) {
      nDelta = m_Window[(nNewNode + i) & kWindowMask] - m_Window[(nTest + i) & kWindowMask];
      if (nDelta != 0) break;
    }
    // Equal lengths go to the node met later on the path, the deeper one.
    if (i >= nBest) {
      nBest = i;
      *pMatchPosition = nTest;
      if (i >= kLookAheadSize) {
        ReplaceNode(nTest, nNewNode);
        return i;
      }
    }
    std::int32_t* pChild = nDelta > 0 ? &m_Tree[nTest].nLargerChild : &m_Tree[nTest].nSmallerChild;
    if (*pChild == kUnused) {
      *pChild = nNewNode;
      m_Tree[nNewNode].nParent = nTest;
      m_Tree[nNewNode].nLargerChild = kUnused;
      m_Tree[nNewNode].nSmallerChild = kUnused;
      return nBest;
    }
    nTest = *pChild;
  }
}

void CLzssFile::DeleteString(int nNode) {
  if (m_Tree[nNode].nParent == kUnused) return;
  if (m_Tree[nNode].nLargerChild == kUnused) {
    ContractNode(nNode, m_Tree[nNode].nSmallerChild);
  } else if (m_Tree[nNode].nSmallerChild == kUnused) {
    ContractNode(nNode, m_Tree[nNode].nLargerChild);
  } else {
    int nReplacement = FindNextNode(nNode);
    DeleteString(nReplacement);
    ReplaceNode(nNode, nReplacement);
  }
}

// nNewNode may be 0: then entry 0's parent field is written, as the steps of the tree do.
void CLzssFile::ContractNode(int nOldNode, int nNewNode) {
  int nParent = m_Tree[nOldNode].nParent;
  m_Tree[nNewNode].nParent = nParent;
  if (m_Tree[nParent].nLargerChild == nOldNode)
    m_Tree[nParent].nLargerChild = nNewNode;
  else
    m_Tree[nParent].nSmallerChild = nNewNode;
  m_Tree[nOldNode].nParent = kUnused;
}

void CLzssFile::ReplaceNode(int nOldNode, int nNewNode) {
  int nParent = m_Tree[nOldNode].nParent;
  if (m_Tree[nParent].nSmallerChild == nOldNode)
    m_Tree[nParent].nSmallerChild = nNewNode;
  else
    m_Tree[nParent].nLargerChild = nNewNode;
  m_Tree[nNewNode] = m_Tree[nOldNode];
  m_Tree[m_Tree[nNewNode].nSmallerChild].nParent = nNewNode;
  m_Tree[m_Tree[nNewNode].nLargerChild].nParent = nNewNode;
  m_Tree[nOldNode].nParent = kUnused;
}

int CLzssFile::FindNextNode(int nNode) {
  int nNext = m_Tree[nNode].nSmallerChild;
  while (m_Tree[nNext].nLargerChild != kUnused) nNext = m_Tree[nNext].nLargerChild;
  return nNext;
}

// Stops at the end-of-stream code, and at the end of the data: an item whose bits run past
// the end of the file is not delivered, and the stream reports the damage, as it does for an
// end code met after a count other than the uncompressed length.
UINT CLzssFile::Read(void* pBuf, UINT nCount) {
  if (!IsOpenForReading()) return 0;
  auto* pOut = static_cast<BYTE*>(pBuf);
  UINT nDone = 0;
  while (m_nOverflowCount > 0 && nDone < nCount) {
    pOut[nDone++] = m_pOverflow[m_nOverflowIndex++];
    --m_nOverflowCount;
  }
  m_nInputIndex = static_cast<std::int32_t>(nDone);
  while (nDone < nCount && !m_bEndCodeRead && !m_bDamaged) {
    if (InputBit()) {
      BYTE c = static_cast<BYTE>(InputBits(8));
      if (m_bEndOfData) break;
      pOut[nDone++] = c;
      m_Window[m_nCurrentPosition] = c;
      m_nCurrentPosition = (m_nCurrentPosition + 1) & kWindowMask;
      continue;
    }
    m_nMatchPosition = static_cast<std::int32_t>(InputBits(kPositionBits));
    if (m_bEndOfData) break;
    if (m_nMatchPosition == kUnused) {
      // The writer sends the end code after exactly m_dwLength bytes.
      m_bEndCodeRead = TRUE;
      if (m_dwDelivered + nDone != m_dwLength) m_bDamaged = TRUE;
      break;
    }
    m_nMatchLength = static_cast<std::int32_t>(InputBits(kLengthBits)) + kBreakEven + 1;
    if (m_bEndOfData) break;
    m_nOverflowIndex = 0;
    for (int i = 0; i < m_nMatchLength; ++i) {
      BYTE c = m_Window[(m_nMatchPosition + i) & kWindowMask];
      if (nDone < nCount)
        pOut[nDone++] = c;
      else
        m_pOverflow[m_nOverflowCount++] = c;
      m_Window[m_nCurrentPosition] = c;
      m_nCurrentPosition = (m_nCurrentPosition + 1) & kWindowMask;
    }
  }
  if (m_bEndOfData) m_bDamaged = TRUE;
  m_nInputIndex = static_cast<std::int32_t>(nDone);
  m_dwDelivered += nDone;
  return nDone;
}
