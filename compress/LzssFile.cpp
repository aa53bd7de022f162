// LzssFile.cpp - CLzssFile: the LZSS stream over a 4096-byte window.
//
// The items are those of LzssItems.h. The writer finds matches in a binary tree of window
// positions ordered by the 17 bytes that start at each.
#include "LzssFile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <thread>

#include "BitStream.h"
#include "LzssItems.h"
#include "LzssLevels.h"
#include "platform/Allocate.h"
#include "platform/Endian.h"

namespace {

using kelto::lzss::kLengthBits;
using kelto::lzss::kLiteralBits;
using kelto::lzss::kLiteralFlag;
using kelto::lzss::kMatchBits;
using kelto::lzss::kPositionBits;
using kelto::lzss::kWindowMask;
using kelto::lzss::kWindowSize;

// The bytes the tree orders each position by: the longest match.
constexpr int kLookAheadSize = kelto::lzss::kMaxMatch;
constexpr int kBreakEven = kelto::lzss::kMinMatch - 1;  // a best match this long or shorter goes as a literal
constexpr int kRoot = kWindowSize;
constexpr int kUnused = 0;  // no node; as a match position, the end-of-stream code
static_assert(kUnused == kelto::lzss::kEndCodePosition && 1 + kPositionBits == kelto::lzss::kEndCodeBits,
              "the end code: flag 0 and window position 0");
constexpr int kOverflowSize = 16000;
constexpr UINT kLargestPiece = 1u << 30;  // of one Write, for the encoder's input count

static_assert(kWindowSize == 1 << kPositionBits, "a position field names every window position");
static_assert(kLookAheadSize == (1 << kLengthBits) + kBreakEven, "the length field spans 2 to 17");
static_assert(sizeof(CLzssFile::m_Window) == kWindowSize, "window size");
static_assert(sizeof(CLzssFile::m_Tree) / sizeof(LzssTreeNode) == kWindowSize + 1, "tree size");

enum EncodeState : std::int32_t { kGathering = 0, kTreeReady = 1, kCoding = 2 };

void FreeOverflow(CLzssFile& file) {
  delete[] file.m_pOverflow;
  file.m_pOverflow = nullptr;
}

// A segment's bits after those already in the stream, at whatever bit offset it stands.
void AppendBits(CLzssFile& file, const kelto::BitString& bits) {
  kelto::BitWriter writer(file);
  writer.PutBytes(bits.Data(), bits.WholeBytes());
  int nTail;
  const std::uint32_t dwTail = bits.Tail(&nTail);
  if (nTail > 0) writer.Put(dwTail, nTail);
}

}  // namespace

struct CLzssFile::Impl {
  // The reader met the end-of-stream code: further Reads deliver nothing.
  BOOL bEndCodeRead = FALSE;
  // Bytes the reader delivered since Open; at the end code it must equal m_dwLength.
  DWORD dwDelivered = 0;
  // The child fields of m_Tree again, packed for the encoder's walk (smaller child in the
  // low 16 bits, larger in the high): small enough to stay in the first-level cache with
  // the window. The tree operations keep both copies equal.
  std::uint32_t nLinks[kWindowSize + 1] = {};

  // The encoder SetEncoder chose for the next stream written.
  int nLevel = levelClassic;
  unsigned nThreads = 1;
  // From Open to Close of a stream written at levelFast or levelBest: its encoder.
  std::unique_ptr<kelto::LzssSegmenter> pSegmenter;
  // What a Write of the stream being written threw: it lost bits, and every later Write and
  // its Close throw that again instead of coding on from a state the failure left half done.
  std::exception_ptr lost;
};

CLzssFile::CLzssFile()
    : m_nEncodeState(kGathering),
      m_nCurrentPosition(kelto::lzss::kFirstPosition),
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
      m_pImpl(kelto::AllocateObject<Impl>()) {}

CLzssFile::~CLzssFile() { FreeOverflow(*this); }

