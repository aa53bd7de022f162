// readme.cpp - the library examples of the README: a stream written and read back, and an
// archive packed and restored.
#include <kelto/KeltoCompress.h>
#include <kelto/KeltoZip.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Expect.h"

using kelto_example::Expect;

int main() {
  //! [stream]
  const char text[] = "Notes: streams behave like files. Notes: streams behave like files.";
  CLzssFile out;
  if (!out.Open("notes.lzs", CFile::modeCreate | CFile::modeWrite)) return 1;
  out.Write(const_cast<char*>(text), sizeof text);  // Write takes void*; it only reads the bytes
  out.Close();                                      // writes the end code and the length pair

  CLzssFile in;
  if (!in.Open("notes.lzs", CFile::modeRead)) return 1;
  std::vector<char> buffer(in.GetLength());
  UINT n = in.Read(buffer.data(), in.GetLength());
  const bool bWhole = !in.IsDamaged() && n == in.GetLength();  // false: a stream cut short or corrupted
  in.Close();
  //! [stream]
  Expect(bWhole && n == sizeof text && std::string(buffer.data(), n) == std::string(text, sizeof text),
         "the bytes written to come back");

  std::ofstream("a.txt") << "alpha\n";
  std::ofstream("b.txt") << "bravo\n";
  try {
    //! [archive]
    KeltoPackArchive({"a.txt", "b.txt"}, "notes.qzr", CPackJobOptions());
    std::filesystem::create_directory("restored");  // the job restores into a folder that exists
    KeltoExtractArchive("notes.qzr", "restored");   // each fails with a CFileException that names the file
    //! [archive]
  } catch (const CFileException& e) {
    Expect(false, e.what());
  }
  Expect(std::filesystem::file_size("restored/b.txt") == 6, "b.txt to be restored");
  return kelto_example::Failures();
}
