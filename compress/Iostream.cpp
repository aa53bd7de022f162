// Iostream.cpp - the C++ streams over the stream classes: CStreamBuffer and its byte stores.
//
// A writing buffer gathers what the ostream puts and hands it to the stream's Write in large
// pieces; a reading buffer refills from the stream's Read. Files are opened by path as any
// stream is; C++ streams are byte stores (CStreamOnStore), read strictly forward or written
// with a seek back for the length pair.
#include "Iostream.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <functional>
#include <streambuf>
#include <vector>

#include "MakeNewFile.h"
#include "StoreStream.h"
#include "platform/ByteStore.h"

namespace kelto {

namespace {

constexpr const char kCppStreamName[] = "C++ stream";
// The bytes a buffer gathers before a Write, and takes per Read.
constexpr std::size_t kBufferBytes = 64 * 1024;

[[noreturn]] void ThrowStreamFailed(const char* pszWhat) {
  AfxThrowFileException(CFileException::hardIO, EIO, kCppStreamName, pszWhat);
}

// A readable C++ stream, read strictly forward. The magic, read ahead to choose the class,
// is given again first; a record's end, once known, is the end of the store.
class CSourceStore final : public CByteStore {
 public:
  explicit CSourceStore(std::istream& source) : m_source(source) {}

  // Reads the first bytes ahead: those the magic takes, or fewer at the end of the source.
  const std::vector<char>& ReadAhead() {
    m_ahead.resize(kStreamMagicSize);
    m_ahead.resize(Take(m_ahead.data(), kStreamMagicSize));
    return m_ahead;
  }
  // Nothing after nEnd bytes of the store is read.
  void EndAt(ULONGLONG nEnd) { m_nEnd = nEnd; }

  UINT ReadAt(ULONGLONG, void* pBuf, UINT nCount) override {
    auto* p = static_cast<char*>(pBuf);
    UINT nDone = 0;
    if (m_nGiven < m_ahead.size()) {
      nDone = static_cast<UINT>(std::min<std::size_t>(nCount, m_ahead.size() - m_nGiven));
      std::memcpy(p, m_ahead.data() + m_nGiven, nDone);
      m_nGiven += nDone;
      m_nRead += nDone;
    }
    const ULONGLONG nLeft = m_nEnd > m_nRead ? m_nEnd - m_nRead : 0;
    const UINT nMore = static_cast<UINT>(std::min<ULONGLONG>(nCount - nDone, nLeft));
    const UINT nGot = Take(p + nDone, nMore);
    m_nRead += nGot;
    return nDone + nGot;
  }
  void WriteAt(ULONGLONG, const void*, UINT) override {
    ThrowStreamFailed("a stream being read takes no bytes");
  }
  ULONGLONG GetSize() const override { return CFile::kToEnd; }
  BOOL IsForwardOnly() const override { return TRUE; }

 private:
  UINT Take(char* p, UINT nCount) {
    if (nCount == 0) return 0;
    m_source.read(p, nCount);
    if (m_source.bad()) ThrowStreamFailed("the source failed while it was read");
    return static_cast<UINT>(m_source.gcount());
  }

  std::istream& m_source;
  std::vector<char> m_ahead;
  std::size_t m_nGiven = 0;
  ULONGLONG m_nRead = 0;  // bytes of the store delivered, those read ahead included
  ULONGLONG m_nEnd = CFile::kToEnd;
};

// A C++ stream written from its put position on, seeking back for the length pair.
class CSinkStore final : public CByteStore {
 public:
  CSinkStore(std::ostream& sink, std::streampos start) : m_sink(sink), m_start(start) {}

  UINT ReadAt(ULONGLONG, void*, UINT) override { return 0; }
  void WriteAt(ULONGLONG nPos, const void* pBuf, UINT nCount) override {
    if (nPos != m_nPos && !m_sink.seekp(m_start + static_cast<std::streamoff>(nPos)))
      ThrowStreamFailed("the sink cannot seek back to the stream's length pair");
    if (!m_sink.write(static_cast<const char*>(pBuf), nCount))
      ThrowStreamFailed("the sink refused the bytes");
    m_nPos = nPos + nCount;
    m_nSize = std::max(m_nSize, m_nPos);
  }
  ULONGLONG GetSize() const override { return m_nSize; }
  // Puts the sink after the stream file.
  void SeekToEnd() {
    if (m_nPos != m_nSize) m_sink.seekp(m_start + static_cast<std::streamoff>(m_nSize));
  }

