// LzwFile.cpp - CLzwFile: the LZW stream, 9- to 15-bit codes with explicit bump and flush codes.
#include "LzwFile.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "BitStream.h"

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

// The reader's fields besides the described ones.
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

struct CLzwFile::Impl {
  ReaderState reader;
  // A stream only ever reads or writes, so the two share their room.
  union {
    CodeString codeStrings[kMaxCode + 1];  // by code; one record, so one cache line per lookup
    WriterTable table;
  };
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
      m_pImpl(new (std::nothrow) Impl()) {
  for (auto& pBlock : m_pDictionary) pBlock = nullptr;
}

CLzwFile::~CLzwFile() { DeleteStorage(); }

void CLzwFile::AllocateStorage() {
  DeleteStorage();
  for (auto& pBlock : m_pDictionary) {
    pBlock = new (std::nothrow) LzwEntry[kBlockEntries];
    if (pBlock == nullptr) return;
    std::memset(static_cast<void*>(pBlock), 0, sizeof(LzwEntry) * kBlockEntries);
  }
  m_bStorageAllocated = TRUE;
}

void CLzwFile::DeleteStorage() {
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
  if (!IsOpenForReading() && m_pImpl) std::memset(m_pImpl->table.nKey, 0, sizeof m_pImpl->table.nKey);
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
  if (!m_pImpl) return FALSE;
  m_nType = 2;
  m_bWriteStarted = FALSE;
  std::memset(m_DecodeStack, 0, sizeof m_DecodeStack);
  m_nNextCode = m_nCurrentCodeBits = m_nNextBumpCode = 0;
  m_nCharacter = m_nReadState = m_nStringCode = m_nIndex = 0;
  m_nOldCode = m_nNewCode = m_nStackCount = 0;
  m_pImpl->reader = ReaderState();
  AllocateStorage();
  if (!m_bStorageAllocated) return FALSE;
  InitializeDictionary();
  return CCompressedFile::Open(pszPath, nOpenFlags, pError);
}

void CLzwFile::Close() {
  if (!m_bOpen) return;
  const bool bWriting = IsOpenForWriting();
  if (bWriting) {
    kelto::BitWriter writer(*this);
    if (m_bWriteStarted) writer.Put(m_nStringCode, static_cast<int>(m_nCurrentCodeBits));
    writer.Put(kEndOfStream, static_cast<int>(m_nCurrentCodeBits));
  }
  CCompressedFile::Close();
  if (bWriting) PatchLengthPair();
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
// blocks, then the dictionary starts again.
void FlushDictionary(CLzwFile& file, const WriterTable& table) {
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
  if (!IsOpenForWriting() || nCount == 0) return;
  m_dwLength += nCount;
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
  WriterTable& table = m_pImpl->table;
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
}

UINT CLzwFile::Read(void* pBuf, UINT nCount) {
  if (nCount == 0 || !IsOpenForReading()) return 0;
  // After the end code, or once the stream proved damaged, nothing more is decoded.
  if (m_pImpl->reader.bEndOfStream || m_bDamaged) return 0;
  BYTE* const pOut = static_cast<BYTE*>(pBuf);
  UINT nDone = 0;
  const std::uint32_t nBase = m_pImpl->reader.nDelivered;
  // A string is copied from this call's output when its position lies within it; a call
  // shorter than 2^31 bytes cannot mistake a position of an earlier call for one of its own
  // (a dictionary's strings span less than 2^31 bytes).
  const std::uint32_t nCopyLimit = nCount <= 0x80000000u ? nCount : 0;
  kelto::BitReader reader(*this);

  // The decoder's state lives in locals while it runs (stores into the caller's buffer
  // could alias the members) and goes back into the members at every exit.
  ReadState state = static_cast<ReadState>(m_nReadState);
  std::uint32_t nNextCode = m_nNextCode;
  std::uint32_t nBits = m_nCurrentCodeBits;
  std::uint32_t nOldCode = m_nOldCode;
  std::uint32_t nNewCode = m_nNewCode;
  std::uint32_t nCharacter = m_nCharacter;
  std::uint32_t nStackCount = m_nStackCount;
  std::uint32_t nOldStart = m_pImpl->reader.nOldStart, nOldLength = m_pImpl->reader.nOldLength;
  std::uint32_t nNewStart = m_pImpl->reader.nNewStart, nNewLength = m_pImpl->reader.nNewLength;
  CodeString* const pCodeStrings = m_pImpl->codeStrings;
  std::uint32_t nLength = 0, nSource = 0;
  bool bDamaged = false;

  // The next code at width n; FALSE when it needed bits past the end of the data.
  auto getCode = [&](std::uint32_t n, std::uint32_t& nCode) {
    const int nWidth = static_cast<int>(n);
    if (reader.Available(nWidth) >= nWidth) {
      nCode = reader.Peek(nWidth);
      reader.Skip(nWidth);
      return true;
    }
    nCode = reader.Get(nWidth);
    return !m_bEndOfData;
  };

  switch (state) {
    case ReadState::kStart:
      goto start;
    case ReadState::kFirstCodeDelivered:
      goto first_code_delivered;
    case ReadState::kMainLoop:
      goto drain_stack;
  }
  // An unknown state comes only from outside the codec: nothing to resume.
  bDamaged = true;
  goto done;

start:
  state = ReadState::kFirstCodeDelivered;
  InitializeDictionary();
  nNextCode = m_nNextCode;
  nBits = m_nCurrentCodeBits;
  if (!getCode(kStartBits, nOldCode)) goto damaged;
  if (nOldCode == kEndOfStream) goto end_of_stream;
  // The first code of a dictionary has no previous string: only a byte value is possible.
  if (nOldCode > 255) goto damaged;
  nCharacter = nOldCode;
  nOldStart = nBase + nDone;
  nOldLength = 1;
  pOut[nDone++] = static_cast<BYTE>(nCharacter);
  if (nDone == nCount) goto done;

first_code_delivered:
  state = ReadState::kMainLoop;
  for (;;) {
    if (!getCode(nBits, nNewCode)) goto damaged;
    if (nNewCode - kEndOfStream <= kFlushCode - kEndOfStream) {
      if (nNewCode == kEndOfStream) goto end_of_stream;
      if (nNewCode == kFlushCode) goto start;
      if (nBits == kMaxBits) goto damaged;
      ++nBits;
      continue;
    }
    // A code beyond the one this step defines, or a step that would define a code past
    // 0x7FFF (the writer flushes first), cannot come from the writer.
    if (nNewCode > nNextCode || nNextCode >= kMaxCode) goto damaged;
    nNewStart = nBase + nDone;
    if (nNewCode < 256) {
      nCharacter = nNewCode;
      nNewLength = 1;
      nStackCount = 0;
      pOut[nDone++] = static_cast<BYTE>(nCharacter);
      if (nDone == nCount) goto done;
    } else {
      if (nNewCode == nNextCode) {
        // The code being defined: the previous string followed by its own first character.
        nLength = nOldLength + 1;
        nSource = nOldStart - nBase;
      } else {
        const CodeString& string = pCodeStrings[nNewCode];
        nLength = string.nLength;
        nSource = string.nStart - nBase;
      }
      nNewLength = nLength;
      if (nSource < nDone && nDone < nCopyLimit && nLength <= nCount - nDone) {
        // The string lies earlier in this call's output. It ends where this one begins at the
        // latest, so a forward copy reads each byte before it is overwritten.
        BYTE* pDst = pOut + nDone;
        const BYTE* pSrc = pOut + nSource;
        nCharacter = *pSrc;
        nDone += nLength;
        if (nLength >= 32 && pSrc + nLength <= pDst) {
          std::memcpy(pDst, pSrc, nLength);
        } else {
          for (BYTE* const pDstEnd = pDst + nLength; pDst != pDstEnd;) *pDst++ = *pSrc++;
        }
        nStackCount = 0;
        if (nDone == nCount) goto done;
      } else {
        if (nNewCode == nNextCode) {
          m_DecodeStack[0] = static_cast<BYTE>(nCharacter);
          nStackCount = DecodeString(1, nOldCode);
        } else {
          nStackCount = DecodeString(0, nNewCode);
        }
        nCharacter = m_DecodeStack[nStackCount - 1];
        nNewLength = nStackCount;

      drain_stack:
        while (nStackCount > 0) {
          --nStackCount;
          pOut[nDone++] = m_DecodeStack[nStackCount];
          if (nDone == nCount) goto done;
        }
      }
    }
    LzwEntry& entry = EntryOf(m_pDictionary, nNextCode);
    entry.nParentCode = nOldCode;
    entry.chCharacter = static_cast<std::uint8_t>(nCharacter);
    pCodeStrings[nNextCode] = {nOldStart, nOldLength + 1};
    ++nNextCode;
    nOldCode = nNewCode;
    nOldStart = nNewStart;
    nOldLength = nNewLength;
  }

end_of_stream:
  m_pImpl->reader.bEndOfStream = TRUE;
  goto done;

damaged:
  bDamaged = true;

done:
  if (bDamaged) m_bDamaged = TRUE;
  m_nReadState = static_cast<std::uint32_t>(state);
  m_nNextCode = nNextCode;
  m_nCurrentCodeBits = nBits;
  m_nOldCode = nOldCode;
  m_nNewCode = nNewCode;
  m_nCharacter = nCharacter;
  m_nStackCount = nStackCount;
  m_pImpl->reader.nOldStart = nOldStart;
  m_pImpl->reader.nOldLength = nOldLength;
  m_pImpl->reader.nNewStart = nNewStart;
  m_pImpl->reader.nNewLength = nNewLength;
  m_pImpl->reader.nDelivered = nBase + nDone;
  return nDone;
}