BOOL CLzssFile::Open(const char* pszPath, UINT nOpenFlags, CFileException* pError) {
  if (m_bOpen) return RefuseOpen(pError, pszPath, EBUSY);
  std::memset(m_Window, 0, sizeof m_Window);
  FreeOverflow(*this);
  // Without its overflow buffer or its own state the stream cannot read: refused like a
  // failed buffer.
  if (!m_pImpl) return RefuseOpen(pError, pszPath, ENOMEM);
  m_pOverflow = kelto::AllocateBytes(kOverflowSize);
  if (m_pOverflow == nullptr) return RefuseOpen(pError, pszPath, ENOMEM);
  m_nOverflowCount = 0;
  m_nOverflowIndex = 0;
  m_nEncodeState = kGathering;
  m_nFillCount = 0;
  m_nInputIndex = 0;
  m_nInputCount = 0;
  m_nType = kelto::TypeIndexOf(kelto::Codec::lzss);
  m_nCurrentPosition = kelto::lzss::kFirstPosition;
  m_pImpl->bEndCodeRead = FALSE;
  m_pImpl->dwDelivered = 0;
  m_pImpl->pSegmenter.reset();
  m_pImpl->lost = nullptr;
  if (nOpenFlags != kelto::FlagsOf(kelto::OpenMode::read) && m_pImpl->nLevel != levelClassic) {
    const auto level = m_pImpl->nLevel == levelBest ? kelto::LzssLevel::kBest : kelto::LzssLevel::kFast;
    m_pImpl->pSegmenter.reset(kelto::AllocateObject<kelto::LzssSegmenter>(level, m_pImpl->nThreads));
    if (!m_pImpl->pSegmenter) return RefuseOpen(pError, pszPath, ENOMEM);
  }
  const BOOL bOpened = CCompressedFile::Open(pszPath, nOpenFlags, pError);
  if (!bOpened) m_pImpl->pSegmenter.reset();
  return bOpened;
}

void CLzssFile::SetEncoder(int nLevel, unsigned nThreads) {
  if (!m_pImpl) return;
  m_pImpl->nLevel = nLevel == levelFast || nLevel == levelBest ? nLevel : levelClassic;
  m_pImpl->nThreads = nThreads ? nThreads : std::max(1u, std::thread::hardware_concurrency());
}

void CLzssFile::Close() {
  FreeOverflow(*this);
  if (!IsOpenForWriting()) {
    CCompressedFile::Close();
    return;
  }
  // The segmenter goes (its threads joined) whatever happens; after lost bits the file is
  // closed as it stands and the error told again.
  std::unique_ptr<kelto::LzssSegmenter> pSegmenter = std::move(m_pImpl->pSegmenter);
  try {
    if (m_pImpl->lost) std::rethrow_exception(m_pImpl->lost);
    if (pSegmenter) {
      pSegmenter->Finish([this](const kelto::BitString& bits) { AppendBits(*this, bits); });
    } else {
      // Code what the look-ahead (or, for a short stream, the gathering) still holds.
      m_nInputCount = 0;
      EncodeSymbols(nullptr, 1);
    }
    OutputBit(0);
    OutputBits(kUnused, kPositionBits);
  } catch (...) {
    pSegmenter.reset();
    m_pImpl->lost = nullptr;
    CloseLostStream();
    throw;
  }
  pSegmenter.reset();
  CloseWithLengthPair();
}

void CLzssFile::Write(void* pBuf, UINT nCount) {
  RefuseUnlessWriting();
  if (!IsOpenForWriting() || pBuf == nullptr) return;
  if (m_pImpl->lost) std::rethrow_exception(m_pImpl->lost);
  try {
    if (m_pImpl->pSegmenter) {
      m_pImpl->pSegmenter->Write(static_cast<const BYTE*>(pBuf), nCount,
                                 [this](const kelto::BitString& bits) { AppendBits(*this, bits); });
    } else {
      // The input count is a signed 32-bit field: a larger call goes in pieces, which sends
      // the same items.
      auto* pData = static_cast<unsigned char*>(pBuf);
      UINT nLeft = nCount;
      do {
        UINT nPiece = nLeft < kLargestPiece ? nLeft : kLargestPiece;
        m_nInputCount = static_cast<std::int32_t>(nPiece);
        m_nInputIndex = 0;
        EncodeSymbols(pData, 0);
        pData += nPiece;
        nLeft -= nPiece;
      } while (nLeft > 0);
    }
  } catch (...) {
    m_pImpl->lost = std::current_exception();
    throw;
  }
  m_dwLength += nCount;
}

