// LzssLevels.h - the fast and the best LZSS encoders and the bit string they write (internal).
//
// Both encoders write items of the LZSS payload (literal: flag 1 and the byte, 9 bits; match:
// flag 0, the 12-bit window position of its source and the length minus 2 in 4 bits, 17 bits)
// that every reader of the format decodes, but not the items of the stream's own encoder:
// the fast one searches hash chains, the best one parses each block for the fewest bits.
// Input offset k of the stream sits at window position (1 + k) mod 4096. Every item they
// write keeps these rules, whatever the input:
//   - a match's source is 1 to 4079 bytes back and never before the first byte of the stream
//     (nothing comes from the zero-filled window);
//   - the source is never at window position 0, which as a position field is the end code;
//   - a match is 2 to 17 bytes long and ends inside the data given.
// The end code is not written: the stream writes it once, after the last item.
#ifndef KELTO_COMPRESS_LZSSLEVELS_H_
#define KELTO_COMPRESS_LZSSLEVELS_H_

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "LzssItems.h"
#include "platform/WinTypes.h"

namespace kelto {

// A string of bits, most significant bit of each byte first, as the stream's bit packer
// writes them. Pieces encoded apart are joined with Append at any bit offset.
class BitString {
 public:
  // Appends the low nCount bits of dwCode, highest first; nCount from 1 to 32.
  void Put(std::uint32_t dwCode, int nCount) {
    m_acc = (m_acc << nCount) | (dwCode & (0xFFFFFFFFu >> (32 - nCount)));
    m_nPending += nCount;
    if (m_nPending >= 32) Spill();
  }
  // Appends all bits of other.
  void Append(const BitString& other);
  // Bits held.
  std::uint64_t Size() const { return 8 * static_cast<std::uint64_t>(m_nBytes) + m_nPending; }
  // The bits packed into bytes, the last byte filled up with zero bits.
  std::vector<BYTE> Bytes() const;
  // Room for nBits more bits without a reallocation.
  void Reserve(std::uint64_t nBits);
  // Empties the string; the room it had stays for reuse.
  void Clear();

  // The whole bytes held, then the bits after them: a count of 0 to 31 in *pnBits and the
  // bits in the low places of the result.
  const BYTE* Data() const { return m_bytes.data(); }
  std::size_t WholeBytes() const { return m_nBytes; }
  std::uint32_t Tail(int* pnBits) const {
    *pnBits = m_nPending;
    return m_nPending ? static_cast<std::uint32_t>(m_acc) & (0xFFFFFFFFu >> (32 - m_nPending)) : 0;
  }

 private:
  void Spill() {
    if (m_bytes.size() - m_nBytes < 4) Grow(4);
    m_nPending -= 32;
    const auto w = static_cast<std::uint32_t>(m_acc >> m_nPending);
    BYTE* const p = m_bytes.data() + m_nBytes;
    p[0] = static_cast<BYTE>(w >> 24);
    p[1] = static_cast<BYTE>(w >> 16);
    p[2] = static_cast<BYTE>(w >> 8);
    p[3] = static_cast<BYTE>(w);
    m_nBytes += 4;
  }
  void Grow(std::size_t nMore);
  void PutBytes(const BYTE* p, std::size_t n);

  std::vector<BYTE> m_bytes;  // whole bytes in [0, m_nBytes), then room
  std::size_t m_nBytes = 0;
  std::uint64_t m_acc = 0;  // the pending bits in its low m_nPending places
  int m_nPending = 0;       // 0 to 31 between calls
};

// The encoders' common signature. They write to pOut the items for pData[nHistory,
// nHistory + nLength). pData[0, nHistory) are the bytes just before them in the stream, which
// matches may copy (only the last 4079 can be reached; more than nOffset bytes of them cannot
// exist and the excess is ignored). nOffset is the input offset of pData[nHistory] in the
// whole stream, which fixes the window positions. The items depend only on these arguments.
using LzssEncoder = void (*)(const BYTE* pData, std::size_t nHistory, std::size_t nLength,
                             std::uint64_t nOffset, BitString* pOut);

// Greedy with one step of lazy evaluation over hash chains of 3-byte prefixes, a few
// candidates deep: tuned for speed.
void EncodeLzssFast(const BYTE* pData, std::size_t nHistory, std::size_t nLength, std::uint64_t nOffset,
                    BitString* pOut);

// The fewest bits for each block of kLzssBestBlockSize positions (counted from pData[nHistory];
// no match runs over a block's end): a longest-match search in a binary tree over the last
// 4079 positions, then a parse that minimises 9 bits per literal and 17 per match. Within a
// block no valid parse of the same bytes is shorter, as long as no search path is longer than
// kLzssBestSearchDepth nodes.
void EncodeLzssBest(const BYTE* pData, std::size_t nHistory, std::size_t nLength, std::uint64_t nOffset,
                    BitString* pOut);

constexpr std::size_t kLzssBestBlockSize = 64 * 1024;
constexpr int kLzssBestSearchDepth = 256;

enum class LzssLevel { kFast, kBest };

// The encoder of a level.
LzssEncoder LzssEncoderOf(LzssLevel level);

// Segments of one input are encoded apart, each with the 4096 bytes before it as its history.
constexpr std::size_t kLzssSegmentSize = 1 << 20;

// Items of the whole input pData[0, nSize), a stream of its own (input offset 0 at pData),
// cut into segments of nSegmentSize bytes at multiples of it, and the segments' bits joined
// in order into pOut, on the calling thread: what LzssSegmenter writes, in one call.
void EncodeLzssSegments(LzssLevel level, const BYTE* pData, std::size_t nSize, BitString* pOut,
                        std::size_t nSegmentSize = kLzssSegmentSize);

// The segmented encoding of one input that arrives in pieces of any size, as a stream is
// written: the same cut points and the same bits as EncodeLzssSegments over the whole input,
// whatever the pieces and nThreads. Each full segment is encoded on a worker thread (with
// nThreads 1, or when no thread can be started, on the calling thread) and the segments' bits
// go to the sink in input order, on the calling thread. At most nThreads segments are held at
// once, the one being gathered included, each with its bits. Not for use from several threads.
class LzssSegmenter {
 public:
  // Receives the bits of each segment in turn; what it throws leaves Write or Finish.
  using Sink = std::function<void(const BitString&)>;

