// LzwFile.cpp - CLzwFile: the LZW stream, 9- to 15-bit codes with explicit bump and flush codes.
#include "LzwFile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>

#include "BitStream.h"
#include "platform/Allocate.h"

namespace {

constexpr std::uint32_t kEndOfStream = 256;
constexpr std::uint32_t kBumpCode = 257;
constexpr std::uint32_t kFlushCode = 258;
constexpr std::uint32_t kFirstCode = 259;
constexpr std::uint32_t kMaxCode = 0x7FFF;
constexpr std::uint32_t kStartBits = 9;
constexpr std::uint32_t kMaxBits = 15;
constexpr std::uint32_t kStartBumpCode = 511;
// Marks a used slot of the writer's compact table.
constexpr std::uint32_t kKeyUsed = 0x80000000u;

// The writer's hash table: a prime number of slots, more than the codes of one dictionary.
constexpr std::uint32_t kTableSize = 35023;
constexpr int kBlockCount = 137;
constexpr int kBlockEntries = 256;
static_assert(kBlockCount * kBlockEntries >= kTableSize, "the blocks hold every slot");
static_assert(kMaxCode - kFirstCode + 1 < kTableSize, "the hash table never fills");
static_assert(sizeof(CLzwFile::m_DecodeStack) == kTableSize, "one stack byte per slot");

// Where the next Read resumes (m_nReadState).
enum class ReadState : std::uint32_t { kStart = 0, kFirstCodeDelivered = 1, kMainLoop = 2 };

// Reader: where each code's string lies in the output delivered so far, so that a string
// already in the caller's buffer is copied from there instead of walked back through the
// dictionary. Positions count the bytes delivered since Open, modulo 2^32.
struct CodeString {
  std::uint32_t nStart;  // position of an earlier copy of the string
  std::uint32_t nLength;
};

// The reader's fields besides the class's own members.
struct ReaderState {
  BOOL bEndOfStream;         // the end code was met; later Reads deliver nothing
  std::uint32_t nDelivered;  // bytes delivered since Open
  std::uint32_t nOldStart;   // position of the string of m_nOldCode
  std::uint32_t nOldLength;
  std::uint32_t nNewStart;  // position of the string of m_nNewCode
  std::uint32_t nNewLength;
};

// Writer: the hash table of the dictionary blocks again, slot for slot, held compactly
// (key: 1 << 31 | parent code << 8 | character; 0 when free) for the probe loop.
struct WriterTable {
  std::uint32_t nKey[kTableSize];
  std::uint16_t nCode[kTableSize];
  std::uint16_t nPendingSlot[kMaxCode + 1];  // slots of entries not yet in the blocks
};

// Entry i of the dictionary: block i / 256, position i mod 256.
inline LzwEntry& EntryOf(LzwEntry* const* pDictionary, std::uint32_t nIndex) {
  return pDictionary[nIndex >> 8][nIndex & 0xFF];
}

}  // namespace

namespace {

// The coder's tables, from Open to Close. A stream only ever reads or writes, so the two
// share their room.
union CoderTables {
  CodeString codeStrings[kMaxCode + 1];  // by code; one record, so one cache line per lookup
  WriterTable table;
};

}  // namespace

struct CLzwFile::Impl {
  ReaderState reader;
  // What a Write of the stream being written threw: it lost bits, and every later Write and
  // its Close throw that again.
  std::exception_ptr lost;
  std::unique_ptr<CoderTables> pTables;  // null while closed
};

CLzwFile::CLzwFile()
    : m_nNextCode(0),
      m_nCurrentCodeBits(0),
      m_nNextBumpCode(0),
      m_bStorageAllocated(FALSE),
      m_bWriteStarted(FALSE),
      m_nCharacter(0),
      m_nStringCode(0),
      m_nIndex(0),
      m_nNewCode(0),
      m_nOldCode(0),
      m_nStackCount(0),
      m_nReadState(0),
      m_pImpl(kelto::AllocateObject<Impl>()) {
  for (auto& pBlock : m_pDictionary) pBlock = nullptr;
}