void CLzssFile::InitializeTree() {
  std::memset(m_Tree, 0, sizeof m_Tree);
  std::uint32_t* const pLinks = m_pImpl->nLinks;
  std::memset(pLinks, 0, sizeof m_pImpl->nLinks);
  m_Tree[kRoot].nLargerChild = 1;
  pLinks[kRoot] = 1u << 16;
  m_Tree[1].nParent = kRoot;
}

namespace {

// The tree steps over the window, the tree and its packed child links, as inline functions
// so that the encoder's loop has no call per byte. Entry 0 is written wherever the steps
// name it (a child field of 0 names it).
class TreeRef {
 public:
  TreeRef(LzssTreeNode* pTree, std::uint32_t* pLinks) : m_pTree(pTree), m_pLinks(pLinks) {}

  int Smaller(int n) const { return static_cast<int>(m_pLinks[n] & 0xFFFF); }
  int Larger(int n) const { return static_cast<int>(m_pLinks[n] >> 16); }
  // The larger child when bLarger, else the smaller.
  int Child(int n, bool bLarger) const { return static_cast<int>((m_pLinks[n] >> (16 * bLarger)) & 0xFFFF); }
  int Parent(int n) const { return m_pTree[n].nParent; }
  std::uint32_t Links(int n) const { return m_pLinks[n]; }

  void SetSmaller(int n, int nChild) {
    m_pTree[n].nSmallerChild = nChild;
    m_pLinks[n] = (m_pLinks[n] & 0xFFFF0000u) | static_cast<std::uint32_t>(nChild);
  }
  void SetLarger(int n, int nChild) {
    m_pTree[n].nLargerChild = nChild;
    m_pLinks[n] = (m_pLinks[n] & 0xFFFFu) | static_cast<std::uint32_t>(nChild) << 16;
  }
  void SetParent(int n, int nParent) { m_pTree[n].nParent = nParent; }

  void Contract(int nOldNode, int nNewNode) {
    int nParent = Parent(nOldNode);
    SetParent(nNewNode, nParent);
    if (Larger(nParent) == nOldNode)
      SetLarger(nParent, nNewNode);
    else
      SetSmaller(nParent, nNewNode);
    SetParent(nOldNode, kUnused);
  }

  void Replace(int nOldNode, int nNewNode) {
    int nParent = Parent(nOldNode);
    if (Smaller(nParent) == nOldNode)
      SetSmaller(nParent, nNewNode);
    else
      SetLarger(nParent, nNewNode);
    m_pTree[nNewNode] = m_pTree[nOldNode];
    m_pLinks[nNewNode] = m_pLinks[nOldNode];
    SetParent(Smaller(nNewNode), nNewNode);
    SetParent(Larger(nNewNode), nNewNode);
    SetParent(nOldNode, kUnused);
  }

  int FindNext(int nNode) const {
    int nNext = Smaller(nNode);
    while (Larger(nNext) != kUnused) nNext = Larger(nNext);
    return nNext;
  }

  void Delete(int nNode) {
    if (Parent(nNode) == kUnused) return;
    if (Larger(nNode) == kUnused) {
      Contract(nNode, Smaller(nNode));
    } else if (Smaller(nNode) == kUnused) {
      Contract(nNode, Larger(nNode));
    } else {
      // The replacement has no larger child: its own removal is a contraction.
      int nReplacement = FindNext(nNode);
      if (Parent(nReplacement) != kUnused) Contract(nReplacement, Smaller(nReplacement));
      Replace(nNode, nReplacement);
    }
  }

