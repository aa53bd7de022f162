// LzwFile.cpp - CLzwFile: the LZW stream, 9- to 15-bit codes with explicit bump and flush codes.
#include <cstring>
#include <new>

#include "BitStream.h"
#include "KeltoCompress.h"

namespace {

constexpr std::uint32_t kEndOfStream = 256;
constexpr std::uint32_t kBumpCode = 257;
constexpr std::uint32_t kFlushCode = 258;
constexpr std::uint32_t kFirstCode = 259;
constexpr std::uint32_t kMaxCode = 0x7FFF;
constexpr std::uint32_t kStartBits = 9;
constexpr std::uint32_t kMaxBits = 15;
constexpr std::uint32_t kStartBumpCode = 511;

// The writer's hash table: a prime number of slots, more than the codes of one dictionary.
constexpr std::uint32_t kTableSize = 35023;
constexpr int kBlockCount = 137;
constexpr int kBlockEntries = 256;
static_assert(kBlockCount * kBlockEntries >= kTableSize, "the blocks hold every slot");
static_assert(kMaxCode - kFirstCode + 1 < kTableSize, "the hash table never fills");
static_assert(sizeof(CLzwFile::m_DecodeStack) == kTableSize, "one stack byte per slot");

}  // namespace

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
      m_bEndOfStream(FALSE) {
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
  for (std::uint32_t i = 0; i < kTableSize; ++i) Entry(i).nCodeValue = -1;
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
    const LzwEntry& entry = Entry(nIndex);
    if (entry.nCodeValue == -1) return nIndex;
    if (entry.nParentCode == nParent && entry.chCharacter == static_cast<std::uint8_t>(nCharacter)) return nIndex;
    if (nIndex >= nOffset) nIndex -= nOffset;
    else nIndex += kTableSize - nOffset;
  }
}

unsigned int CLzwFile::DecodeString(unsigned int nCount, unsigned int nCode) {
  // A chain from a valid stream always ends within the stack; the bounds keep stale or
  // hand-made entries from leading outside the dictionary or the stack.
  while (nCode > 255 && nCode < kTableSize && nCount < kTableSize - 1) {
    const LzwEntry& entry = Entry(nCode);
    m_DecodeStack[nCount++] = entry.chCharacter;
    nCode = entry.nParentCode;
  }
  m_DecodeStack[nCount] = static_cast<BYTE>(nCode);
  return nCount + 1;
}