CLzwFile::~CLzwFile() { DeleteStorage(); }

void CLzwFile::AllocateStorage() {
  DeleteStorage();
  if (m_pImpl) {
    m_pImpl->pTables.reset(kelto::AllocateObject<CoderTables>());
    if (!m_pImpl->pTables) return;
  }
  for (auto& pBlock : m_pDictionary) {
    pBlock = kelto::AllocateArray<LzwEntry>(kBlockEntries);
    if (pBlock == nullptr) return;
    std::memset(static_cast<void*>(pBlock), 0, sizeof(LzwEntry) * kBlockEntries);
  }
  m_bStorageAllocated = TRUE;
}

void CLzwFile::DeleteStorage() {
  if (m_pImpl) m_pImpl->pTables.reset();
  for (auto& pBlock : m_pDictionary) {
    delete[] pBlock;
    pBlock = nullptr;
  }
  m_bStorageAllocated = FALSE;
}

void CLzwFile::InitializeDictionary() {
  // Block by block; the last block is used only up to entry 35022.
  for (std::uint32_t nFirst = 0; nFirst < kTableSize; nFirst += kBlockEntries) {
    LzwEntry* const pBlock = m_pDictionary[nFirst / kBlockEntries];
    const std::uint32_t nEntries = std::min<std::uint32_t>(kBlockEntries, kTableSize - nFirst);
    for (std::uint32_t i = 0; i < nEntries; ++i) pBlock[i].nCodeValue = -1;
  }
  // The reader indexes by code and never looks at the writer's copy of the table.
  if (!IsOpenForReading() && m_pImpl && m_pImpl->pTables)
    std::memset(m_pImpl->pTables->table.nKey, 0, sizeof m_pImpl->pTables->table.nKey);
  m_nNextCode = kFirstCode;
  m_nCurrentCodeBits = kStartBits;
  m_nNextBumpCode = kStartBumpCode;
}

unsigned int CLzwFile::FindChildNode(int nParentCode, int nCharacter) {
  const std::uint32_t nParent = static_cast<std::uint32_t>(nParentCode);
  std::uint32_t nIndex = (static_cast<std::uint32_t>(nCharacter) << 7) ^ nParent;
  // The probe steps by the starting index modulo the prime table size, or by one from 0,
  // so it reaches every slot.
  const std::uint32_t nOffset = nIndex == 0 ? 1 : kTableSize - nIndex;
  for (;;) {
    const LzwEntry& entry = EntryOf(m_pDictionary, nIndex);
    if (entry.nCodeValue == -1) return nIndex;
    if (entry.nParentCode == nParent && entry.chCharacter == static_cast<std::uint8_t>(nCharacter))
      return nIndex;
    if (nIndex >= nOffset)
      nIndex -= nOffset;
    else
      nIndex += kTableSize - nOffset;
  }
}

unsigned int CLzwFile::DecodeString(unsigned int nCount, unsigned int nCode) {
  // A chain from a valid stream always ends within the stack; the bounds keep stale or
  // hand-made entries from leading outside the dictionary or the stack.
  while (nCode > 255 && nCode < kTableSize && nCount < kTableSize - 1) {
    const LzwEntry& entry = EntryOf(m_pDictionary, nCode);
    m_DecodeStack[nCount++] = entry.chCharacter;
    nCode = entry.nParentCode;
  }
  m_DecodeStack[nCount] = static_cast<BYTE>(nCode);
  return nCount + 1;
}