  // Leaf insertion of nNewNode below nParent.
  void Attach(int nParent, bool bLarger, int nNewNode) {
    if (bLarger)
      SetLarger(nParent, nNewNode);
    else
      SetSmaller(nParent, nNewNode);
    m_pTree[nNewNode] = {nParent, kUnused, kUnused};
    m_pLinks[nNewNode] = 0;
  }

 private:
  LzssTreeNode* m_pTree;
  std::uint32_t* m_pLinks;
};

// The 17 bytes of a window position as two big-endian words and a byte, so that comparing
// two strings as unsigned numbers orders them as their first differing byte does.
struct WindowString {
  std::uint64_t nHigh;
  std::uint64_t nLow;
  unsigned nLast;
};

// The string of any position; the positions whose string wraps round take the slow road.
inline WindowString StringAt(const BYTE* pWindow, int nPosition) {
  constexpr int kLastDirect = kWindowSize - kLookAheadSize;
  if (__builtin_expect(nPosition <= kLastDirect, 1))
    return {kelto::LoadBE64(pWindow + nPosition), kelto::LoadBE64(pWindow + nPosition + 8),
            pWindow[nPosition + 16]};
  WindowString s{0, 0, 0};
  for (int i = 0; i < 8; ++i) s.nHigh = (s.nHigh << 8) | pWindow[(nPosition + i) & kWindowMask];
  for (int i = 8; i < 16; ++i) s.nLow = (s.nLow << 8) | pWindow[(nPosition + i) & kWindowMask];
  s.nLast = pWindow[(nPosition + 16) & kWindowMask];
  return s;
}

// Whether the first 16 bytes of a string are above those of another.
inline bool Above16(const WindowString& a, const WindowString& b) {
  return a.nHigh != b.nHigh ? a.nHigh > b.nHigh : a.nLow > b.nLow;
}

// Inlined into the encoder's loop, where the match fields stay in registers.
[[gnu::always_inline]] inline int AddTree(TreeRef tree, const BYTE* pWindow, int nNewNode,
                                          int* pMatchPosition) {
  if (nNewNode == kUnused) return 0;
  const WindowString key = StringAt(pWindow, nNewNode);
  int nTest = tree.Larger(kRoot);
  int nBest = 0;
  int nBestPosition = *pMatchPosition;
  // One path from the top. The direction is a data-dependent coin toss at every node, so it
  // is selected without a branch: the next node's links and string are then loaded as soon
  // as the comparison ends. Whether a node improves on the best match is kept with masks.
  for (;;) {
    const WindowString test = StringAt(pWindow, nTest);
    const std::uint32_t nLinks = tree.Links(nTest);
    const std::uint64_t nDiffHigh = key.nHigh ^ test.nHigh;
    const std::uint64_t nDiffLow = key.nLow ^ test.nLow;
    if (__builtin_expect((nDiffHigh | nDiffLow) == 0, 0)) {
      if (key.nLast == test.nLast) {
        // The newer position takes the place of the one with the same 17 bytes.
        nBest = kLookAheadSize;
        nBestPosition = nTest;
        tree.Replace(nTest, nNewNode);
        break;
      }
      bool bLarger = key.nLast > test.nLast;
      if (kLookAheadSize - 1 >= nBest) {
        nBest = kLookAheadSize - 1;
        nBestPosition = nTest;
      }
      int nNext = tree.Child(nTest, bLarger);
      if (nNext == kUnused) {
        tree.Attach(nTest, bLarger, nNewNode);
        break;
      }
      nTest = nNext;
      continue;
    }
    // Leading equal bytes of the first 16, which differ somewhere.
    int nLeadBits = __builtin_clzll(nDiffHigh | 1) +
                    ((__builtin_clzll(nDiffLow | 1) + 1) & -static_cast<int>(nDiffHigh == 0));
    int i = nLeadBits >> 3;
    // Equal lengths go to the node met later on the path, the deeper one.
    int nBetter = -static_cast<int>(i >= nBest);
    nBest = (i & nBetter) | (nBest & ~nBetter);
    nBestPosition = (nTest & nBetter) | (nBestPosition & ~nBetter);
    // The larger child when the key's 16 bytes are above the node's. On x86-64 the borrow
    // of the node's minus the key's is taken with a conditional move; the portable path
    // (KELTO_NO_ASM) leaves the choice to the compiler and must select the same child.
    int nNext = static_cast<int>(nLinks & 0xFFFF);
#if defined(__x86_64__) && !defined(KELTO_NO_ASM)
    std::uint64_t nScratch = test.nHigh;
    __asm__("cmp %[keyLow], %[testLow]\n\t"
            "sbb %[keyHigh], %[scratch]\n\t"
            "cmovb %[larger], %[next]"
            : [next] "+r"(nNext), [scratch] "+r"(nScratch)
            : [keyLow] "r"(key.nLow), [testLow] "r"(test.nLow), [keyHigh] "r"(key.nHigh),
              [larger] "r"(static_cast<int>(nLinks >> 16))
            : "cc");
#else
    nNext = Above16(key, test) ? static_cast<int>(nLinks >> 16) : nNext;
#endif
    if (nNext == kUnused) {
      tree.Attach(nTest, Above16(key, test), nNewNode);
      break;
    }
    nTest = nNext;
  }
  *pMatchPosition = nBestPosition;
  return nBest;
}

}  // namespace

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

  // The coder's state lives in locals while it runs and goes back to the fields on every
  // way out, an exception from the disk file included.
  struct State {
    CLzssFile& file;
    int nPosition, nLookAhead, nReplace, nLength, nMatch, nInput, nIndex;
    ~State() {
      file.m_nCurrentPosition = nPosition;
      file.m_nLookAheadBytes = nLookAhead;
      file.m_nReplaceCount = nReplace;
      file.m_nMatchLength = nLength;
      file.m_nMatchPosition = nMatch;
      file.m_nInputCount = nInput;
      file.m_nInputIndex = nIndex;
    }
  } st{*this,          m_nCurrentPosition, m_nLookAheadBytes, m_nReplaceCount,
       m_nMatchLength, m_nMatchPosition,   m_nInputCount,     m_nInputIndex};
  kelto::BitWriter writer(*this);
  BYTE* const pWindow = m_Window;
  TreeRef tree(m_Tree, m_pImpl->nLinks);

  for (;;) {
    if (!bResume) {
      // Send an item.
      if (st.nLookAhead <= 0) return;
      if (st.nLength > st.nLookAhead) st.nLength = st.nLookAhead;
      if (st.nLength <= kBreakEven) {
        writer.Put(kLiteralFlag | pWindow[st.nPosition], kLiteralBits);
        st.nReplace = 1;
      } else {
        static_assert(kPositionBits + kLengthBits + 1 == kMatchBits, "flag 0, position, length");
        writer.Put(static_cast<std::uint32_t>(st.nMatch << kLengthBits | (st.nLength - (kBreakEven + 1))),
                   kMatchBits);
        st.nReplace = st.nLength;
      }
    }
    // Advance over the positions the item covers: the position whose byte the next input
    // byte overwrites leaves the tree, the new current position joins it.
    while (bResume || st.nReplace != 0) {
      int nIncoming = (st.nPosition + kLookAheadSize) & kWindowMask;
      if (!bResume) tree.Delete(nIncoming);
      bResume = false;
      if (st.nInput > 0) {
        pWindow[nIncoming] = pData[st.nIndex++];
        --st.nInput;
      } else if (bFlush) {
        --st.nLookAhead;  // the data ends inside the look-ahead
      } else {
        return;  // resumes here, at the input step
      }
      st.nPosition = (st.nPosition + 1) & kWindowMask;
      if (st.nLookAhead != 0) st.nLength = AddTree(tree, pWindow, st.nPosition, &st.nMatch);
      --st.nReplace;
    }
  }
}