 private:
  std::ostream& m_sink;
  std::streampos m_start;
  ULONGLONG m_nPos = 0;
  ULONGLONG m_nSize = 0;
};

std::unique_ptr<CCompressedFile> MakeStream(Codec codec, Level level) {
  std::unique_ptr<CCompressedFile> pStream(CCompressedFile::MakeNewFile(nullptr, TypeIndexOf(codec)));
  if (!pStream) throw std::bad_alloc();
  if (codec == Codec::lzss) static_cast<CLzssFile&>(*pStream).SetEncoder(LevelNumberOf(level));
  return pStream;
}

}  // namespace

class CStreamBuffer final : public std::streambuf {
 public:
  // Takes an open stream, and the store it stands on (null for a file opened by path).
  CStreamBuffer(std::unique_ptr<CCompressedFile> pStream, std::unique_ptr<CByteStore> pStore)
      : m_pStream(std::move(pStream)), m_pStore(std::move(pStore)), m_buffer(kBufferBytes) {
    if (m_pStream->m_bWriting) setp(m_buffer.data(), m_buffer.data() + m_buffer.size());
  }
  ~CStreamBuffer() override { Close(); }
  CStreamBuffer(const CStreamBuffer&) = delete;
  CStreamBuffer& operator=(const CStreamBuffer&) = delete;

  bool IsOpen() const { return m_pStream && m_pStream->m_bOpen; }

  // Closes the stream: whole when every write went, else without the end code and lengths,
  // so that the file reads as damaged. False when it was not closed whole.
  bool Close() noexcept {
    if (!IsOpen()) return !m_bFailed;
    const bool bWriting = m_pStream->m_bWriting != FALSE;
    try {
      if (bWriting) Drain();
      // After a failed write the coder's state is half done: no end code may follow it.
      if (m_bFailed) ThrowStreamFailed("an earlier write failed: the stream lost bytes");
      m_pStream->Close();
    } catch (...) {
      m_bFailed = bWriting;
      try {
        m_pStream->CCompressedFile::Close();
      } catch (...) {
      }
    }
    if (auto* pSink = dynamic_cast<CSinkStore*>(m_pStore.get())) pSink->SeekToEnd();
    setp(nullptr, nullptr);
    setg(nullptr, nullptr, nullptr);
    return !m_bFailed;
  }

 protected:
  int_type overflow(int_type ch) override {
    if (!IsOpen() || !m_pStream->m_bWriting) return traits_type::eof();
    Drain();
    if (!traits_type::eq_int_type(ch, traits_type::eof())) {
      *pptr() = traits_type::to_char_type(ch);
      pbump(1);
    }
    return traits_type::not_eof(ch);
  }
  std::streamsize xsputn(const char* p, std::streamsize n) override {
    if (n < static_cast<std::streamsize>(m_buffer.size())) return std::streambuf::xsputn(p, n);
    if (!IsOpen() || !m_pStream->m_bWriting) return 0;
    // Large pieces go to the stream as they are.
    Drain();
    for (std::streamsize nDone = 0; nDone < n;) {
      const UINT nPiece = static_cast<UINT>(std::min<std::streamsize>(n - nDone, 1 << 30));
      Write(p + nDone, nPiece);
      nDone += nPiece;
    }
    return n;
  }
  int sync() override {
    if (IsOpen() && m_pStream->m_bWriting) Drain();
    return 0;
  }
  int_type underflow() override {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    if (!IsOpen() || !m_pStream->m_bReading) return traits_type::eof();
    const UINT nGot = m_pStream->Read(m_buffer.data(), static_cast<UINT>(m_buffer.size()));
    m_nDelivered += nGot;
    // A stream that stops at damage says so: the istream takes it for badbit.
    if (nGot < m_buffer.size() && m_pStream->IsDamaged())
      throw DamagedStream(static_cast<std::size_t>(Offset()), static_cast<std::size_t>(m_nDelivered));
    if (nGot == 0) return traits_type::eof();
    setg(m_buffer.data(), m_buffer.data(), m_buffer.data() + nGot);
    return traits_type::to_int_type(*gptr());
  }

 private:
  // Hands the gathered bytes to the stream.
  void Drain() {
    const std::ptrdiff_t n = pptr() - pbase();
    setp(m_buffer.data(), m_buffer.data() + m_buffer.size());
    if (n > 0) Write(m_buffer.data(), static_cast<UINT>(n));
  }
  void Write(const char* p, UINT nCount) {
    if (m_bFailed) ThrowStreamFailed("an earlier write failed: the stream lost bytes");
    try {
      m_pStream->Write(p, nCount);
    } catch (...) {
      m_bFailed = true;
      throw;
    }
  }
  // Where the decoder stands: the offset of the first byte it has not taken.
  ULONGLONG Offset() const {
    if (m_pStore) return CStreamOnStore::NextUnread(*m_pStream);
    return static_cast<const CFile&>(*m_pStream).GetPosition() - m_pStream->m_nBufferCount;
  }

