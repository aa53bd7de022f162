// Buffer.cpp - EncodeBuffer and DecodeBuffer: the stream classes on memory.
//
// Each call opens a stream of the codec's class on a byte store over the caller's memory
// (CStreamOnStore), so the bytes are those the class writes to a file: the header written at
// Open, the payload, the length pair patched at Close.
#include "Buffer.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "MakeNewFile.h"
#include "StoreStream.h"
#include "platform/ByteStore.h"
#include "platform/Endian.h"

namespace kelto {

namespace {

// The name errors of memory carry.
constexpr const char kBufferName[] = "buffer";
// Stream lengths are 32-bit: no buffer of 4 GiB or more is one stream.
constexpr std::size_t kLargestBuffer = 0xFFFFFFFFu;
// The most one Read is asked for.
constexpr std::size_t kLargestRead = 1u << 30;

// LZSS and Huffman deliver at most 8 bytes per payload byte (an LZSS match of 17 bytes takes
// 17 bits, a Huffman code at least 1): the room first given to a decoded stream, so that a
// length read from a header is never allocated before its bytes arrive. LZW may deliver
// more; the room then grows with what arrives.
constexpr std::size_t kBytesPerPayloadByte = 8;
constexpr std::size_t kFirstRoomSlack = 4096;

// The longest Huffman code: the tree keeps the sibling property and every leaf weighs at
// least 1 while the root weighs at most 0x8000, so no leaf lies deeper than 21 (a leaf at
// depth d needs a total weight of at least the Fibonacci number F(d + 2), and F(24) exceeds
// 0x8000); 24 leaves room.
constexpr std::size_t kHuffmanLongestCode = 24;
constexpr std::size_t kHuffmanSymbols = 256;
// LZW: at most one string code per input byte, each of at most 15 bits; per dictionary (at
// least 32000 string codes) six width bumps and a flush; the end code.
constexpr std::size_t kLzwLongestCode = 15;
constexpr std::size_t kLzwCodesPerDictionary = 32000;
constexpr std::size_t kLzwControlCodes = 7;
// LZSS: a literal of 9 bits is the most any input byte takes; the end code.
constexpr std::size_t kLzssLiteralBits = 9;
constexpr std::size_t kLzssEndCodeBits = 13;

std::size_t BytesOfBits(std::size_t nBits) { return (nBits + 7) / 8; }

// The caller's stream file, read through a stream: never written.
class CMemorySource final : public CByteStore {
 public:
  CMemorySource(const void* pData, std::size_t nSize)
      : m_pData(static_cast<const BYTE*>(pData)), m_nSize(nSize) {}
  UINT ReadAt(ULONGLONG nPos, void* pBuf, UINT nCount) override {
    if (nPos >= m_nSize) return 0;
    const UINT nTake = static_cast<UINT>(std::min<ULONGLONG>(nCount, m_nSize - nPos));
    std::memcpy(pBuf, m_pData + nPos, nTake);
    return nTake;
  }
  void WriteAt(ULONGLONG, const void*, UINT) override {
    AfxThrowFileException(CFileException::accessDenied, EBADF, kBufferName,
                          "the stream's bytes are read only");
  }
  ULONGLONG GetSize() const override { return m_nSize; }

 private:
  const BYTE* m_pData;
  std::size_t m_nSize;
};

// A stream file written into memory: a vector that grows as a file does, or the caller's
// buffer of fixed room.
class CMemorySink final : public CByteStore {
 public:
  explicit CMemorySink(std::vector<unsigned char>* pGrowing) : m_pGrowing(pGrowing) {}
  CMemorySink(void* pData, std::size_t nCapacity)
      : m_pFixed(static_cast<BYTE*>(pData)), m_nCapacity(nCapacity) {}