int CLzssFile::AddString(int nNewNode, int* pMatchPosition) {
  return AddTree(TreeRef(m_Tree, m_pImpl->nLinks), m_Window, nNewNode, pMatchPosition);
}

void CLzssFile::DeleteString(int nNode) { TreeRef(m_Tree, m_pImpl->nLinks).Delete(nNode); }

// nNewNode may be 0: then entry 0's parent field is written, as the steps of the tree do.
void CLzssFile::ContractNode(int nOldNode, int nNewNode) {
  TreeRef(m_Tree, m_pImpl->nLinks).Contract(nOldNode, nNewNode);
}

void CLzssFile::ReplaceNode(int nOldNode, int nNewNode) {
  TreeRef(m_Tree, m_pImpl->nLinks).Replace(nOldNode, nNewNode);
}

int CLzssFile::FindNextNode(int nNode) { return TreeRef(m_Tree, m_pImpl->nLinks).FindNext(nNode); }

namespace {

// Delivers the bytes of a match that an earlier Read had no room for.
inline UINT TakeOverflow(CLzssFile& file, BYTE* pOut, UINT nCount) {
  UINT nDone = 0;
  while (file.m_nOverflowCount > 0 && nDone < nCount) {
    pOut[nDone++] = file.m_pOverflow[file.m_nOverflowIndex++];
    --file.m_nOverflowCount;
  }
  return nDone;
}

enum class Item { kLiterals, kMatch, kEndCode, kCut };

// Decodes the items of one Read into the caller's buffer. The window position and the
// output position live here while it runs, so that stores into the buffer do not force
// the stream's fields back to memory; Run stores them when it ends.
//
// Items are decoded in one of two places. Through the window: every byte is stored in the
// window and the output, and a match copies from the window. In the output: once the Read
// has stored a window's worth of bytes, the window is exactly the last 4096 of them
// (position p holding the byte stored (nPosition - p) mod 4096 bytes ago, 4096 for
// p = nPosition), so matches copy within the output and the window is left alone; it is
// laid down again from the output when that stops, near nCount (where a match may
// overflow) and at the end.
class ItemDecoder {
 public:
  ItemDecoder(CLzssFile& file, kelto::BitReader& reader, BYTE* pOut, UINT nCount, UINT nDone)
      : m_file(file),
        m_reader(reader),
        m_pWindow(file.m_Window),
        m_pOut(pOut),
        m_nCount(nCount),
        m_nDone(nDone),
        m_nPosition(file.m_nCurrentPosition) {}