  // nThreads 0 means 1. Starts no thread and takes no memory until input arrives.
  LzssSegmenter(LzssLevel level, unsigned nThreads, std::size_t nSegmentSize = kLzssSegmentSize);
  LzssSegmenter(const LzssSegmenter&) = delete;
  LzssSegmenter& operator=(const LzssSegmenter&) = delete;
  // Stops the workers and waits for them; segments not yet handed to the sink are dropped.
  ~LzssSegmenter();

  // Takes the next n bytes of the input; segments that complete go to the encoders, and the
  // bits of the oldest go to the sink whenever nThreads segments are held. After an exception
  // (from the sink, or an encoder's bad_alloc) the bits handed over so far are not the whole
  // input's and the object is good only for destruction.
  void Write(const BYTE* p, std::size_t n, const Sink& sink);
  // Encodes what is left and hands the bits of every segment not yet handed over to the sink.
  void Finish(const Sink& sink);

 private:
  struct Segment {
    std::unique_ptr<BYTE[]> pData;  // the history, then the segment's bytes
    std::size_t nHistory = 0;
    std::size_t nLength = 0;
    std::uint64_t nOffset = 0;  // of the segment's first byte in the input
    BitString bits;
    std::exception_ptr error;  // what the encoder threw
    bool bDone = false;        // encoded (guarded by m_lock while workers run)
  };

  void StartSegment();
  void Submit(const Sink& sink, bool bHere);
  void HandOverOldest(const Sink& sink);
  void Encode(Segment* pSegment) const;
  void Work();

  const LzssEncoder m_encode;
  const unsigned m_nThreads;
  const std::size_t m_nSegmentSize;
  std::uint64_t m_nTaken = 0;                     // input bytes taken so far
  std::unique_ptr<Segment> m_pGathering;          // the segment being filled
  std::deque<std::unique_ptr<Segment>> m_held;    // submitted, in input order
  std::vector<std::unique_ptr<Segment>> m_spare;  // handed over, kept for reuse
  BYTE m_history[lzss::kWindowSize];              // the last bytes before m_pGathering's
  std::size_t m_nHistory = 0;

  std::mutex m_lock;
  std::condition_variable m_work;  // a segment is queued, or m_bStop
  std::condition_variable m_done;  // a segment is encoded
  std::deque<Segment*> m_queue;    // submitted, not yet taken by a worker
  bool m_bStop = false;
  std::vector<std::thread> m_workers;
};

namespace lzss_detail {

// One piece of an encoder's work: at most 4096 bytes of history and at most kLargestPiece
// bytes to code, so that positions within pData fit 32 bits with room to spare.
using PieceEncoder = void (*)(const BYTE* pData, std::uint32_t nHistory, std::uint32_t nLength,
                              std::uint64_t nOffset, BitString* pOut);
constexpr std::size_t kLargestPiece = std::size_t{1} << 30;

// Trims the history to what can exist and can be reached, and hands the data to encode in
// pieces of at most kLargestPiece bytes, each with the 4096 bytes before it.
void EncodeInPieces(PieceEncoder encode, const BYTE* pData, std::size_t nHistory, std::size_t nLength,
                    std::uint64_t nOffset, BitString* pOut);

// A match item: flag 0, the window position of the source, the length minus 2.
inline void PutMatch(BitString* pOut, std::uint32_t nSourcePosition, std::uint32_t nLength) {
  pOut->Put(((nSourcePosition & lzss::kWindowMask) << lzss::kLengthBits) | (nLength - lzss::kMinMatch),
            lzss::kMatchBits);
}
inline void PutLiteral(BitString* pOut, BYTE c) { pOut->Put(lzss::kLiteralFlag | c, lzss::kLiteralBits); }

}  // namespace lzss_detail

}  // namespace kelto

#endif  // KELTO_COMPRESS_LZSSLEVELS_H_
