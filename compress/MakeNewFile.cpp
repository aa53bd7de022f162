// MakeNewFile.cpp - CCompressedFile::MakeNewFile: the stream factory, the one unit that
// knows every codec class.
#include "MakeNewFile.h"

#include "platform/Allocate.h"

namespace {

CCompressedFile* MakeHuffman() { return kelto::AllocateObject<CHuffmanFile>(); }
CCompressedFile* MakeLzss() { return kelto::AllocateObject<CLzssFile>(); }
CCompressedFile* MakeLzw() { return kelto::AllocateObject<CLzwFile>(); }

// The codec classes by type index; any other index is the pass-through stream.
constexpr CCompressedFile* (*kMakeByType[])() = {MakeHuffman, MakeLzss, MakeLzw};
static_assert(sizeof kMakeByType / sizeof kMakeByType[0] == kelto::kCodecCount, "one class per magic");
static_assert(kelto::TypeIndexOf(kelto::Codec::huffman) == 0 && kelto::TypeIndexOf(kelto::Codec::lzss) == 1 &&
                  kelto::TypeIndexOf(kelto::Codec::lzw) == 2,
              "the classes in type index order");

}  // namespace

CCompressedFile* CCompressedFile::MakeNewFile(const char* pszPath, int nType) {
  // A path names the class by its magic, whatever type index came with it.
  if (pszPath != nullptr && pszPath[0] != '\0') nType = FileType(pszPath);
  if (kelto::CodecOfType(nType) != kelto::Codec::none) return kMakeByType[nType]();
  return kelto::AllocateObject<CUncompressedFile>();
}