  // Decodes until nCount bytes are stored, the end code or the end of the data; true at
  // the end code. The window position and the last match go back into the stream.
  bool Run() {
    Item stop = Item::kLiterals;
    int nLastMatch = -1;
    int nLastLength = 0;
    while (m_nDone < m_nCount && stop == Item::kLiterals) {
      if (OutputHoldsWindow()) {
        stop = DecodeItems<true>(&nLastMatch, &nLastLength);
        LayWindow();
      } else {
        stop = DecodeItems<false>(&nLastMatch, &nLastLength);
      }
    }
    m_file.m_nCurrentPosition = m_nPosition;
    if (nLastMatch >= 0) {
      m_file.m_nMatchPosition = nLastMatch;
      m_file.m_nMatchLength = nLastLength;
      if (m_file.m_nOverflowCount == 0) m_file.m_nOverflowIndex = 0;
    }
    return stop == Item::kEndCode;
  }

  UINT Done() const { return m_nDone; }

 private:
  // A window's worth lies behind in the output and a whole match fits in front.
  bool OutputHoldsWindow() const { return m_nDone >= static_cast<UINT>(kWindowSize) && RoomForMatch(); }
  bool RoomForMatch() const { return m_nCount - m_nDone >= static_cast<UINT>(kLookAheadSize); }

  // Items in one place until that place no longer fits or an item stops the Read; returns
  // kLiterals when the place changes, kEndCode or kCut when the Read stops. The last
  // match's fields go to *pLastMatch and *pLastLength.
  template <bool kInOutput>
  Item DecodeItems(int* pLastMatch, int* pLastLength) {
    while (kInOutput ? RoomForMatch() : m_nDone < m_nCount && !OutputHoldsWindow()) {
      int nMatch;
      int nLength;
      const Item item = NextItem<kInOutput>(&nMatch, &nLength);
      if (item == Item::kLiterals) continue;
      if (item != Item::kMatch) return item;
      *pLastMatch = nMatch;
      *pLastLength = nLength;
      if (kInOutput)
        CopyInOutput(nMatch, nLength);
      else
        CopyThroughWindow(nMatch, nLength);
    }
    return Item::kLiterals;
  }