BOOL CLzwFile::Open(const char* pszPath, UINT nOpenFlags, CFileException* pError) {
  if (m_bOpen) return RefuseOpen(pError, pszPath, EBUSY);
  if (!m_pImpl) return RefuseOpen(pError, pszPath, ENOMEM);
  m_nType = kelto::TypeIndexOf(kelto::Codec::lzw);
  m_bWriteStarted = FALSE;
  std::memset(m_DecodeStack, 0, sizeof m_DecodeStack);
  m_nNextCode = m_nCurrentCodeBits = m_nNextBumpCode = 0;
  m_nCharacter = m_nReadState = m_nStringCode = m_nIndex = 0;
  m_nOldCode = m_nNewCode = m_nStackCount = 0;
  m_pImpl->reader = ReaderState();
  m_pImpl->lost = nullptr;
  AllocateStorage();
  if (!m_bStorageAllocated) return RefuseOpen(pError, pszPath, ENOMEM);
  InitializeDictionary();
  return CCompressedFile::Open(pszPath, nOpenFlags, pError);
}

void CLzwFile::Close() {
  // The dictionary and the tables go with every Close: the end code needs neither.
  DeleteStorage();
  if (!IsOpenForWriting()) {
    CCompressedFile::Close();
    return;
  }
  try {
    if (m_pImpl->lost) std::rethrow_exception(m_pImpl->lost);
    kelto::BitWriter writer(*this);
    if (m_bWriteStarted) writer.Put(m_nStringCode, static_cast<int>(m_nCurrentCodeBits));
    writer.Put(kEndOfStream, static_cast<int>(m_nCurrentCodeBits));
  } catch (...) {
    m_pImpl->lost = nullptr;
    CloseLostStream();
    throw;
  }
  CloseWithLengthPair();
}

namespace {

// The writer's matcher state between batches.
struct MatchState {
  std::uint32_t nStringCode;
  std::uint32_t nNextCode;
  std::uint32_t nBits;
  std::uint32_t nBumpCode;
  std::uint32_t nIndex;
};

constexpr int kBatch = 1024;
// A batch record: code | width << 16, and for a string code the entry it made:
// (slot | character << 16) << 32. Control codes make no entry.
constexpr std::uint64_t kEntryMade = 1ull << 63;

// Matches bytes from pIn on the compact table until the batch is full, the input ends or
// the dictionary is full (then the last record is the flush code and true comes back).
__attribute__((noinline)) bool MatchBatch(const BYTE*& pIn, const BYTE* const pEnd, std::uint32_t* const pKey,
                                          std::uint16_t* const pCode, MatchState& state,
                                          std::uint64_t* const pRecords, int& nRecords) {
  const BYTE* p = pIn;
  std::uint32_t nStringCode = state.nStringCode;
  std::uint32_t nNextCode = state.nNextCode;
  std::uint32_t nIndex = state.nIndex;
  int n = 0;
  bool bFlush = false;
  while (p != pEnd && n < kBatch - 2) {
    const std::uint32_t nCharacter = *p++;
    // FindChildNode's probe, on the compact copy of the table.
    const std::uint32_t nKey = kKeyUsed | nStringCode << 8 | nCharacter;
    nIndex = (nCharacter << 7) ^ nStringCode;
    const std::uint32_t nOffset = nIndex == 0 ? 1 : kTableSize - nIndex;
    std::uint32_t nSlotKey;
    while ((nSlotKey = pKey[nIndex]) != nKey && nSlotKey != 0) {
      if (nIndex >= nOffset)
        nIndex -= nOffset;
      else
        nIndex += kTableSize - nOffset;
    }
    if (nSlotKey != 0) {
      nStringCode = pCode[nIndex];
      continue;
    }
    pKey[nIndex] = nKey;
    pCode[nIndex] = static_cast<std::uint16_t>(nNextCode++);
    pRecords[n++] = kEntryMade | static_cast<std::uint64_t>(nIndex | nCharacter << 16) << 32 | nStringCode |
                    state.nBits << 16;
    nStringCode = nCharacter;
    // The flush test comes first: once code 0x7FFF is taken the width stays at 15 bits.
    if (nNextCode > kMaxCode) {
      pRecords[n++] = kFlushCode | state.nBits << 16;
      bFlush = true;
      break;
    }
    if (nNextCode > state.nBumpCode) {
      pRecords[n++] = kBumpCode | state.nBits << 16;
      ++state.nBits;
      state.nBumpCode = state.nBumpCode * 2 + 1;
    }
  }
  pIn = p;
  state.nStringCode = nStringCode;
  state.nNextCode = nNextCode;
  state.nIndex = nIndex;
  nRecords = n;
  return bFlush;
}

// Stores the entries of the first nPending pending slots into the dictionary blocks.
void StorePendingEntries(LzwEntry* const* pDictionary, const WriterTable& table, std::uint32_t nPending) {
  for (std::uint32_t i = 0; i < nPending; ++i) {
    // Fetched ahead: the slots lie scattered over the blocks.
    if (i + 8 < nPending) __builtin_prefetch(&EntryOf(pDictionary, table.nPendingSlot[i + 8]), 1);
    const std::uint32_t nSlot = table.nPendingSlot[i];
    const std::uint32_t nKey = table.nKey[nSlot];
    LzwEntry& entry = EntryOf(pDictionary, nSlot);
    entry.nCodeValue = table.nCode[nSlot];
    entry.nParentCode = (nKey & ~kKeyUsed) >> 8;
    entry.chCharacter = static_cast<std::uint8_t>(nKey);
  }
}

// At a flush: every entry of the compact table leaves its parent and character in the
// blocks, then the dictionary starts again. Out of line, away from the coding loop: it
// runs once per dictionary of 32509 entries.
[[gnu::noinline]] void FlushDictionary(CLzwFile& file, const WriterTable& table) {
  // In slot order through the blocks rather than entry by entry over scattered slots. Only
  // the parent and the character need storing: InitializeDictionary frees every slot next.
  // Entries stored by earlier calls get the same values again.
  for (std::uint32_t nFirst = 0; nFirst < kTableSize; nFirst += kBlockEntries) {
    LzwEntry* const pBlock = file.m_pDictionary[nFirst / kBlockEntries];
    const std::uint32_t nEntries = std::min<std::uint32_t>(kBlockEntries, kTableSize - nFirst);
    for (std::uint32_t i = 0; i < nEntries; ++i) {
      const std::uint32_t nKey = table.nKey[nFirst + i];
      if (nKey == 0) continue;
      pBlock[i].nParentCode = (nKey & ~kKeyUsed) >> 8;
      pBlock[i].chCharacter = static_cast<std::uint8_t>(nKey);
    }
  }
  file.InitializeDictionary();
}

}  // namespace

