// LzssLevels.cpp - the bit string of the LZSS encoder levels and the segmented encoding of
// one input on several threads.
#include "LzssLevels.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

namespace kelto {

void BitString::Grow(std::size_t nMore) { m_bytes.resize(std::max(m_nBytes + nMore, 2 * m_bytes.size())); }

void BitString::PutBytes(const BYTE* p, std::size_t n) {
  if (m_bytes.size() - m_nBytes < n) Grow(n);
  std::copy(p, p + n, m_bytes.data() + m_nBytes);
  m_nBytes += n;
}

void BitString::Append(const BitString& other) {
  if (m_nPending % 8 == 0) {
    // Byte-aligned: whole bytes go as they are.
    BYTE pending[4];
    const int nPendingBytes = m_nPending / 8;
    for (int i = 0; i < nPendingBytes; ++i)
      pending[i] = static_cast<BYTE>(m_acc >> (m_nPending - 8 * (i + 1)));
    m_nPending = 0;
    PutBytes(pending, static_cast<std::size_t>(nPendingBytes));
    PutBytes(other.m_bytes.data(), other.m_nBytes);
  } else {
    const BYTE* p = other.m_bytes.data();
    const BYTE* const pEnd = p + other.m_nBytes;
    for (; pEnd - p >= 4; p += 4)
      Put(static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
              static_cast<std::uint32_t>(p[2]) << 8 | p[3],
          32);
    for (; p != pEnd; ++p) Put(*p, 8);
  }
  if (other.m_nPending > 0) Put(static_cast<std::uint32_t>(other.m_acc), other.m_nPending);
}

std::vector<BYTE> BitString::Bytes() const {
  std::vector<BYTE> out(m_bytes.begin(), m_bytes.begin() + static_cast<std::ptrdiff_t>(m_nBytes));
  int n = m_nPending;
  for (; n >= 8; n -= 8) out.push_back(static_cast<BYTE>(m_acc >> (n - 8)));
  if (n > 0) out.push_back(static_cast<BYTE>(m_acc << (8 - n)));
  return out;
}

void BitString::Reserve(std::uint64_t nBits) {
  const std::size_t nMore = static_cast<std::size_t>(nBits / 8) + 8;
  if (m_bytes.size() - m_nBytes < nMore) Grow(nMore);
}

void BitString::Clear() {
  m_nBytes = 0;
  m_acc = 0;
  m_nPending = 0;
}

namespace lzss_detail {

void EncodeInPieces(PieceEncoder encode, const BYTE* pData, std::size_t nHistory, std::size_t nLength,
                    std::uint64_t nOffset, BitString* pOut) {
  // Bytes before the stream's first byte cannot be history.
  if (nHistory > nOffset) {
    pData += nHistory - nOffset;
    nHistory = static_cast<std::size_t>(nOffset);
  }
  const BYTE* const pStart = pData + nHistory;
  for (std::size_t nDone = 0; nDone < nLength;) {
    const std::size_t nPiece = std::min(nLength - nDone, kLargestPiece);
    const std::size_t nBefore = std::min<std::size_t>(nHistory + nDone, lzss::kWindowSize);
    encode(pStart + nDone - nBefore, static_cast<std::uint32_t>(nBefore), static_cast<std::uint32_t>(nPiece),
           nOffset + nDone, pOut);
    nDone += nPiece;
  }
}

}  // namespace lzss_detail

LzssEncoder LzssEncoderOf(LzssLevel level) {
  return level == LzssLevel::kBest ? &EncodeLzssBest : &EncodeLzssFast;
}

void EncodeLzssSegments(LzssLevel level, const BYTE* pData, std::size_t nSize, BitString* pOut,
                        std::size_t nSegmentSize) {
  const LzssEncoder encode = LzssEncoderOf(level);
  if (nSegmentSize == 0) nSegmentSize = kLzssSegmentSize;
  for (std::size_t nStart = 0; nStart < nSize; nStart += nSegmentSize) {
    const std::size_t nHistory = std::min<std::size_t>(nStart, lzss::kWindowSize);
    encode(pData + nStart - nHistory, nHistory, std::min(nSegmentSize, nSize - nStart), nStart, pOut);
  }
}

LzssSegmenter::LzssSegmenter(LzssLevel level, unsigned nThreads, std::size_t nSegmentSize)
    : m_encode(LzssEncoderOf(level)),
      m_nThreads(nThreads ? nThreads : 1),
      m_nSegmentSize(nSegmentSize ? nSegmentSize : kLzssSegmentSize) {}

LzssSegmenter::~LzssSegmenter() {
  {
    std::lock_guard<std::mutex> lock(m_lock);
    m_bStop = true;
  }
  m_work.notify_all();
  for (auto& worker : m_workers) worker.join();
}

void LzssSegmenter::Write(const BYTE* p, std::size_t n, const Sink& sink) {
  while (n > 0) {
    if (!m_pGathering) StartSegment();
    Segment& segment = *m_pGathering;
    const std::size_t nTake = std::min(n, m_nSegmentSize - segment.nLength);
    std::memcpy(segment.pData.get() + segment.nHistory + segment.nLength, p, nTake);
    segment.nLength += nTake;
    m_nTaken += nTake;
    p += nTake;
    n -= nTake;
    if (segment.nLength == m_nSegmentSize) Submit(sink, false);
  }
}

void LzssSegmenter::Finish(const Sink& sink) {
  // The last segment is encoded here, beside the workers: this thread would only wait.
  if (m_pGathering && m_pGathering->nLength > 0) Submit(sink, true);
  while (!m_held.empty()) HandOverOldest(sink);
}

// A spare segment, or a new one; its history is the last bytes of the segment before it.
void LzssSegmenter::StartSegment() {
  std::unique_ptr<Segment> segment;
  if (!m_spare.empty()) {
    segment = std::move(m_spare.back());
    m_spare.pop_back();
  } else {
    segment = std::make_unique<Segment>();
    segment->pData.reset(new BYTE[sizeof m_history + m_nSegmentSize]);
  }
  std::memcpy(segment->pData.get(), m_history, m_nHistory);
  segment->nHistory = m_nHistory;
  segment->nLength = 0;
  segment->nOffset = m_nTaken;
  segment->bits.Clear();
  segment->error = nullptr;
  segment->bDone = false;
  m_pGathering = std::move(segment);
}

// Keeps the history of the next segment, queues this one (or encodes it here, with bHere or
// when no worker runs), then hands over the oldest segments until fewer than m_nThreads are
// held. A worker is started whenever every one there is has a segment.
void LzssSegmenter::Submit(const Sink& sink, bool bHere) {
  Segment* const pSegment = m_pGathering.get();
  const std::size_t nAll = pSegment->nHistory + pSegment->nLength;
  m_nHistory = std::min(nAll, sizeof m_history);
  std::memcpy(m_history, pSegment->pData.get() + nAll - m_nHistory, m_nHistory);
  if (!bHere && m_nThreads > 1 && m_workers.size() < m_nThreads && m_workers.size() <= m_held.size()) {
    try {
      m_workers.emplace_back([this] { Work(); });
    } catch (const std::system_error&) {
      // No thread to be had: the workers there are (or this thread) do the work.
    }
  }
  if (bHere || m_workers.empty()) {
    Encode(pSegment);
    pSegment->bDone = true;
    m_held.push_back(std::move(m_pGathering));
  } else {
    {
      std::lock_guard<std::mutex> lock(m_lock);
      m_held.push_back(std::move(m_pGathering));
      m_queue.push_back(pSegment);
    }
    m_work.notify_one();
  }
  while (m_held.size() >= m_nThreads) HandOverOldest(sink);
}

// Waits for the oldest segment, takes it out of the held ones (so that nothing is handed over
// twice), gives its bits to the sink and keeps it for reuse.
void LzssSegmenter::HandOverOldest(const Sink& sink) {
  Segment* const pOldest = m_held.front().get();
  {
    std::unique_lock<std::mutex> lock(m_lock);
    m_done.wait(lock, [pOldest] { return pOldest->bDone; });
  }
  m_spare.push_back(std::move(m_held.front()));
  m_held.pop_front();
  if (pOldest->error) std::rethrow_exception(pOldest->error);
  sink(pOldest->bits);
}

void LzssSegmenter::Encode(Segment* pSegment) const {
  try {
    m_encode(pSegment->pData.get(), pSegment->nHistory, pSegment->nLength, pSegment->nOffset,
             &pSegment->bits);
  } catch (...) {
    pSegment->error = std::current_exception();
  }
}

void LzssSegmenter::Work() {
  for (;;) {
    Segment* pSegment;
    {
      std::unique_lock<std::mutex> lock(m_lock);
      m_work.wait(lock, [this] { return m_bStop || !m_queue.empty(); });
      if (m_bStop) return;
      pSegment = m_queue.front();
      m_queue.pop_front();
    }
    Encode(pSegment);
    {
      std::lock_guard<std::mutex> lock(m_lock);
      pSegment->bDone = true;
    }
    m_done.notify_all();
  }
}

}  // namespace kelto