  void LayWindow() {
    std::memcpy(m_pWindow + m_nPosition, m_pOut + m_nDone - kWindowSize,
                static_cast<std::size_t>(kWindowSize - m_nPosition));
    std::memcpy(m_pWindow, m_pOut + m_nDone - m_nPosition, static_cast<std::size_t>(m_nPosition));
  }

  template <bool kInOutput>
  void StoreLiteral(BYTE c) {
    m_pOut[m_nDone++] = c;
    if (!kInOutput) m_pWindow[m_nPosition] = c;
    m_nPosition = (m_nPosition + 1) & kWindowMask;
  }

  // Reads one item. Literals are stored at once (kLiterals): one, or a run of them while
  // the buffered bits last. A match leaves its window position and length.
  template <bool kInOutput>
  Item NextItem(int* pMatch, int* pLength) {
    if (__builtin_expect(m_reader.Available(kMatchBits) < kMatchBits, 0))
      return NextItemByFields<kInOutput>(pMatch, pLength);
    // Buffered bits cover the longest item: no end of data inside it. In the bits of a match's
    // width, a literal is its flag and its byte, then bits of the next item.
    constexpr std::uint32_t kFlag = 1u << (kMatchBits - 1);
    constexpr int kAfterLiteral = kMatchBits - kLiteralBits;
    std::uint32_t nItem = m_reader.Peek(kMatchBits);
    if (nItem & kFlag) {
      do {
        m_reader.Skip(kLiteralBits);
        StoreLiteral<kInOutput>(static_cast<BYTE>(nItem >> kAfterLiteral));
        if (m_nDone == m_nCount || m_reader.Available(kMatchBits) < kMatchBits) break;
        nItem = m_reader.Peek(kMatchBits);
      } while (nItem & kFlag);
      return Item::kLiterals;
    }
    *pMatch = static_cast<int>(nItem >> kLengthBits) & kWindowMask;
    if (*pMatch == kUnused) {
      m_reader.Skip(kelto::lzss::kEndCodeBits);
      return Item::kEndCode;
    }
    *pLength = static_cast<int>(nItem & ((1u << kLengthBits) - 1)) + kBreakEven + 1;
    m_reader.Skip(kMatchBits);
    return Item::kMatch;
  }

  // Near the end of the buffer or of the data: field by field, watching for the end.
  template <bool kInOutput>
  Item NextItemByFields(int* pMatch, int* pLength) {
    if (m_reader.Get(1)) {
      BYTE c = static_cast<BYTE>(m_reader.Get(8));
      if (m_file.m_bEndOfData) return Item::kCut;
      StoreLiteral<kInOutput>(c);
      return Item::kLiterals;
    }
    *pMatch = static_cast<int>(m_reader.Get(kPositionBits));
    if (m_file.m_bEndOfData) return Item::kCut;
    if (*pMatch == kUnused) return Item::kEndCode;
    *pLength = static_cast<int>(m_reader.Get(kLengthBits)) + kBreakEven + 1;
    if (m_file.m_bEndOfData) return Item::kCut;
    return Item::kMatch;
  }

  // At least 17 bytes of room. Byte i of the match is the byte stored nDistance bytes
  // before it, which may be one this match produces.
  void CopyInOutput(int nMatch, int nLength) {
    int nDistance = ((m_nPosition - nMatch - 1) & kWindowMask) + 1;
    BYTE* pDst = m_pOut + m_nDone;
    const BYTE* pFrom = pDst - nDistance;
    if (nDistance >= 16) {
      std::memcpy(pDst, pFrom, 16);  // no overlap within these 16 bytes
      pDst[16] = pFrom[16];          // beyond nLength it is overwritten later
    } else {
      for (int i = 0; i < nLength; ++i) pDst[i] = pFrom[i];
    }
    m_nDone += static_cast<UINT>(nLength);
    m_nPosition = (m_nPosition + nLength) & kWindowMask;
  }

