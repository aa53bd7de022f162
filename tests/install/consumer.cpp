// Writes a stream through the installed headers and libraries, reads it back, and checks that
// the archive commands are reachable.
#include <kelto/KeltoCompress.h>
#include <kelto/KeltoZip.h>

#include <cstdio>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const std::string path = std::string(argv[1]) + "/consumer.lzs";
  char text[] = "installed streams behave like files, installed streams behave like files";
  {
    CLzssFile out;
    if (!out.Open(path.c_str(), CFile::modeWrite | CFile::modeCreate)) return 1;
    out.Write(text, static_cast<UINT>(sizeof text));
    out.Close();
  }
  char back[sizeof text] = {};
  CLzssFile in;
  if (!in.Open(path.c_str(), CFile::modeRead)) return 1;
  const UINT got = in.Read(back, static_cast<UINT>(sizeof back));
  in.Close();
  std::remove(path.c_str());
  if (got != sizeof text || std::memcmp(text, back, sizeof text) != 0) return 1;
  return &KeltoCompressFile != nullptr && &KeltoUnCompressFile != nullptr ? 0 : 1;
}
