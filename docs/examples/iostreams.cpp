// iostreams.cpp - stream files as C++ streams: lines written and read back, a stream file in
// a std::stringstream, and what a damaged stream does to the stream state.
#include <kelto/Buffer.h>
#include <kelto/Iostream.h>

#include <cstdio>
#include <sstream>
#include <string>

#include "Expect.h"

using kelto_example::Expect;

int main() {
  //! [files]
  {
    kelto::ofstream out("notes.lzs");  // LZSS, classic level; or kelto::ofstream(path, codec, level)
    for (int i = 1; i <= 1000; ++i) out << "note " << i << '\n';
    out.close();  // the end code and the lengths; the destructor would close it too
    if (!out) std::fprintf(stderr, "notes.lzs: not written whole\n");
  }
  kelto::ifstream in("notes.lzs");  // the codec from the magic
  int nLines = 0;
  for (std::string strLine; std::getline(in, strLine);) ++nLines;
  if (in.bad()) std::fprintf(stderr, "notes.lzs: damaged\n");
  //! [files]
  Expect(nLines == 1000 && !in.bad(), "a thousand lines back");

  //! [memory]
  // Any seekable sink takes a stream file (the length pair is written last, at its start); any
  // readable source gives one back, read up to the end of its record and not a byte further.
  std::stringstream sink;
  {
    kelto::ostream out(sink, kelto::Codec::huffman);
    out << "into a stringstream";
  }
  kelto::istream decoded(sink);
  std::string strBack;
  std::getline(decoded, strBack);  // "into a stringstream"
  //! [memory]
  Expect(strBack == "into a stringstream", "the text from the stringstream");

  //! [damage]
  std::istringstream cut(sink.str().substr(0, 20));
  kelto::istream damaged(cut);
  damaged.exceptions(std::ios::badbit);  // without it: badbit only
  try {
    std::string strLine;
    std::getline(damaged, strLine);
  } catch (const kelto::DamagedStream& e) {
    std::printf("%s\n", e.what());
  }
  //! [damage]
  Expect(damaged.bad(), "a cut stream to set badbit");
  return kelto_example::Failures();
}