  UINT ReadAt(ULONGLONG nPos, void* pBuf, UINT nCount) override {
    if (nPos >= m_nSize) return 0;
    const UINT nTake = static_cast<UINT>(std::min<ULONGLONG>(nCount, m_nSize - nPos));
    std::memcpy(pBuf, Data() + nPos, nTake);
    return nTake;
  }
  void WriteAt(ULONGLONG nPos, const void* pBuf, UINT nCount) override {
    const ULONGLONG nEnd = nPos + nCount;
    if (m_pGrowing) {
      if (nEnd > m_pGrowing->size()) m_pGrowing->resize(static_cast<std::size_t>(nEnd));
    } else if (nEnd > m_nCapacity) {
      throw std::length_error("EncodeBuffer: the stream file takes more than the " +
                              std::to_string(m_nCapacity) + " bytes given for it");
    }
    std::memcpy(Data() + nPos, pBuf, nCount);
    m_nSize = std::max<ULONGLONG>(m_nSize, nEnd);
  }
  ULONGLONG GetSize() const override { return m_nSize; }

 private:
  BYTE* Data() { return m_pGrowing ? m_pGrowing->data() : m_pFixed; }

  std::vector<unsigned char>* m_pGrowing = nullptr;
  BYTE* m_pFixed = nullptr;
  std::size_t m_nCapacity = 0;
  ULONGLONG m_nSize = 0;
};

// A new, unopened stream of the codec's class.
std::unique_ptr<CCompressedFile> MakeStream(int nType) {
  std::unique_ptr<CCompressedFile> pStream(CCompressedFile::MakeNewFile(nullptr, nType));
  if (!pStream) throw std::bad_alloc();
  return pStream;
}

// Opens stream on store; memory refuses nothing but allocations.
void OpenOn(CCompressedFile& stream, CByteStore& store, UINT nOpenFlags) {
  CFileException error;
  if (CStreamOnStore::Open(stream, store, kBufferName, nOpenFlags, &error)) return;
  if (error.m_lOsError == ENOMEM) throw std::bad_alloc();
  throw error;
}

// Writes the nSize bytes at pData as one stream of codec into sink.
void EncodeInto(Codec codec, const void* pData, std::size_t nSize, Level level, CMemorySink& sink) {
  if (nSize > kLargestBuffer)
    throw std::length_error("EncodeBuffer: 4 GiB or more is no stream (its lengths are 32-bit)");
  if (codec != Codec::lzss && level != Level::classic)
    throw std::invalid_argument(
        "EncodeBuffer: the fast and best levels are encoders of the LZSS stream only");
  std::unique_ptr<CCompressedFile> pStream = MakeStream(TypeIndexOf(codec));
  if (codec == Codec::lzss) static_cast<CLzssFile&>(*pStream).SetEncoder(LevelNumberOf(level));
  OpenOn(*pStream, sink, FlagsOf(OpenMode::create));
  pStream->Write(pData, static_cast<UINT>(nSize));
  pStream->Close();
}

// Whole: the bytes delivered are the recorded length and the stream then ends at its end code.
void ExpectWhole(CCompressedFile& stream, std::size_t nDone) {
  BYTE probe;
  if (!stream.IsDamaged() && nDone == stream.GetLength() && stream.Read(&probe, 1) == 0 &&
      !stream.IsDamaged())
    return;
  throw DamagedStream(static_cast<std::size_t>(CStreamOnStore::NextUnread(stream)), nDone);
}

// The stream of the nSize bytes at pStream, open for reading on source; its header checked.
std::unique_ptr<CCompressedFile> OpenToDecode(const void* pStream, std::size_t nSize, CMemorySource& source) {
  if (nSize > kLargestBuffer) throw std::length_error("DecodeBuffer: 4 GiB or more is no stream file");
  std::unique_ptr<CCompressedFile> pDecoder = MakeStream(CCompressedFile::TypeOfMagic(pStream, nSize));
  OpenOn(*pDecoder, source, FlagsOf(OpenMode::read));
  if (pDecoder->IsDamaged())
    throw DamagedStream(static_cast<std::size_t>(CStreamOnStore::NextUnread(*pDecoder)), 0);
  return pDecoder;
}

std::string DamageText(std::size_t nOffset, std::size_t nDelivered) {
  return "damaged stream: decoding stopped at byte " + std::to_string(nOffset) +
         " of the stream file, after " + std::to_string(nDelivered) + " bytes of data";
}

}  // namespace

DamagedStream::DamagedStream(std::size_t nOffset, std::size_t nDelivered)
    : std::runtime_error(DamageText(nOffset, nDelivered)), m_nOffset(nOffset), m_nDelivered(nDelivered) {}

DamagedStream::~DamagedStream() = default;

std::size_t EncodedSizeBound(Codec codec, std::size_t nSize) {
  switch (codec) {
    case Codec::lzss:
      return kStreamHeaderSize + BytesOfBits(kLzssLiteralBits * nSize + kLzssEndCodeBits);
    case Codec::huffman:
      return kStreamHeaderSize +
             BytesOfBits(kHuffmanLongestCode * (nSize + 1) + 8 * std::min(nSize, kHuffmanSymbols));
    case Codec::lzw: {
      const std::size_t nCodes =
          nSize + kLzwControlCodes * (nSize / kLzwCodesPerDictionary + 1) + 1;  // the end code
      return kStreamHeaderSize + BytesOfBits(kLzwLongestCode * nCodes);
    }
    case Codec::none:
      break;
  }
  return nSize;
}

std::vector<unsigned char> EncodeBuffer(Codec codec, const void* pData, std::size_t nSize, Level level) {
  std::vector<unsigned char> stream;
  CMemorySink sink(&stream);
  EncodeInto(codec, pData, nSize, level, sink);
  stream.resize(static_cast<std::size_t>(sink.GetSize()));
  return stream;
}

std::size_t EncodeBuffer(Codec codec, const void* pData, std::size_t nSize, void* pStream,
                         std::size_t nCapacity, Level level) {
  CMemorySink sink(pStream, nCapacity);
  EncodeInto(codec, pData, nSize, level, sink);
  return static_cast<std::size_t>(sink.GetSize());
}

std::size_t DecodedSize(const void* pStream, std::size_t nSize) {
  if (CodecOfType(CCompressedFile::TypeOfMagic(pStream, nSize)) == Codec::none) return nSize;
  if (nSize < kStreamHeaderSize) throw DamagedStream(nSize, 0);
  return LoadLE32(static_cast<const BYTE*>(pStream) + kStreamMagicSize);
}

std::vector<unsigned char> DecodeBuffer(const void* pStream, std::size_t nSize) {
  CMemorySource source(pStream, nSize);
  std::unique_ptr<CCompressedFile> pDecoder = OpenToDecode(pStream, nSize, source);
  const std::size_t nLength = pDecoder->GetLength();
  // The room grows with what arrives, never ahead of what the payload can give.
  std::vector<unsigned char> data(std::min(nLength, kBytesPerPayloadByte * nSize + kFirstRoomSlack));
  std::size_t nDone = 0;
  while (nDone < nLength) {
    if (nDone == data.size()) data.resize(std::min(nLength, 2 * data.size()));
    const UINT nGot =
        pDecoder->Read(data.data() + nDone, static_cast<UINT>(std::min(data.size() - nDone, kLargestRead)));
    if (nGot == 0) break;
    nDone += nGot;
  }
  data.resize(nDone);
  ExpectWhole(*pDecoder, nDone);
  return data;
}

std::size_t DecodeBuffer(const void* pStream, std::size_t nSize, void* pData, std::size_t nCapacity) {
  CMemorySource source(pStream, nSize);
  std::unique_ptr<CCompressedFile> pDecoder = OpenToDecode(pStream, nSize, source);
  const std::size_t nLength = pDecoder->GetLength();
  if (nLength > nCapacity)
    throw std::length_error("DecodeBuffer: the stream holds " + std::to_string(nLength) +
                            " bytes, the buffer " + std::to_string(nCapacity));
  auto* pOut = static_cast<BYTE*>(pData);
  std::size_t nDone = 0;
  while (nDone < nLength) {
    const UINT nGot =
        pDecoder->Read(pOut + nDone, static_cast<UINT>(std::min(nLength - nDone, kLargestRead)));
    if (nGot == 0) break;
    nDone += nGot;
  }
  ExpectWhole(*pDecoder, nDone);
  return nDone;
}

}  // namespace kelto
