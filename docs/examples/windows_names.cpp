// windows_names.cpp - names in code page 936, as archives from Chinese Windows hold them: stored
// for such readers when packing, and converted to UTF-8 when extracting.
#include <iconv.h>
#include <kelto/KeltoZip.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Expect.h"

using kelto_example::Expect;

namespace {

//! [convert]
// Converts strIn from one character set to another with iconv; false with *pstrWhy when a
// byte has no counterpart. Nothing is ever replaced by a look-alike or a question mark.
bool Convert(const char* pszTo, const char* pszFrom, const std::string& strIn, std::string* pstrOut,
             std::string* pstrWhy) {
  iconv_t cd = iconv_open(pszTo, pszFrom);
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    *pstrWhy = std::string("no conversion from ") + pszFrom + " to " + pszTo;
    return false;
  }
  std::string strOut(4 * strIn.size() + 4, '\0');
  char* pIn = const_cast<char*>(strIn.data());
  char* pOut = strOut.data();
  size_t nInLeft = strIn.size(), nOutLeft = strOut.size();
  const size_t nResult = iconv(cd, &pIn, &nInLeft, &pOut, &nOutLeft);
  iconv_close(cd);
  if (nResult != 0) {  // -1: an invalid byte; more than 0: characters replaced
    *pstrWhy = std::string("it is no name in ") + pszFrom;
    return false;
  }
  strOut.resize(strOut.size() - nOutLeft);
  *pstrOut = strOut;
  return true;
}
//! [convert]

//! [extract]
// Restores the archive into the folder, its names converted from code page 936 to UTF-8. An
// entry whose name does not convert is not restored: pReport->unconverted names it, and the
// job throws once it has restored the others.
void ExtractFromWindows(const char* pszArchive, const char* pszFolder, CExtractReport* pReport) {
  CExtractJobOptions options;
  options.mapName = [](const std::string& strStored, std::string* pstrLocal, std::string* pstrWhy) {
    return Convert("UTF-8", "CP936", strStored, pstrLocal, pstrWhy);
  };
  KeltoExtractArchiveEx({pszArchive}, pszFolder, options, pReport);
}
//! [extract]

bool Exists(const std::string& strPath) { return std::filesystem::exists(strPath); }

}  // namespace

int main() {
  // 报告.txt ("report") and 乗.txt in code page 936; the second byte of 乗 is 0x5C, "\".
  const std::string strReport = "\xb1\xa8\xb8\xe6.txt";
  const std::string strJou = "\x81\x5c.txt";
  std::ofstream("report.txt") << "quarterly figures\n";
  std::ofstream("jou.txt") << "a single character\n";

  try {
    //! [pack]
    // Windows readers take names in their code page: store the bytes they expect.
    CPackJobOptions options;
    std::string strWhy;
    for (const char* pszLocal : {"报告.txt", "乗.txt"}) {
      std::string strStored;
      if (!Convert("CP936", "UTF-8", pszLocal, &strStored, &strWhy)) return 1;
      options.storedNames.push_back(strStored);
    }
    KeltoPackArchive({"report.txt", "jou.txt"}, "for-windows.qzr", options);
    //! [pack]
    Expect(options.storedNames == std::vector<std::string>{strReport, strJou},
           "iconv to give the code page 936 bytes");

    // A name that is no name in code page 936 beside one that is.
    CPackJobOptions mixed;
    mixed.storedNames = {"\xff.txt", strReport};
    KeltoPackArchive({"jou.txt", "report.txt"}, "mixed.qzr", mixed);
  } catch (const CFileException& e) {
    Expect(false, e.what());
  }

  CExtractReport report;
  std::filesystem::create_directory("restored");
  try {
    ExtractFromWindows("for-windows.qzr", "restored", &report);
  } catch (const CFileException& e) {
    Expect(false, e.what());
  }
  Expect(report.restored == std::vector<std::string>{"报告.txt", "乗.txt"}, "both names converted");
  Expect(Exists("restored/报告.txt") && Exists("restored/乗.txt"), "the files under their converted names");

  CExtractReport mixedReport;
  std::filesystem::create_directory("mixed");
  try {
    ExtractFromWindows("mixed.qzr", "mixed", &mixedReport);
    Expect(false, "a name that does not convert to be an error");
  } catch (const CFileException&) {
  }
  Expect(mixedReport.unconverted.size() == 1 && mixedReport.restored == std::vector<std::string>{"报告.txt"},
         "the name that does not convert to be named, and the other entry restored");
  Expect(!mixedReport.IsDamaged(), "a name that does not convert not to be damage");

  // Without a conversion the names are the stored bytes: "\x81\x5c.txt" is a file of that name,
  // the backslash in it no folder separator.
  std::filesystem::create_directory("raw");
  try {
    KeltoExtractArchiveEx({"for-windows.qzr"}, "raw", CExtractJobOptions(), nullptr);
  } catch (const CFileException& e) {
    Expect(false, e.what());
  }
  Expect(Exists("raw/" + strReport) && Exists("raw/" + strJou), "the raw names as files");
  return kelto_example::Failures();
}
