// handles.cpp - streams as movable handles: open with OpenStream, keep them in a container,
// write const data, and catch the one exception type of a failed open.
#include <kelto/KeltoCompress.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "Expect.h"

using kelto_example::Expect;

int main() {
  //! [handles]
  std::vector<std::unique_ptr<CCompressedFile>> logs;
  for (const char* pszPath : {"a.lzw", "b.lzw"})
    logs.push_back(kelto::OpenStream(pszPath, kelto::Codec::lzw, kelto::OpenMode::create));
  const std::string strLine = "const data goes in as it is\n";
  for (auto& log : logs) log->Write(strLine.data(), static_cast<UINT>(strLine.size()));
  for (auto& log : logs) log->Close();  // every stream written is closed before it goes

  std::unique_ptr<CCompressedFile> in = kelto::OpenStreamForReading("a.lzw");  // class from the magic
  const CCompressedFile& view = *in;
  std::printf("a.lzw holds %u bytes\n", view.GetLength());
  //! [handles]
  Expect(view.GetLength() == strLine.size(), "the length of a.lzw");

  //! [open-error]
  try {
    kelto::OpenStreamForReading("no-such-file.lzw");
  } catch (const CFileException& e) {
    std::printf("%s\n", e.what());  // "no-such-file.lzw: No such file or directory"
  }
  //! [open-error]

  //! [misuse]
  try {
    in->Write(strLine.data(), static_cast<UINT>(strLine.size()));  // a stream open for reading
  } catch (const CFileException& e) {
    // cause invalidFile: "a.lzw: Write refused: the stream is open for reading"
    std::printf("%s\n", e.what());
  }
  //! [misuse]
  in->Close();
  return kelto_example::Failures();
}