  std::unique_ptr<CCompressedFile> m_pStream;
  std::unique_ptr<CByteStore> m_pStore;
  std::vector<char> m_buffer;
  bool m_bFailed = false;  // a write failed: the stream is never closed whole
  ULONGLONG m_nDelivered = 0;
};

namespace {

// The buffer of a stream opened by path; null when it cannot be opened.
std::unique_ptr<CStreamBuffer> OnPath(const std::function<std::unique_ptr<CCompressedFile>()>& open) {
  try {
    return std::make_unique<CStreamBuffer>(open(), nullptr);
  } catch (const CFileException&) {
    return nullptr;
  }
}

std::unique_ptr<CStreamBuffer> OnSource(std::istream& source) {
  auto pStore = std::make_unique<CSourceStore>(source);
  try {
    const std::vector<char>& magic = pStore->ReadAhead();
    const int nType = CCompressedFile::TypeOfMagic(magic.data(), magic.size());
    std::unique_ptr<CCompressedFile> pStream = MakeStream(CodecOfType(nType), Level::classic);
    if (!CStreamOnStore::Open(*pStream, *pStore, kCppStreamName, FlagsOf(OpenMode::read), nullptr))
      return nullptr;
    // A record ends after its header and its compressed length; nothing past it is taken.
    if (CodecOfType(nType) != Codec::none)
      pStore->EndAt(static_cast<ULONGLONG>(kStreamHeaderSize) + pStream->m_dwCompressedLength);
    return std::make_unique<CStreamBuffer>(std::move(pStream), std::move(pStore));
  } catch (const CFileException&) {
    return nullptr;
  }
}

std::unique_ptr<CStreamBuffer> OnSink(std::ostream& sink, Codec codec, Level level) {
  if (codec != Codec::lzss && level != Level::classic) return nullptr;
  const std::streampos start = sink.tellp();
  if (start == std::streampos(-1)) return nullptr;
  auto pStore = std::make_unique<CSinkStore>(sink, start);
  try {
    std::unique_ptr<CCompressedFile> pStream = MakeStream(codec, level);
    if (!CStreamOnStore::Open(*pStream, *pStore, kCppStreamName, FlagsOf(OpenMode::create), nullptr))
      return nullptr;
    return std::make_unique<CStreamBuffer>(std::move(pStream), std::move(pStore));
  } catch (const CFileException&) {
    return nullptr;
  }
}

}  // namespace

// Each class takes its buffer once built: the base stream starts without one, and failbit
// stands for a buffer that could not be had.
#define KELTO_ATTACH_BUFFER(pBuffer) \
  do {                               \
    if (pBuffer)                     \
      rdbuf(pBuffer.get());          \
    else                             \
      setstate(std::ios::failbit);   \
  } while (0)

ofstream::ofstream(const char* pszPath, Codec codec, Level level)
    : std::ostream(nullptr),
      m_pBuffer(OnPath([&] { return OpenStream(pszPath, codec, OpenMode::create, level); })) {
  KELTO_ATTACH_BUFFER(m_pBuffer);
}

ofstream::~ofstream() { close(); }

bool ofstream::is_open() const { return m_pBuffer && m_pBuffer->IsOpen(); }

void ofstream::close() {
  if (m_pBuffer && !m_pBuffer->Close()) setstate(std::ios::failbit);
}

ifstream::ifstream(const char* pszPath)
    : std::istream(nullptr), m_pBuffer(OnPath([&] { return OpenStreamForReading(pszPath); })) {
  KELTO_ATTACH_BUFFER(m_pBuffer);
}

ifstream::~ifstream() { close(); }

bool ifstream::is_open() const { return m_pBuffer && m_pBuffer->IsOpen(); }

void ifstream::close() {
  if (m_pBuffer) m_pBuffer->Close();
}

ostream::ostream(std::ostream& sink, Codec codec, Level level)
    : std::ostream(nullptr), m_pBuffer(OnSink(sink, codec, level)) {
  KELTO_ATTACH_BUFFER(m_pBuffer);
}

ostream::~ostream() { close(); }

bool ostream::is_open() const { return m_pBuffer && m_pBuffer->IsOpen(); }

void ostream::close() {
  if (m_pBuffer && !m_pBuffer->Close()) setstate(std::ios::failbit);
}

istream::istream(std::istream& source) : std::istream(nullptr), m_pBuffer(OnSource(source)) {
  KELTO_ATTACH_BUFFER(m_pBuffer);
}

istream::~istream() { close(); }

bool istream::is_open() const { return m_pBuffer && m_pBuffer->IsOpen(); }

void istream::close() {
  if (m_pBuffer) m_pBuffer->Close();
}

}  // namespace kelto
