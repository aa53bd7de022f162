// MakeNewFile.cpp - CCompressedFile::MakeNewFile: the stream factory, the one unit that
// knows every codec class.
#include "MakeNewFile.h"

#include <cerrno>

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

namespace kelto {

namespace {

// Opens pStream on pszPath in nOpenFlags, or throws the cause Open reports.
std::unique_ptr<CCompressedFile> OpenOrThrow(CCompressedFile* pStream, const char* pszPath, UINT nOpenFlags) {
  std::unique_ptr<CCompressedFile> pOwned(pStream);
  if (!pOwned) AfxThrowFileException(CFileException::genericException, ENOMEM, pszPath);
  // A refusal that names no cause of its own still says which file and that it failed.
  CFileException error(CFileException::genericException, -1, pszPath, "the stream could not be opened");
  if (!pOwned->Open(pszPath, nOpenFlags, &error)) throw error;
  return pOwned;
}

}  // namespace

std::unique_ptr<CCompressedFile> OpenStream(const char* pszPath, Codec codec, OpenMode mode, Level level) {
  if (codec != Codec::lzss && level != Level::classic)
    AfxThrowFileException(CFileException::invalidFile, EINVAL, pszPath,
                          "the fast and best levels are encoders of the LZSS stream only");
  CCompressedFile* pStream = CCompressedFile::MakeNewFile(nullptr, TypeIndexOf(codec));
  if (pStream && codec == Codec::lzss) static_cast<CLzssFile*>(pStream)->SetEncoder(LevelNumberOf(level));
  return OpenOrThrow(pStream, pszPath, FlagsOf(mode));
}

std::unique_ptr<CCompressedFile> OpenStreamForReading(const char* pszPath) {
  CFileException error;
  CFile probe;
  if (!probe.Open(pszPath, FlagsOf(OpenMode::read), &error)) throw error;
  if (!probe.IsSeekable())
    AfxThrowFileException(CFileException::badSeek, ESPIPE, pszPath,
                          "a pipe cannot be opened twice to read its magic; decode it with kelto::istream");
  char magic[kStreamMagicSize];
  const int nType = CCompressedFile::TypeOfMagic(magic, probe.Read(magic, sizeof magic));
  probe.Close();
  return OpenOrThrow(CCompressedFile::MakeNewFile(nullptr, nType), pszPath, FlagsOf(OpenMode::read));
}

}  // namespace kelto