  // Byte by byte through the window, each byte stored before the next is fetched, so a
  // match may copy the bytes it produces.
  void CopyThroughWindow(int nMatch, int nLength) {
    if (nLength > static_cast<int>(m_nCount - m_nDone) || nMatch + nLength > kWindowSize ||
        m_nPosition + nLength > kWindowSize) {
      CopyWithOverflow(nMatch, nLength);
      return;
    }
    const BYTE* pFrom = m_pWindow + nMatch;
    BYTE* pTo = m_pWindow + m_nPosition;
    BYTE* pDst = m_pOut + m_nDone;
    for (int i = 0; i < nLength; ++i) {
      BYTE c = pFrom[i];
      pDst[i] = c;
      pTo[i] = c;
    }
    m_nDone += static_cast<UINT>(nLength);
    m_nPosition = (m_nPosition + nLength) & kWindowMask;
  }

  // The match wraps round the window or runs past nCount: the rest waits in the overflow
  // buffer, which is empty when a match begins.
  void CopyWithOverflow(int nMatch, int nLength) {
    m_file.m_nOverflowIndex = 0;
    for (int i = 0; i < nLength; ++i) {
      BYTE c = m_pWindow[(nMatch + i) & kWindowMask];
      if (m_nDone < m_nCount)
        m_pOut[m_nDone++] = c;
      else
        m_file.m_pOverflow[m_file.m_nOverflowCount++] = c;
      m_pWindow[m_nPosition] = c;
      m_nPosition = (m_nPosition + 1) & kWindowMask;
    }
  }

  CLzssFile& m_file;
  kelto::BitReader& m_reader;
  BYTE* const m_pWindow;
  BYTE* const m_pOut;
  const UINT m_nCount;
  UINT m_nDone;
  int m_nPosition;
};

}  // namespace

// Stops at the end-of-stream code, and at the end of the data: an item whose bits run past
// the end of the file is not delivered, and the stream reports the damage, as it does for an
// end code met after a count other than the uncompressed length.
UINT CLzssFile::Read(void* pBuf, UINT nCount) {
  RefuseUnlessReading();
  if (!IsOpenForReading() || pBuf == nullptr) return 0;
  // A record selected after earlier Reads is decoded from the window Open gives.
  if (IsAtRecordStart() && (m_pImpl->dwDelivered != 0 || m_pImpl->bEndCodeRead ||
                            m_nCurrentPosition != kelto::lzss::kFirstPosition)) {
    std::memset(m_Window, 0, sizeof m_Window);
    m_nCurrentPosition = kelto::lzss::kFirstPosition;
    m_nOverflowCount = m_nOverflowIndex = 0;
    m_pImpl->bEndCodeRead = FALSE;
    m_pImpl->dwDelivered = 0;
  }
  auto* const pOut = static_cast<BYTE*>(pBuf);
  UINT nDone = TakeOverflow(*this, pOut, nCount);
  bool bEndCode = false;
  if (nDone < nCount && !m_pImpl->bEndCodeRead && !m_bDamaged) {
    kelto::BitReader reader(*this);
    ItemDecoder decoder(*this, reader, pOut, nCount, nDone);
    bEndCode = decoder.Run();
    nDone = decoder.Done();
  }
  if (bEndCode) {
    // The writer sends the end code after exactly m_dwLength bytes, and ends the record with
    // it.
    m_pImpl->bEndCodeRead = TRUE;
    if (m_pImpl->dwDelivered + nDone != m_dwLength || !EndCodeEndsRecord()) m_bDamaged = TRUE;
  }
  if (m_bEndOfData) m_bDamaged = TRUE;
  m_nInputIndex = static_cast<std::int32_t>(nDone);
  m_pImpl->dwDelivered += nDone;
  return nDone;
}