void CLzwFile::Write(void* pBuf, UINT nCount) {
  RefuseUnlessWriting();
  if (!IsOpenForWriting() || nCount == 0 || pBuf == nullptr) return;
  if (m_pImpl->lost) std::rethrow_exception(m_pImpl->lost);
  m_dwLength += nCount;
  try {
    const BYTE* p = static_cast<const BYTE*>(pBuf);
    const BYTE* const pEnd = p + nCount;
    if (!m_bWriteStarted) {
      m_bWriteStarted = TRUE;
      m_nStringCode = *p++;
    }
    if (p == pEnd) return;
    m_nCharacter = pEnd[-1];

    // Two phases, batch by batch: the matcher runs on the compact table and notes each code
    // sent and each new entry's slot; then the codes go to the bit writer. The new entries
    // reach the dictionary blocks together, before a flush resets them and when the call
    // ends: storing them one by one among the lookups would crowd the compact table out of
    // the cache.
    std::uint64_t records[kBatch];
    kelto::BitWriter writer(*this);
    MatchState state = {m_nStringCode, m_nNextCode, m_nCurrentCodeBits, m_nNextBumpCode, m_nIndex};
    WriterTable& table = m_pImpl->pTables->table;
    std::uint16_t* const pPending = table.nPendingSlot;
    std::uint32_t nPending = 0;
    while (p != pEnd) {
      int nRecords = 0;
      const bool bFlush = MatchBatch(p, pEnd, table.nKey, table.nCode, state, records, nRecords);
      for (int i = 0; i < nRecords; ++i) {
        const std::uint64_t record = records[i];
        writer.Put(record & 0xFFFF, static_cast<int>((record >> 16) & 0xFF));
        if (record & kEntryMade) pPending[nPending++] = static_cast<std::uint16_t>(record >> 32);
      }
      if (bFlush) {
        nPending = 0;
        FlushDictionary(*this, table);
        state.nNextCode = m_nNextCode;
        state.nBits = m_nCurrentCodeBits;
        state.nBumpCode = m_nNextBumpCode;
      }
    }
    StorePendingEntries(m_pDictionary, table, nPending);
    m_nIndex = state.nIndex;
    m_nStringCode = state.nStringCode;
    m_nNextCode = state.nNextCode;
    m_nCurrentCodeBits = state.nBits;
    m_nNextBumpCode = state.nBumpCode;
  } catch (...) {
    m_pImpl->lost = std::current_exception();
    throw;
  }
}

