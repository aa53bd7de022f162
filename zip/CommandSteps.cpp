// CommandSteps.cpp - the steps the interactive commands share on every system.
#include "CommandSteps.h"

#include <algorithm>

#include "kelto/platform/FileSystem.h"

// Builds the texts the interactive commands show and finds which of an archive's names are already
// taken in the target folder. The list from NamesThatExist is the input of ReplaceQuestion, and
// ExtractSummary needs the same list to tell a replaced file from a new one. It therefore has to
// be taken before the extract runs: afterwards it would hold freshly restored files too. Counts go
// through CountOf, which only appends an "s", so nouns must form their plural that way.
std::string CountOf(kelto::ULONGLONG n, const char* pszNoun) {
  return std::to_string(n) + " " + pszNoun + (n == 1 ? "" : "s");
}

std::vector<std::string> NamesThatExist(const std::string& strArchive, const std::string& strFolder) {
  std::vector<CEntryInfo> entries;
  CExtractReport listing;
  CArchiveSource source;
  source.strPath = strArchive;
  try {
    KeltoListArchive(source, &entries, &listing);
  } catch (const CFileException&) {
  }
  std::vector<std::string> names;
  CFolder folder;
  if (!folder.Open(strFolder.c_str())) return names;
  for (const CEntryInfo& entry : entries) {
    const std::string& strName = entry.strName;
    // Where char is signed, bytes from 0x80 up are negative; without the c >= 0 test they would
    // pass for control bytes and every name with non-ASCII text would be dropped.
    if (strName.empty() || strName == "." || strName == ".." ||
        std::any_of(strName.begin(), strName.end(), [](char c) { return c == '/' || (c >= 0 && c < 0x20) || c == 0x7F; }))
      continue;
    if (std::find(names.begin(), names.end(), strName) != names.end()) continue;
    try {
      // A failure here skips this one name, and the loop goes on with the next.
      const CFolder::EntryType type = folder.TypeOf(strName);
      if (type != CFolder::entryNone && type != CFolder::entryFolder) names.push_back(strName);
    } catch (const CFileException&) {
    }
  }
  return names;
}

std::string ReplaceQuestion(const std::vector<std::string>& existing, const std::string& strFolder) {
  constexpr std::size_t kNamesShown = 5;
  std::string strText;
  if (existing.size() == 1) {
    strText = existing[0] + " already exists in " + strFolder + ".\nDo you want to replace it?";
  } else {
    std::string strList;
    // With seven names this lists five and the next line adds " and 2 more".
    for (std::size_t i = 0; i < existing.size() && i < kNamesShown; ++i) strList += (i ? ", " : "") + existing[i];
    if (existing.size() > kNamesShown) strList += " and " + std::to_string(existing.size() - kNamesShown) + " more";
    strText = CountOf(existing.size(), "file") + " of the archive already exist in " + strFolder + ": " + strList +
              ".\nDo you want to replace them?";
  }
  return strText + "\n\nYes replaces every existing file, No keeps them and restores the others, Cancel restores nothing.";
}

std::string ExtractSummary(const CExtractReport& report, const std::vector<std::string>& existing,
                           const std::string& strArchive, const std::string& strFolder) {
  std::string strSummary = CountOf(report.restored.size(), "file") + " (" + CountOf(report.nBytesOut, "byte") +
                           ") restored from " + strArchive + " into " + strFolder + ".";
  const std::size_t nReplaced =
      static_cast<std::size_t>(std::count_if(report.restored.begin(), report.restored.end(), [&](const std::string& s) {
        return std::find(existing.begin(), existing.end(), s) != existing.end();
      }));
  if (nReplaced != 0) strSummary += " " + CountOf(nReplaced, "existing file") + " replaced.";
  if (!report.kept.empty()) strSummary += " " + CountOf(report.kept.size(), "existing file") + " kept.";
  return strSummary;
}
