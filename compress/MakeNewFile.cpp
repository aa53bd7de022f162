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
constexpr int kTypeCount = static_cast<int>(sizeof kMakeByType / sizeof kMakeByType[0]);
static_assert(kTypeCount == sizeof kelto::kStreamMagic / sizeof kelto::kStreamMagic[0],
              "one class per magic");

}  // namespace

CCompressedFile* CCompressedFile::MakeNewFile(const char* pszPath, int nType) {
  // A path names the class by its magic, whatever type index came with it.
  if (pszPath != nullptr && pszPath[0] != '\0') nType = FileType(pszPath);
  if (nType >= 0 && nType < kTypeCount) return kMakeByType[nType]();
  return kelto::AllocateObject<CUncompressedFile>();
}