namespace {

// How a step of the decoder ended.
enum class Step { kGoOn, kFull, kEndCode, kFlush, kDamaged };

// Decodes the codes of one Read into the caller's buffer. The decoder's state lives here
// while it runs (stores into the caller's buffer could alias the stream's fields) and goes
// back into the stream in Finish.
class CodeDecoder {
 public:
  CodeDecoder(CLzwFile& file, ReaderState& state, CodeString* pCodeStrings, kelto::BitReader& reader,
              BYTE* pOut, UINT nCount)
      : m_file(file),
        m_state(state),
        m_pCodeStrings(pCodeStrings),
        m_reader(reader),
        m_pOut(pOut),
        m_nCount(nCount),
        // A string is copied from this call's output when its position lies within it; a
        // call shorter than 2^31 bytes cannot mistake a position of an earlier call for one
        // of its own (a dictionary's strings span less than 2^31 bytes).
        m_nCopyLimit(nCount <= 0x80000000u ? nCount : 0),
        m_nBase(state.nDelivered),
        m_readState(static_cast<ReadState>(file.m_nReadState)),
        m_nNextCode(file.m_nNextCode),
        m_nBits(file.m_nCurrentCodeBits),
        m_nOldCode(file.m_nOldCode),
        m_nNewCode(file.m_nNewCode),
        m_nCharacter(file.m_nCharacter),
        m_nStackCount(file.m_nStackCount),
        m_nOldStart(state.nOldStart),
        m_nOldLength(state.nOldLength),
        m_nNewStart(state.nNewStart),
        m_nNewLength(state.nNewLength) {}

  // Decodes until nCount bytes are delivered (kFull), the end code (kEndCode) or damage
  // (kDamaged), resuming where the last Read stopped.
  Step Run() {
    switch (m_readState) {
      case ReadState::kStart:
      case ReadState::kFirstCodeDelivered:
        break;
      case ReadState::kMainLoop:
        // The last Read stopped inside a code: the rest of its string, then its entry.
        if (!DrainStack()) return Step::kFull;
        AddEntry();
        break;
      default:
        // An unknown state comes only from outside the codec: nothing to resume.
        return Step::kDamaged;
    }
    for (;;) {
      if (m_readState == ReadState::kStart) {
        const Step step = BeginDictionary();
        if (step != Step::kGoOn) return step;
      }
      m_readState = ReadState::kMainLoop;
      Step step;
      do {
        step = NextCode();
      } while (step == Step::kGoOn);
      if (step != Step::kFlush) return step;
      m_readState = ReadState::kStart;
    }
  }

  // Stores the decoder's state in the stream; returns the count delivered.
  UINT Finish() {
    m_file.m_nReadState = static_cast<std::uint32_t>(m_readState);
    m_file.m_nNextCode = m_nNextCode;
    m_file.m_nCurrentCodeBits = m_nBits;
    m_file.m_nOldCode = m_nOldCode;
    m_file.m_nNewCode = m_nNewCode;
    m_file.m_nCharacter = m_nCharacter;
    m_file.m_nStackCount = m_nStackCount;
    m_state.nOldStart = m_nOldStart;
    m_state.nOldLength = m_nOldLength;
    m_state.nNewStart = m_nNewStart;
    m_state.nNewLength = m_nNewLength;
    m_state.nDelivered = m_nBase + m_nDone;
    return m_nDone;
  }