BOOL CLzwFile::Open(const char* pszPath, UINT nOpenFlags, CFileException* pError) {
  m_nType = 2;
  m_bWriteStarted = FALSE;
  std::memset(m_DecodeStack, 0, sizeof m_DecodeStack);
  m_nNextCode = m_nCurrentCodeBits = m_nNextBumpCode = 0;
  m_nCharacter = m_nReadState = m_nStringCode = m_nIndex = 0;
  m_nOldCode = m_nNewCode = m_nStackCount = 0;
  m_bEndOfStream = FALSE;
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

void CLzwFile::Write(void* pBuf, UINT nCount) {
  if (!IsOpenForWriting() || nCount == 0) return;
  m_dwLength += nCount;
  const BYTE* p = static_cast<const BYTE*>(pBuf);
  const BYTE* const pEnd = p + nCount;
  if (!m_bWriteStarted) {
    m_bWriteStarted = TRUE;
    m_nStringCode = *p++;
  }
  kelto::BitWriter writer(*this);
  // The coder's state lives in locals: stores into the dictionary and the buffer could
  // otherwise alias the members and force reloads on every byte.
  std::uint32_t nStringCode = m_nStringCode;
  std::uint32_t nNextCode = m_nNextCode;
  std::uint32_t nBits = m_nCurrentCodeBits;
  std::uint32_t nBumpCode = m_nNextBumpCode;
  while (p != pEnd) {
    const std::uint32_t nCharacter = *p++;
    const std::uint32_t nIndex = FindChildNode(static_cast<int>(nStringCode), static_cast<int>(nCharacter));
    LzwEntry& entry = Entry(nIndex);
    m_nCharacter = nCharacter;
    m_nIndex = nIndex;
    if (entry.nCodeValue != -1) {
      nStringCode = static_cast<std::uint32_t>(entry.nCodeValue);
      continue;
    }
    entry.nCodeValue = static_cast<std::int32_t>(nNextCode++);
    entry.nParentCode = nStringCode;
    entry.chCharacter = static_cast<std::uint8_t>(nCharacter);
    writer.Put(nStringCode, static_cast<int>(nBits));
    nStringCode = nCharacter;
    // The flush test comes first: once code 0x7FFF is taken the width stays at 15 bits.
    if (nNextCode > kMaxCode) {
      writer.Put(kFlushCode, static_cast<int>(nBits));
      InitializeDictionary();
      nNextCode = m_nNextCode;
      nBits = m_nCurrentCodeBits;
      nBumpCode = m_nNextBumpCode;
    } else if (nNextCode > nBumpCode) {
      writer.Put(kBumpCode, static_cast<int>(nBits));
      ++nBits;
      nBumpCode = nBumpCode * 2 + 1;
    }
  }
  m_nStringCode = nStringCode;
  m_nNextCode = nNextCode;
  m_nCurrentCodeBits = nBits;
  m_nNextBumpCode = nBumpCode;
}

UINT CLzwFile::Read(void* pBuf, UINT nCount) {
  if (nCount == 0 || !IsOpenForReading()) return 0;
  // After the end code, or once the stream proved damaged, nothing more is decoded.
  if (m_bEndOfStream || m_bDamaged) return 0;
  BYTE* const pOut = static_cast<BYTE*>(pBuf);
  UINT nDone = 0;
  kelto::BitReader reader(*this);

  switch (static_cast<ReadState>(m_nReadState)) {
    case ReadState::kStart:
      goto start;
    case ReadState::kFirstCodeDelivered:
      goto first_code_delivered;
    case ReadState::kMainLoop:
      goto drain_stack;
  }
  // An unknown state comes only from outside the codec: nothing to resume.
  m_bDamaged = TRUE;
  return 0;

start:
  m_nReadState = static_cast<std::uint32_t>(ReadState::kFirstCodeDelivered);
  InitializeDictionary();
  m_nOldCode = reader.Get(static_cast<int>(kStartBits));
  if (m_bEndOfData) goto damaged;
  if (m_nOldCode == kEndOfStream) goto end_of_stream;
  // The first code of a dictionary has no previous string: only a byte value is possible.
  if (m_nOldCode > 255) goto damaged;
  m_nCharacter = m_nOldCode;
  pOut[nDone++] = static_cast<BYTE>(m_nCharacter);
  if (nDone == nCount) return nDone;

first_code_delivered:
  m_nReadState = static_cast<std::uint32_t>(ReadState::kMainLoop);
  for (;;) {
    m_nNewCode = reader.Get(static_cast<int>(m_nCurrentCodeBits));
    if (m_bEndOfData) goto damaged;
    if (m_nNewCode == kEndOfStream) goto end_of_stream;
    if (m_nNewCode == kFlushCode) goto start;
    if (m_nNewCode == kBumpCode) {
      if (m_nCurrentCodeBits == kMaxBits) goto damaged;
      ++m_nCurrentCodeBits;
      continue;
    }
    // A code beyond the one this step defines, or a step that would define a code past
    // 0x7FFF (the writer flushes first), cannot come from the writer.
    if (m_nNewCode > m_nNextCode || m_nNextCode >= kMaxCode) goto damaged;
    if (m_nNewCode == m_nNextCode) {
      // The code being defined: the previous string followed by its own first character.
      m_DecodeStack[0] = static_cast<BYTE>(m_nCharacter);
      m_nStackCount = DecodeString(1, m_nOldCode);
    } else {
      m_nStackCount = DecodeString(0, m_nNewCode);
    }
    m_nCharacter = m_DecodeStack[m_nStackCount - 1];

  drain_stack:
    while (m_nStackCount > 0) {
      --m_nStackCount;
      pOut[nDone++] = m_DecodeStack[m_nStackCount];
      if (nDone == nCount) return nDone;
    }
    LzwEntry& entry = Entry(m_nNextCode);
    entry.nParentCode = m_nOldCode;
    entry.chCharacter = static_cast<std::uint8_t>(m_nCharacter);
    ++m_nNextCode;
    m_nOldCode = m_nNewCode;
  }

end_of_stream:
  m_bEndOfStream = TRUE;
  return nDone;

damaged:
  m_bDamaged = TRUE;
  return nDone;
}
