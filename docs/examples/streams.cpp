// streams.cpp - a compressed stream used as a file: write one, read it back, append more
// streams to the file and read any of them by number, the encoder levels, streams on byte
// ranges of an open descriptor, and what damage and a missing Close do.
#include <kelto/KeltoCompress.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

#include "Expect.h"

using kelto_example::Expect;

namespace {

//! [write]
// Writes strText to the file at pszPath as one LZSS stream (the file is created or emptied).
void WriteStream(const char* pszPath, const std::string& strText) {
  CLzssFile out;
  CFileException error;
  if (!out.Open(pszPath, kelto::FlagsOf(kelto::OpenMode::create), &error)) throw error;
  // Write only reads the bytes: const data goes in as it is.
  out.Write(strText.data(), static_cast<UINT>(strText.size()));
  // Close codes what the encoder still holds, adds the end code and fills in the lengths.
  out.Close();
}
//! [write]

//! [levels]
// Writes strText to the file at pszPath as one LZSS stream of the encoder nLevel, whose
// segments up to nThreads threads encode at once (0: one per core).
void WriteStreamAtLevel(const char* pszPath, const std::string& strText, int nLevel, unsigned nThreads) {
  CLzssFile out;
  out.SetEncoder(nLevel, nThreads);  // takes effect at the next Open for writing
  CFileException error;
  if (!out.Open(pszPath, CFile::modeCreate | CFile::modeWrite, &error)) throw error;
  out.Write(const_cast<char*>(strText.data()), static_cast<UINT>(strText.size()));
  out.Close();
}
//! [levels]

// The bytes of the file at pszPath.
std::string FileBytes(const char* pszPath) {
  std::ifstream in(pszPath, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

//! [read]
// Reads the stream that `in` stands at to its end. True when it came whole: the stream met its
// end code, reported no damage and gave as many bytes as its header records.
bool ReadAll(CCompressedFile& in, std::string* pstrData) {
  pstrData->clear();
  char buffer[16384];
  UINT nGot;
  while ((nGot = in.Read(buffer, sizeof buffer)) > 0) pstrData->append(buffer, nGot);
  return !in.IsDamaged() && pstrData->size() == in.GetLength();
}

// The data of the first stream of the file at pszPath.
bool ReadStream(const char* pszPath, std::string* pstrData) {
  CLzssFile in;
  if (!in.Open(pszPath, CFile::modeRead)) return false;
  const bool bWhole = ReadAll(in, pstrData);
  in.Close();
  return bWhole;
}
//! [read]

//! [append]
// Adds strText to the stream file at pszPath as one more stream. The file's first stream
// names the codec of every stream: append with that class.
void AppendStream(const char* pszPath, const std::string& strText) {
  CLzssFile out;
  CFileException error;
  if (!out.Open(pszPath, CFile::modeWrite, &error)) throw error;  // modeWrite alone appends
  out.Write(const_cast<char*>(strText.data()), static_cast<UINT>(strText.size()));
  out.Close();
}
//! [append]

//! [find]
// The data of stream nIndex (from 0) of the file at pszPath.
bool ReadStreamNumber(const char* pszPath, int nIndex, std::string* pstrData) {
  CLzssFile in;
  if (!in.Open(pszPath, CFile::modeRead)) return false;
  // Before the first Read or between Reads: FALSE when the file holds no stream nIndex.
  if (!in.FindFileInArchive(nIndex)) return false;
  const bool bWhole = ReadAll(in, pstrData);
  in.Close();
  return bWhole;
}
//! [find]

std::string Text(const std::string& strWord, int nLines) {
  std::string strText;
  for (int i = 0; i < nLines; ++i)
    strText += strWord + " line " + std::to_string(i) + ": the same words again\n";
  return strText;
}

}  // namespace

int main() {
  const std::string strFirst = Text("first", 3000);
  const std::string strSecond = Text("second", 10);
  const std::string strThird;  // an empty stream is a stream too

  try {
    WriteStream("notes.lzs", strFirst);
    std::string strBack;
    Expect(ReadStream("notes.lzs", &strBack), "the stream to read back whole");
    Expect(strBack == strFirst, "the bytes written to come back");
    Expect(std::filesystem::file_size("notes.lzs") < strFirst.size() / 4, "the text to shrink");

    AppendStream("notes.lzs", strSecond);
    AppendStream("notes.lzs", strThird);
    const std::string* pExpected[] = {&strFirst, &strSecond, &strThird};
    for (int n = 0; n < 3; ++n) {
      Expect(ReadStreamNumber("notes.lzs", n, &strBack), "each stream to be found and read whole");
      Expect(strBack == *pExpected[n], "each stream to give its own bytes");
    }
    Expect(!ReadStreamNumber("notes.lzs", 3, &strBack), "no stream 3 in a file of three");

    for (int nLevel : {int{CLzssFile::levelFast}, int{CLzssFile::levelBest}}) {
      WriteStreamAtLevel("level1.lzs", strFirst, nLevel, 1);
      WriteStreamAtLevel("level4.lzs", strFirst, nLevel, 4);
      Expect(FileBytes("level1.lzs") == FileBytes("level4.lzs"), "a level's bytes not to depend on threads");
      Expect(ReadStream("level1.lzs", &strBack) && strBack == strFirst, "every reader to decode a level");
    }

    //! [range]
    // Two streams back to back in one file, written and read through its descriptor.
    CFile bundle;
    CFileException error;
    if (!bundle.Open("bundle.bin", CFile::modeCreate | CFile::modeReadWrite, &error)) throw error;
    const std::string* pParts[] = {&strFirst, &strSecond};
    ULONGLONG nStarts[3] = {0, 0, 0};
    for (int n = 0; n < 2; ++n) {
      CLzssFile out;
      // Created at nStarts[n]; Close patches the lengths through the descriptor, never a path.
      if (!out.OpenRange(bundle.m_hFile, "bundle.bin", nStarts[n], CFile::kToEnd,
                         CFile::modeCreate | CFile::modeWrite, &error))
        throw error;
      out.Write(const_cast<char*>(pParts[n]->data()), static_cast<UINT>(pParts[n]->size()));
      out.Close();
      nStarts[n + 1] = bundle.GetLength64();
    }
    bundle.Flush();  // fsync: on the disk, before anything relies on it
    CLzssFile second;
    // Read mode: the stream lies in [start, start + length), and nothing outside it is read.
    if (!second.OpenRange(bundle.m_hFile, "bundle.bin", nStarts[1], nStarts[2] - nStarts[1], CFile::modeRead,
                          &error))
      throw error;
    Expect(ReadAll(second, &strBack) && strBack == strSecond, "the second stream to read from its range");
    second.Close();
    bundle.Close();
    //! [range]
  } catch (const CFileException& e) {
    Expect(false, e.what());
  }

  //! [damage]
  // A stream cut short: Read gives what could be decoded before the cut, then 0.
  std::filesystem::copy_file("notes.lzs", "cut.lzs", std::filesystem::copy_options::overwrite_existing);
  std::filesystem::resize_file("cut.lzs", 1000);
  CLzssFile cut;
  std::string strPart;
  if (cut.Open("cut.lzs", CFile::modeRead)) {
    const bool bWhole = ReadAll(cut, &strPart);
    Expect(!bWhole && cut.IsDamaged(), "a cut stream to report damage");
    Expect(strPart.size() < cut.GetLength(), "fewer bytes than the header records");
    cut.Close();
  }
  //! [damage]
  Expect(strFirst.compare(0, strPart.size(), strPart) == 0, "the bytes before the cut to be right");

  //! [close]
  {
    CLzssFile forgotten;
    if (forgotten.Open("unclosed.lzs", CFile::modeCreate | CFile::modeWrite)) {
      forgotten.Write(const_cast<char*>(strSecond.data()), static_cast<UINT>(strSecond.size()));
    }
  }  // destroyed while open: no end code, and the length pair stays 0
  std::string strLost;
  Expect(!ReadStream("unclosed.lzs", &strLost), "a stream never closed not to read as whole");
  //! [close]

  //! [errors]
  CLzssFile missing;
  CFileException error;
  if (!missing.Open("no-such-file.lzs", CFile::modeRead, &error)) {
    // error.what() is "no-such-file.lzs: No such file or directory"
    Expect(error.m_cause == CFileException::fileNotFound, "the cause to be fileNotFound");
  }
  //! [errors]
  Expect(std::string(error.what()) == "no-such-file.lzs: No such file or directory",
         "the error to name the file");

  return kelto_example::Failures();
}