 private:
  // The next code at width n; false when it needed bits past the end of the data.
  bool GetCode(std::uint32_t n, std::uint32_t& nCode) {
    const int nWidth = static_cast<int>(n);
    if (m_reader.Available(nWidth) >= nWidth) {
      nCode = m_reader.Peek(nWidth);
      m_reader.Skip(nWidth);
      return true;
    }
    nCode = m_reader.Get(nWidth);
    return !m_file.m_bEndOfData;
  }

  // A new dictionary: its first code, which has no previous string.
  Step BeginDictionary() {
    m_readState = ReadState::kFirstCodeDelivered;
    m_file.InitializeDictionary();
    m_nNextCode = m_file.m_nNextCode;
    m_nBits = m_file.m_nCurrentCodeBits;
    if (!GetCode(kStartBits, m_nOldCode)) return Step::kDamaged;
    if (m_nOldCode == kEndOfStream) return Step::kEndCode;
    // Only a byte value is possible.
    if (m_nOldCode > 255) return Step::kDamaged;
    m_nCharacter = m_nOldCode;
    m_nOldStart = m_nBase + m_nDone;
    m_nOldLength = 1;
    m_pOut[m_nDone++] = static_cast<BYTE>(m_nCharacter);
    return m_nDone == m_nCount ? Step::kFull : Step::kGoOn;
  }

  // One code of the main loop: a control code, or a string delivered and its entry made.
  Step NextCode() {
    if (!GetCode(m_nBits, m_nNewCode)) return Step::kDamaged;
    if (m_nNewCode - kEndOfStream <= kFlushCode - kEndOfStream) {
      if (m_nNewCode == kEndOfStream) return Step::kEndCode;
      if (m_nNewCode == kFlushCode) return Step::kFlush;
      if (m_nBits == kMaxBits) return Step::kDamaged;
      ++m_nBits;
      return Step::kGoOn;
    }
    // A code beyond the one this step defines, or a step that would define a code past
    // 0x7FFF (the writer flushes first), cannot come from the writer.
    if (m_nNewCode > m_nNextCode || m_nNextCode >= kMaxCode) return Step::kDamaged;
    m_nNewStart = m_nBase + m_nDone;
    if (m_nNewCode < 256) {
      m_nCharacter = m_nNewCode;
      m_nNewLength = 1;
      m_nStackCount = 0;
      m_pOut[m_nDone++] = static_cast<BYTE>(m_nCharacter);
      if (m_nDone == m_nCount) return Step::kFull;
    } else if (!DeliverString()) {
      return Step::kFull;
    }
    AddEntry();
    return Step::kGoOn;
  }

  // The string of a code of 259 or more; false when the output filled first.
  bool DeliverString() {
    std::uint32_t nLength;
    std::uint32_t nSource;
    if (m_nNewCode == m_nNextCode) {
      // The code being defined: the previous string followed by its own first character.
      nLength = m_nOldLength + 1;
      nSource = m_nOldStart - m_nBase;
    } else {
      const CodeString& string = m_pCodeStrings[m_nNewCode];
      nLength = string.nLength;
      nSource = string.nStart - m_nBase;
    }
    m_nNewLength = nLength;
    if (nSource < m_nDone && m_nDone < m_nCopyLimit && nLength <= m_nCount - m_nDone) {
      CopyFromOutput(nSource, nLength);
      return m_nDone != m_nCount;
    }
    if (m_nNewCode == m_nNextCode) {
      m_file.m_DecodeStack[0] = static_cast<BYTE>(m_nCharacter);
      m_nStackCount = m_file.DecodeString(1, m_nOldCode);
    } else {
      m_nStackCount = m_file.DecodeString(0, m_nNewCode);
    }
    m_nCharacter = m_file.m_DecodeStack[m_nStackCount - 1];
    m_nNewLength = m_nStackCount;
    return DrainStack();
  }

