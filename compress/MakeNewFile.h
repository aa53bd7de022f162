// MakeNewFile.h - the stream factory CCompressedFile::MakeNewFile and every class it makes.
//
// The one header that knows every codec: a caller that picks the stream class from a
// file's magic or a type index includes this (or the umbrella KeltoCompress.h).
//   MakeNewFile(pszPath, nType)  a new, unopened stream of the class that fits the file's
//                                magic (a path that is given wins over nType), or of nType
//                                when pszPath is null or empty: 0 CHuffmanFile,
//                                1 CLzssFile, 2 CLzwFile, any other CUncompressedFile;
//                                null when the allocation fails. The caller deletes it.
#ifndef KELTO_MAKENEWFILE_H_
#define KELTO_MAKENEWFILE_H_

#include "CompressedFile.h"
#include "HuffmanFile.h"
#include "LzssFile.h"
#include "LzwFile.h"
#include "UncompressedFile.h"

#endif  // KELTO_MAKENEWFILE_H_
