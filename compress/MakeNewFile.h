// MakeNewFile.h - the stream factory CCompressedFile::MakeNewFile and every class it makes.
//
// The one header that knows every codec: a caller that picks the stream class from a
// file's magic or a type index includes this (or the umbrella KeltoCompress.h).
//   MakeNewFile(pszPath, nType)  a new, unopened stream of the class that fits the file's
//                                magic (a path that is given wins over nType), or of nType
//                                when pszPath is null or empty: 0 CHuffmanFile,
//                                1 CLzssFile, 2 CLzwFile, any other CUncompressedFile;
//                                null when the allocation fails. The caller deletes it.
//   kelto::OpenStream(...)       the same as an open handle that the caller may move and
//   kelto::OpenStreamForReading  store (std::unique_ptr), or a CFileException thrown
#ifndef KELTO_MAKENEWFILE_H_
#define KELTO_MAKENEWFILE_H_

#include <memory>

#include "CompressedFile.h"
#include "HuffmanFile.h"
#include "LzssFile.h"
#include "LzwFile.h"
#include "UncompressedFile.h"
#include "platform/Export.h"

namespace kelto {

// A stream of codec's class, open on pszPath in mode, its LZSS encoder level (the other
// codecs have one encoder: level classic). Close it before it goes, as every writing stream:
// the handle's destruction closes the file without the end code and the length pair. Throws
// CFileException (cause and path, as Open reports them) when it cannot be opened, for a level
// other than classic with another codec, and when memory cannot be had.
KELTO_COMPRESS_API std::unique_ptr<CCompressedFile> OpenStream(const char* pszPath, Codec codec, OpenMode mode,
                                                               Level level = Level::classic);
// The stream file at pszPath open for reading with the class its magic names; a file without
// a known magic is read as it is (the pass-through stream). The magic is read through a first
// open of the path, so a pipe (a FIFO) is refused (badSeek): read one with kelto::istream.
// Throws CFileException as OpenStream.
KELTO_COMPRESS_API std::unique_ptr<CCompressedFile> OpenStreamForReading(const char* pszPath);

}  // namespace kelto

#endif  // KELTO_MAKENEWFILE_H_