  // The string lies earlier in this call's output. It ends where this one begins at the
  // latest, so a forward copy reads each byte before it is overwritten.
  void CopyFromOutput(std::uint32_t nSource, std::uint32_t nLength) {
    BYTE* pDst = m_pOut + m_nDone;
    const BYTE* pSrc = m_pOut + nSource;
    m_nCharacter = *pSrc;
    m_nDone += nLength;
    if (nLength >= 32 && pSrc + nLength <= pDst) {
      std::memcpy(pDst, pSrc, nLength);
    } else {
      for (BYTE* const pDstEnd = pDst + nLength; pDst != pDstEnd;) *pDst++ = *pSrc++;
    }
    m_nStackCount = 0;
  }

  // Delivers the decode stack, last pushed first; false when the output filled first (the
  // rest waits for the next Read).
  bool DrainStack() {
    while (m_nStackCount > 0) {
      --m_nStackCount;
      m_pOut[m_nDone++] = m_file.m_DecodeStack[m_nStackCount];
      if (m_nDone == m_nCount) return false;
    }
    return true;
  }

  // The entry the code just delivered defines: the previous string and the first
  // character of this one.
  void AddEntry() {
    LzwEntry& entry = EntryOf(m_file.m_pDictionary, m_nNextCode);
    entry.nParentCode = m_nOldCode;
    entry.chCharacter = static_cast<std::uint8_t>(m_nCharacter);
    m_pCodeStrings[m_nNextCode] = {m_nOldStart, m_nOldLength + 1};
    ++m_nNextCode;
    m_nOldCode = m_nNewCode;
    m_nOldStart = m_nNewStart;
    m_nOldLength = m_nNewLength;
  }

  CLzwFile& m_file;
  ReaderState& m_state;
  CodeString* const m_pCodeStrings;
  kelto::BitReader& m_reader;
  BYTE* const m_pOut;
  const UINT m_nCount;
  const std::uint32_t m_nCopyLimit;
  const std::uint32_t m_nBase;
  UINT m_nDone = 0;
  ReadState m_readState;
  std::uint32_t m_nNextCode;
  std::uint32_t m_nBits;
  std::uint32_t m_nOldCode;
  std::uint32_t m_nNewCode;
  std::uint32_t m_nCharacter;
  std::uint32_t m_nStackCount;
  std::uint32_t m_nOldStart;
  std::uint32_t m_nOldLength;
  std::uint32_t m_nNewStart;
  std::uint32_t m_nNewLength;
};

}  // namespace

UINT CLzwFile::Read(void* pBuf, UINT nCount) {
  RefuseUnlessReading();
  if (nCount == 0 || !IsOpenForReading() || pBuf == nullptr) return 0;
  ReaderState& state = m_pImpl->reader;
  // A record selected after earlier Reads begins as Open leaves the reader: the first
  // code then lays out a fresh dictionary.
  if (IsAtRecordStart() &&
      (m_nReadState != static_cast<std::uint32_t>(ReadState::kStart) || state.bEndOfStream)) {
    m_nReadState = static_cast<std::uint32_t>(ReadState::kStart);
    m_nStackCount = 0;
    state = ReaderState();
  }
  // After the end code, or once the stream proved damaged, nothing more is decoded.
  if (state.bEndOfStream || m_bDamaged) return 0;
  kelto::BitReader reader(*this);
  CodeDecoder decoder(*this, state, m_pImpl->pTables->codeStrings, reader, static_cast<BYTE*>(pBuf), nCount);
  const Step step = decoder.Run();
  const UINT nDone = decoder.Finish();
  if (step == Step::kEndCode) {
    state.bEndOfStream = TRUE;
    // The writer sends the end code after exactly m_dwLength bytes, and ends the record with
    // it.
    reader.Sync();
    if (state.nDelivered != m_dwLength || !EndCodeEndsRecord()) m_bDamaged = TRUE;
  }
  if (step == Step::kDamaged) m_bDamaged = TRUE;
  return nDone;
}
