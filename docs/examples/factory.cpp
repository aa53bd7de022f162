// factory.cpp - streams whose class is chosen at run time: written by type index, and read
// back by whatever codec each file's magic names.
#include <kelto/KeltoCompress.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

#include "Expect.h"

using kelto_example::Expect;

namespace {

//! [create]
// Writes strText to pszPath as a stream of the codec given; kelto::Codec::none is the
// pass-through stream (the bytes unchanged, no header).
bool WriteAs(kelto::Codec codec, const char* pszPath, const std::string& strText) {
  std::unique_ptr<CCompressedFile> out(CCompressedFile::MakeNewFile(nullptr, kelto::TypeIndexOf(codec)));
  if (!out || !out->Open(pszPath, CFile::modeCreate | CFile::modeWrite)) return false;
  out->Write(const_cast<char*>(strText.data()), static_cast<UINT>(strText.size()));
  out->Close();
  return true;
}
//! [create]

//! [decode]
// The data of any stream file: the factory makes the class that the file's magic names, and a
// file without a known magic is read as it is.
bool DecodeAny(const char* pszPath, std::string* pstrData) {
  std::unique_ptr<CCompressedFile> in(
      CCompressedFile::MakeNewFile(pszPath, kelto::TypeIndexOf(kelto::Codec::none)));
  if (!in || !in->Open(pszPath, CFile::modeRead)) return false;
  pstrData->clear();
  char buffer[16384];
  UINT nGot;
  while ((nGot = in->Read(buffer, sizeof buffer)) > 0) pstrData->append(buffer, nGot);
  const bool bWhole = !in->IsDamaged() && pstrData->size() == in->GetLength();
  in->Close();
  return bWhole;
}
//! [decode]

}  // namespace

int main() {
  std::string strText;
  for (int i = 0; i < 2000; ++i) strText += "row " + std::to_string(i % 50) + ", again and again\n";

  //! [types]
  const struct {
    kelto::Codec codec;
    const char* pszPath;
  } kinds[] = {{kelto::Codec::huffman, "text.huf"},
               {kelto::Codec::lzss, "text.lzs"},
               {kelto::Codec::lzw, "text.lzw"},
               {kelto::Codec::none, "text.txt"}};
  for (const auto& kind : kinds) {
    if (!WriteAs(kind.codec, kind.pszPath, strText)) return 1;
    // FileType reads the magic: the type index (kelto::CodecOfType names its codec), or -1
    // (kelto::Codec::none) for a file without a known magic.
    std::printf("%-8s type %2d\n", kind.pszPath, CCompressedFile::FileType(kind.pszPath));
  }
  //! [types]
  for (const auto& kind : kinds) {
    Expect(kelto::CodecOfType(CCompressedFile::FileType(kind.pszPath)) == kind.codec,
           "FileType to name the type written");
    std::string strBack;
    Expect(DecodeAny(kind.pszPath, &strBack), "every kind to decode whole through the factory");
    Expect(strBack == strText, "every kind to give back the text");
  }

  // Any file at all reads through the factory: without a magic it is the pass-through stream.
  std::ofstream("plain.csv") << "a,b,c\n1,2,3\n";
  std::string strPlain;
  Expect(kelto::CodecOfType(CCompressedFile::FileType("plain.csv")) == kelto::Codec::none,
         "a plain file to have no type");
  Expect(DecodeAny("plain.csv", &strPlain) && strPlain == "a,b,c\n1,2,3\n",
         "a plain file to come back as it is");

  //! [no-magic]
  // A codec class opened on a file without its kind of header reports damage at once.
  CLzssFile lzss;
  if (lzss.Open("plain.csv", CFile::modeRead)) {
    Expect(lzss.IsDamaged(), "an LZSS stream on a plain file to be damaged");
    lzss.Close();
  }
  //! [no-magic]
  return kelto_example::Failures();
}
