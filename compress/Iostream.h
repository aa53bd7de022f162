// Iostream.h - stream files as C++ streams: kelto::ofstream, ifstream, ostream and istream.
//
// Each is a std::ostream or std::istream over a stream buffer that writes and reads through
// the stream classes: what goes in is encoded, what comes out decoded.
//   ofstream(path, codec, level)  writes a stream file at path (created or emptied)
//   ifstream(path)                reads the stream file at path, its codec from the magic
//   ostream(sink, codec, level)   writes a stream file into a seekable C++ stream
//   istream(source)               reads a stream file from any readable C++ stream (a pipe,
//                                 a socket), its codec from the magic
// A writing stream is closed whole, with the codec's end code and its lengths, by close() and
// by the destructor. The stream file's length pair is written last, at the start of the file:
// ostream needs a sink it can seek back in (a file, a std::stringstream); for a sink that
// cannot seek, encode into memory first (EncodeBuffer) or into a temporary file, then copy.
//
// Errors reach the stream state, as for the standard streams. A stream that cannot be opened
// sets failbit (is_open() is false). A failing write sets badbit, and that stream is closed
// without its end code and lengths: its file reads as damaged, never as whole (with
// Codec::none there is no header to tell it: only the state does). close() sets failbit when
// the stream could not be closed whole. Reading sets badbit when the stream is damaged or cut
// short, or its source fails. With exceptions(std::ios::badbit) the cause is thrown:
// kelto::DamagedStream for damage (<kelto/Buffer.h>), CFileException for a file or a C++
// stream that failed. One object serves one thread at a time, as the standard streams do.
#ifndef KELTO_IOSTREAM_H_
#define KELTO_IOSTREAM_H_

#include <istream>
#include <memory>
#include <ostream>

#include "Buffer.h"
#include "CompressedFile.h"
#include "platform/Export.h"

namespace kelto {

// The stream buffer of the classes below, over one stream of the class family.
class CStreamBuffer;

class KELTO_COMPRESS_API ofstream : public std::ostream {
 public:
  // Creates (or empties) the file at pszPath and opens a stream of codec on it, at level
  // (LZSS only). failbit when it cannot.
  explicit ofstream(const char* pszPath, Codec codec = Codec::lzss, Level level = Level::classic);
  // close(); an error then is lost, as a destructor cannot report it.
  ~ofstream() override;
  ofstream(const ofstream&) = delete;
  ofstream& operator=(const ofstream&) = delete;

  bool is_open() const;
  // Writes what is buffered, the end code and the lengths, and closes the file; failbit when
  // that fails or an earlier write failed.
  void close();

 private:
  std::unique_ptr<CStreamBuffer> m_pBuffer;
};

class KELTO_COMPRESS_API ifstream : public std::istream {
 public:
  // Opens the stream file at pszPath with the class its magic names; a file without a known
  // magic is read as it is. failbit when it cannot (also for a FIFO: read one with istream).
  explicit ifstream(const char* pszPath);
  ~ifstream() override;
  ifstream(const ifstream&) = delete;
  ifstream& operator=(const ifstream&) = delete;

  bool is_open() const;
  void close();

 private:
  std::unique_ptr<CStreamBuffer> m_pBuffer;
};

class KELTO_COMPRESS_API ostream : public std::ostream {
 public:
  // Writes a stream file of codec into sink from its put position on; sink must be able to
  // seek back there (tellp and seekp), else failbit: the length pair is written last.
  explicit ostream(std::ostream& sink, Codec codec = Codec::lzss, Level level = Level::classic);
  // close(); an error then is lost.
  ~ostream() override;
  ostream(const ostream&) = delete;
  ostream& operator=(const ostream&) = delete;

  bool is_open() const;
  // Closes the stream whole, as ofstream's close(), and leaves sink's put position just after
  // the stream file.
  void close();

 private:
  std::unique_ptr<CStreamBuffer> m_pBuffer;
};

class KELTO_COMPRESS_API istream : public std::istream {
 public:
  // Decodes the stream file that source holds from its get position on, reading strictly
  // forward. A stream file with a magic is read up to the end of its record and not a byte
  // further, so source then stands just after it; bytes without a known magic are read as
  // they are, to the end of source.
  explicit istream(std::istream& source);
  ~istream() override;
  istream(const istream&) = delete;
  istream& operator=(const istream&) = delete;

  bool is_open() const;
  void close();

 private:
  std::unique_ptr<CStreamBuffer> m_pBuffer;
};

}  // namespace kelto

#endif  // KELTO_IOSTREAM_H_
