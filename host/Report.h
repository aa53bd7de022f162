// Report.h - what kelto tells the user: errors, warnings, summaries, -v lines, the progress line.
//
// Every line goes through Printable, so no control character and no byte that is invalid in
// the local character set reaches the terminal from a name or a path. Errors always show;
// -q hides warnings, summaries and the progress line; -v adds a line per entry. All but the
// listings go to standard error, summaries only to a terminal or under -v. The progress line
// is cleared before any other line is written there.
#ifndef KELTO_HOST_REPORT_H_
#define KELTO_HOST_REPORT_H_

#include <kelto/KeltoCompress.h>

#include <chrono>
#include <exception>
#include <new>
#include <string>

#include "Verbs.h"

namespace kelto {

// Text as a terminal may show it: characters valid in the local character set pass, control
// characters (C0, DEL, C1) and invalid bytes become \xNN.
std::string Printable(const std::string& strText);
// A field of tab-separated output: as Printable, and "\" as "\\", so that every field can be
// told back into its bytes.
std::string MachineField(const std::string& strText);

// The bytes a field of MachineField (or a name of the human listing) stands for: "\\" is "\"
// and \xNN the byte NN. False when a "\" of strField begins neither, so that strField is no
// such field.
bool FieldBytes(const std::string& strField, std::string* pstrBytes);

struct CReportSettings {
  bool bQuiet = false;    // -q: no warnings, no summaries
  bool bVerbose = false;  // -v: a line per entry
};
CReportSettings& ReportSettings();

// "kelto: <message>" on standard error; never hidden.
void ReportError(const std::string& strMessage);
// "kelto: warning: <message>" on standard error, unless -q.
void ReportWarning(const std::string& strMessage);
// A summary line on standard error when it is a terminal, or under -v; never under -q. A
// script's standard output carries only data and listings, and a run that went well writes
// nothing unless asked.
void ReportNote(const std::string& strLine);
// A line per entry on standard error, only under -v.
void ReportVerbose(const std::string& strLine);
// A line of a listing (list, info) on standard output, whatever -q says.
void PrintListing(const std::string& strLine);

// Flushes and closes standard output, and flushes standard error, once the run is over: the
// status nStatus, or when a write to standard output failed now or earlier (a full disk, a
// closed descriptor) kExitFailure with a line naming it (damage keeps its status 3), or
// kExitFailure when standard error itself failed, as nothing can say so.
int CloseStandardStreams(int nStatus);

// The one-line text of an error. Errors name files as the user gave them (the platform's
// temporary files carry the name of the output they become), so it is the error's own text.
std::string DescribeError(const CFileException& error);
// Runs a verb's work, turning what it throws into a one-line error and kExitFailure.
template <typename Fn>
int Guarded(Fn fn) {
  try {
    return fn();
  } catch (const CFileException& e) {
    ReportError(DescribeError(e));
  } catch (const std::bad_alloc&) {
    ReportError("out of memory");
  } catch (const std::exception& e) {
    // Anything else let out (a thread that cannot be started): one line, never an abort.
    ReportError(e.what());
  }
  return kExitFailure;
}

// "1 byte", "2 bytes": the count and the noun, singular for 1.
std::string CountOf(ULONGLONG nCount, const char* pszOne, const char* pszMany);
// "12.3 MiB", "512 bytes".
std::string FormatBytes(ULONGLONG nBytes);
// The share saved, as "54.1%" (negative when the output is larger, never "-0.0%"); "-" when
// nothing went in.
std::string FormatSaving(ULONGLONG nIn, ULONGLONG nOut);
// "54.0% saved", "316.7% larger"; empty when nothing went in.
std::string FormatChange(ULONGLONG nIn, ULONGLONG nOut);
// "1000 -> 460 bytes, 54.0% saved", "6 -> 25 bytes, 316.7% larger", "0 -> 25 bytes".
std::string FormatSizes(ULONGLONG nIn, ULONGLONG nOut);

// The progress line on standard error: bytes, entries, percent, rate and time left, redrawn
// at most every 200 ms. Shown when standard error is a terminal, or as forced.
class CProgress {
 public:
  // nMode: 1 always, 0 never, -1 when standard error is a terminal.
  explicit CProgress(int nMode);
  ~CProgress();
  CProgress(const CProgress&) = delete;
  CProgress& operator=(const CProgress&) = delete;

  // Totals of 0 are unknown and left out.
  void Update(ULONGLONG nBytesDone, ULONGLONG nBytesTotal, DWORD nEntriesDone = 0, DWORD nEntriesTotal = 0);
  // Removes the line.
  void Finish();

 private:
  bool m_bEnabled;
  std::chrono::steady_clock::time_point m_start;
  std::chrono::steady_clock::time_point m_lastDrawn;
  bool m_bDrawnOnce = false;
};

// Clears the progress line if one is on screen (before other output to standard error).
void ClearProgressLine();

}  // namespace kelto

#endif  // KELTO_HOST_REPORT_H_
