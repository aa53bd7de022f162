// Report.cpp - the lines kelto writes for the user, and the progress line.
#include "Report.h"

#include <unictype.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <cwctype>

#include "Names.h"
#include "Signals.h"

namespace kelto {
namespace {

// Makes text fit for a terminal and writes it a line at a time around a progress line that redraws
// itself in place. The Report functions pass their message through Printable to WriteLine, which
// first clears the progress line and then flushes both streams. CProgress::Update and
// ClearProgressLine share g_nProgressWidth, the only record of what has to be blanked.
// DescribeError knows just the pairs that ShowFileAs has already stored, so a path must be
// registered before an error naming it is described.
const char kHex[] = "0123456789abcdef";

// c is unsigned, so both indexes stay within 0 to 15; a signed char of 0x80 or more would index
// before kHex.
void AppendEscaped(std::string& strOut, unsigned char c) {
  strOut += "\\x";
  strOut += kHex[c >> 4];
  strOut += kHex[c & 15];
}

// The value of a hexadecimal digit of either case; -1 for any other character.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Characters a terminal does not show as themselves: the controls (C0, DEL, C1), the format
// controls (bidirectional overrides such as U+202E, zero-width characters) and the line and
// paragraph separators, by their Unicode categories, so that no name can make a listing or
// a message look other than it is.
bool IsControl(unsigned nCode) {
  return uc_is_general_category_withtable(
      nCode, UC_CATEGORY_MASK_Cc | UC_CATEGORY_MASK_Cf | UC_CATEGORY_MASK_Zl | UC_CATEGORY_MASK_Zp);
}

std::string PrintableUtf8(const std::string& strText, bool bMachine) {
  std::string strOut;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(strText.data());
  std::size_t n = strText.size();
  for (std::size_t i = 0; i < n;) {
    unsigned nCode = 0;
    std::size_t nLength = DecodeUtf8(p + i, n - i, &nCode);
    // U+0085 is valid UTF-8 but a control, so both its bytes are shown, as \xc2\x85. After an
    // invalid byte the scan moves on by one, so a good character right behind it still decodes.
    if (nLength == 0 || IsControl(nCode)) {
      // An invalid byte, or every byte of a control character.
      std::size_t nShown = nLength == 0 ? 1 : nLength;
      for (std::size_t k = 0; k < nShown; ++k) AppendEscaped(strOut, p[i + k]);
      i += nShown;
    } else {
      // Without the doubling, a name holding the four characters \x1b would look the same as one
      // holding the byte 0x1B.
      if (bMachine && nCode == '\\') strOut += '\\';
      strOut.append(strText, i, nLength);
      i += nLength;
    }
  }
  return strOut;
}

// Any other local character set: the C library tells characters and controls apart.
std::string PrintableLocale(const std::string& strText, bool bMachine) {
  std::string strOut;
  std::mbstate_t state{};
  const char* p = strText.data();
  std::size_t n = strText.size();
  for (std::size_t i = 0; i < n;) {
    wchar_t wc = 0;
    std::size_t nLength = std::mbrtowc(&wc, p + i, n - i, &state);
    if (nLength == 0) nLength = 1;  // NUL
    if (nLength == static_cast<std::size_t>(-1) || nLength == static_cast<std::size_t>(-2) ||
        std::iswcntrl(static_cast<wint_t>(wc)) || wc == 0 || IsControl(static_cast<unsigned>(wc))) {
      std::size_t nShown = nLength > n - i ? 1 : nLength;
      if (nLength == static_cast<std::size_t>(-1) || nLength == static_cast<std::size_t>(-2)) nShown = 1;
      for (std::size_t k = 0; k < nShown; ++k) AppendEscaped(strOut, static_cast<unsigned char>(p[i + k]));
      i += nShown;
      state = std::mbstate_t{};
    } else {
      if (bMachine && wc == L'\\') strOut += '\\';
      strOut.append(strText, i, nLength);
      i += nLength;
    }
  }
  return strOut;
}

// Width of the progress line now on screen; 0 when none is.
std::size_t g_nProgressWidth = 0;

// The first error of a write to standard output; 0 for none. stdio keeps that one failed,
// not why.
int g_nStdoutErrno = 0;

// Flushes the stream, noting the cause when standard output fails.
void Flush(std::FILE* pStream) {
  if (std::fflush(pStream) != 0 && pStream == stdout && g_nStdoutErrno == 0) g_nStdoutErrno = errno;
}

void WriteLine(std::FILE* pStream, const std::string& strLine) {
  // Lines of both streams keep their order on a terminal, and none lands on the progress line.
  ClearProgressLine();
  Flush(pStream == stderr ? stdout : stderr);
  std::fprintf(pStream, "%s\n", strLine.c_str());
  Flush(pStream);
}

}  // namespace

std::string Printable(const std::string& strText) {
  return LocalCharsetIsUtf8() ? PrintableUtf8(strText, false) : PrintableLocale(strText, false);
}

std::string MachineField(const std::string& strText) {
  return LocalCharsetIsUtf8() ? PrintableUtf8(strText, true) : PrintableLocale(strText, true);
}

bool FieldBytes(const std::string& strField, std::string* pstrBytes) {
  std::string strBytes;
  for (std::size_t i = 0; i < strField.size(); ++i) {
    if (strField[i] != '\\') {
      strBytes += strField[i];
      continue;
    }
    const int nHigh = i + 3 < strField.size() && strField[i + 1] == 'x' ? HexValue(strField[i + 2]) : -1;
    const int nLow = nHigh >= 0 ? HexValue(strField[i + 3]) : -1;
    if (i + 1 < strField.size() && strField[i + 1] == '\\') {
      strBytes += '\\';
      i += 1;
    } else if (nLow >= 0) {
      strBytes += static_cast<char>(nHigh * 16 + nLow);
      i += 3;
    } else {
      return false;
    }
  }
  *pstrBytes = std::move(strBytes);
  return true;
}

CReportSettings& ReportSettings() {
  static CReportSettings settings;
  return settings;
}

void ReportError(const std::string& strMessage) { WriteLine(stderr, "kelto: " + Printable(strMessage)); }

void ReportWarning(const std::string& strMessage) {
  if (!ReportSettings().bQuiet) WriteLine(stderr, "kelto: warning: " + Printable(strMessage));
}

void ReportNote(const std::string& strLine) {
  const CReportSettings& settings = ReportSettings();
  if (!settings.bQuiet && (settings.bVerbose || KeltoIsTerminal(STDERR_FILENO)))
    WriteLine(stderr, Printable(strLine));
}

void ReportVerbose(const std::string& strLine) {
  if (ReportSettings().bVerbose) WriteLine(stderr, Printable(strLine));
}

// The line is written unescaped: the caller passes each name through Printable or MachineField
// first. Escaping here would turn the tabs between fields into \x09.
void PrintListing(const std::string& strLine) { WriteLine(stdout, strLine); }

std::string DescribeError(const CFileException& error) { return error.what(); }

int CloseStandardStreams(int nStatus) {
  Flush(stdout);
  const bool bWritten = g_nStdoutErrno == 0 && std::ferror(stdout) == 0;
  if (std::fclose(stdout) != 0 && g_nStdoutErrno == 0) g_nStdoutErrno = errno;
  if (!bWritten || g_nStdoutErrno != 0) {
    // Written directly: standard output, which every other line flushes first, is closed.
    std::fprintf(stderr, "kelto: %s: %s\n", kStandardOutput,
                 std::strerror(g_nStdoutErrno != 0 ? g_nStdoutErrno : EIO));
    nStatus = WorseStatus(nStatus, kExitFailure);
  }
  if (std::fflush(stderr) != 0 || std::ferror(stderr) != 0) nStatus = WorseStatus(nStatus, kExitFailure);
  return nStatus;
}

std::string FormatBytes(ULONGLONG nBytes) {
  static const char* const kUnits[] = {"KiB", "MiB", "GiB", "TiB"};
  if (nBytes < 1024) return std::to_string(nBytes) + (nBytes == 1 ? " byte" : " bytes");
  // 1536 gives "1.5 KiB". The limit on nUnit keeps the index inside kUnits, so larger values stay
  // in TiB.
  double dValue = static_cast<double>(nBytes) / 1024;
  int nUnit = 0;
  while (dValue >= 1024 && nUnit < 3) dValue /= 1024, ++nUnit;
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.1f %s", dValue, kUnits[nUnit]);
  return buffer;
}

std::string CountOf(ULONGLONG nCount, const char* pszOne, const char* pszMany) {
  return std::to_string(nCount) + " " + (nCount == 1 ? pszOne : pszMany);
}

std::string FormatSaving(ULONGLONG nIn, ULONGLONG nOut) {
  if (nIn == 0) return "-";
  double dSaved = 100.0 * (static_cast<double>(nIn) - static_cast<double>(nOut)) / static_cast<double>(nIn);
  // A loss that rounds to nothing is shown as nothing, not as "-0.0%".
  if (dSaved > -0.05 && dSaved < 0) dSaved = 0;
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.1f%%", dSaved);
  return buffer;
}

std::string FormatChange(ULONGLONG nIn, ULONGLONG nOut) {
  if (nIn == 0) return std::string();
  char buffer[32];
  const double dIn = static_cast<double>(nIn), dOut = static_cast<double>(nOut);
  if (nOut <= nIn)
    std::snprintf(buffer, sizeof buffer, "%.1f%% saved", 100.0 * (dIn - dOut) / dIn);
  else
    std::snprintf(buffer, sizeof buffer, "%.1f%% larger", 100.0 * (dOut - dIn) / dIn);
  return buffer;
}

std::string FormatSizes(ULONGLONG nIn, ULONGLONG nOut) {
  const std::string strOut = std::to_string(nIn) + " -> " + CountOf(nOut, "byte", "bytes");
  return nIn == 0 ? strOut : strOut + ", " + FormatChange(nIn, nOut);
}

CProgress::CProgress(int nMode)
    : m_bEnabled(nMode == 1 || (nMode < 0 && KeltoIsTerminal(STDERR_FILENO))),
      m_start(std::chrono::steady_clock::now()),
      m_lastDrawn(m_start) {}

CProgress::~CProgress() { Finish(); }

void CProgress::Update(ULONGLONG nBytesDone, ULONGLONG nBytesTotal, DWORD nEntriesDone, DWORD nEntriesTotal) {
  if (!m_bEnabled) return;
  auto now = std::chrono::steady_clock::now();
  // The first call draws at once; later ones within 200 ms of the last drawing are dropped, even
  // the final one.
  if (m_bDrawnOnce && now - m_lastDrawn < std::chrono::milliseconds(200)) return;
  m_bDrawnOnce = true;
  m_lastDrawn = now;
  double dSeconds = std::chrono::duration<double>(now - m_start).count();
  std::string strLine = FormatBytes(nBytesDone);
  if (nBytesTotal != 0) strLine += " of " + FormatBytes(nBytesTotal);
  if (nEntriesTotal != 0)
    strLine += ", " + std::to_string(nEntriesDone) + "/" + std::to_string(nEntriesTotal) + " files";
  else if (nEntriesDone != 0)
    strLine += ", " + std::to_string(nEntriesDone) + " files";
  char buffer[64];
  if (nBytesTotal != 0) {
    // The cast cuts off the fraction: 999 of 1000 bytes shows 99%.
    std::snprintf(
        buffer, sizeof buffer, ", %d%%",
        static_cast<int>(100.0 * static_cast<double>(nBytesDone) / static_cast<double>(nBytesTotal)));
    strLine += buffer;
  }
  // A rate taken over a very short time would mean little, and the test also rules out dividing by
  // zero.
  if (dSeconds > 0.5) {
    double dRate = static_cast<double>(nBytesDone) / dSeconds;
    strLine += ", " + FormatBytes(static_cast<ULONGLONG>(dRate)) + "/s";
    // Also false for an unknown total of 0, and it keeps the unsigned subtraction from wrapping.
    // With 12 of 48 MiB done in 4 seconds, the rate is 3.0 MiB/s and 36 MiB remain: "0:12 left".
    if (nBytesTotal > nBytesDone && dRate > 0) {
      long nLeft = static_cast<long>(static_cast<double>(nBytesTotal - nBytesDone) / dRate + 0.5);
      std::snprintf(buffer, sizeof buffer, ", %ld:%02ld left", nLeft / 60, nLeft % 60);
      strLine += buffer;
    }
  }
  std::fflush(stdout);
  std::string strDrawn = "\r" + strLine;
  // A shorter line needs blanks over the tail of the old one: 36 characters after 40 get four
  // spaces.
  if (strLine.size() < g_nProgressWidth) strDrawn += std::string(g_nProgressWidth - strLine.size(), ' ');
  std::fputs(strDrawn.c_str(), stderr);
  std::fflush(stderr);
  g_nProgressWidth = strLine.size();
  SetProgressShown(true);
}

// Can be called twice: the first call sets the width to 0, so the one from the destructor then
// does nothing. The destructor covers early returns and exceptions.
void CProgress::Finish() {
  if (m_bEnabled) ClearProgressLine();
}

void ClearProgressLine() {
  if (g_nProgressWidth == 0) return;
  // The final carriage return leaves the cursor in the first column, where the next line starts.
  std::string strBlank = "\r" + std::string(g_nProgressWidth, ' ') + "\r";
  std::fputs(strBlank.c_str(), stderr);
  std::fflush(stderr);
  g_nProgressWidth = 0;
  // Lowered only after the line is blanked, so a signal arriving before that still ends it with a
  // newline.
  SetProgressShown(false);
}

}  // namespace kelto
