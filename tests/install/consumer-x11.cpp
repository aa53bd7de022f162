// consumer-x11.cpp - the installed headers beside X11's <X11/Xmd.h>, which defines BOOL and
// BYTE as unsigned char: with KELTO_NO_GLOBAL_TYPES defined first, both Kelto headers compile
// in the same unit, the unit's BOOL and BYTE stay X11's, and the streams and jobs work.
// Catches a public header that names a fixed-width type without kelto::. Usage:
// consumer-x11 FOLDER (a writable folder for its files).
#include <X11/Xmd.h>

#define KELTO_NO_GLOBAL_TYPES
#include <kelto/Buffer.h>
#include <kelto/Iostream.h>
#include <kelto/KeltoCompress.h>
#include <kelto/KeltoZip.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

static_assert(sizeof(BOOL) == 1 && sizeof(BYTE) == 1, "BOOL and BYTE are X11's");
static_assert(sizeof(kelto::BOOL) == sizeof(int), "Kelto's BOOL is its own");

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: consumer-x11 FOLDER\n");
    return 2;
  }
  const std::string strPath = std::string(argv[1]) + "/x11.lzw";
  BYTE data[4000];
  for (size_t i = 0; i < sizeof data; ++i) data[i] = static_cast<BYTE>("X11 and Kelto "[i % 14]);

  CLzwFile out;
  if (!out.Open(strPath.c_str(), kelto::FlagsOf(kelto::OpenMode::create))) {
    std::fprintf(stderr, "consumer-x11: cannot create %s\n", strPath.c_str());
    return 1;
  }
  out.Write(data, static_cast<kelto::UINT>(sizeof data));
  out.Close();

  CLzwFile in;
  std::vector<BYTE> back(sizeof data + 1);
  if (!in.Open(strPath.c_str(), kelto::FlagsOf(kelto::OpenMode::read))) {
    std::fprintf(stderr, "consumer-x11: cannot open %s\n", strPath.c_str());
    return 1;
  }
  const kelto::UINT nGot = in.Read(back.data(), static_cast<kelto::UINT>(back.size()));
  const BOOL bWhole = !in.IsDamaged() && nGot == sizeof data && std::memcmp(back.data(), data, nGot) == 0;
  in.Close();
  std::remove(strPath.c_str());
  if (!bWhole) {
    std::fprintf(stderr, "consumer-x11: the LZW stream gave %u bytes, not the %zu written\n", nGot,
                 sizeof data);
    return 1;
  }
  // The archive library links too.
  if (KeltoStoredNameOf("folder/x11.txt") != "x11.txt") {
    std::fprintf(stderr, "consumer-x11: KeltoStoredNameOf gave another name\n");
    return 1;
  }
  std::printf("consumer-x11: both headers beside <X11/Xmd.h>: ok\n");
  return 0;
}
