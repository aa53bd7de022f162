// ExtractCmd.cpp - KeltoUnCompressFile on Windows: the system's file dialog picks the archive,
// the folder chooser the folder, a message box asks before existing files are replaced, then
// the extract job runs.
#define KELTO_NO_GLOBAL_TYPES
#include <algorithm>
#include <string>
#include <vector>

#include "FolderDialog.h"
#include "Interactive.h"
#include "KeltoZip.h"
#include "kelto/platform/FileSystem.h"

static_assert(OFN_HIDEREADONLY == 4, "the archive dialog's flags");

namespace {

// The names of the archive's entries that a file (or a link) already stands at in
// strFolder, each once, in archive order; a folder is never replaced and is left out, as are
// names the job refuses anyway (the folder refuses those Windows would take for another
// entry). A listing that fails gives what it found: the job reports the failure.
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
    if (strName.empty() || strName == "." || strName == ".." ||
        std::any_of(strName.begin(), strName.end(), [](char c) { return c == '/' || (c >= 0 && c < 0x20) || c == 0x7F; }))
      continue;
    if (std::find(names.begin(), names.end(), strName) != names.end()) continue;
    try {
      const CFolder::EntryType type = folder.TypeOf(strName);
      if (type != CFolder::entryNone && type != CFolder::entryFolder) names.push_back(strName);
    } catch (const CFileException&) {
    }
  }
  return names;
}

// The question asked once before any existing file is replaced: Yes replaces them all, No
// (the default) keeps them and restores the others, Cancel restores nothing.
int AskToReplaceExisting(const std::vector<std::string>& names, const std::string& strFolder) {
  constexpr std::size_t kNamesShown = 5;
  std::string strText;
  if (names.size() == 1) {
    strText = names[0] + " already exists in " + strFolder + ".\nDo you want to replace it?";
  } else {
    std::string strList;
    for (std::size_t i = 0; i < names.size() && i < kNamesShown; ++i) strList += (i ? ", " : "") + names[i];
    if (names.size() > kNamesShown) strList += " and " + std::to_string(names.size() - kNamesShown) + " more";
    strText = CountOf(names.size(), "file") + " of the archive already exist in " + strFolder + ": " + strList +
              ".\nDo you want to replace them?";
  }
  strText += "\n\nYes replaces every existing file, No keeps them and restores the others, Cancel restores nothing.";
  return MessageBoxA(nullptr, strText.c_str(), "Kelto", MB_YESNOCANCEL | MB_ICONWARNING | MB_DEFBUTTON2);
}

}  // namespace

// A cancel in either dialog, or in the question about existing files, ends the command
// before anything is restored. Files that already stand at entries' names are replaced
// only when the user says so, asked once for all of them; no file is replaced without that
// answer, also one that comes to a name while the job runs. A failing job raises
// CFileException to the caller, naming every entry that was not restored; a finished one
// shows what it restored, and how many existing files it replaced or kept.
extern "C" void KeltoUnCompressFile() {
  CFileDialog archiveDialog(FALSE, nullptr, nullptr, OFN_HIDEREADONLY, "(*.qzr)|*.qzr|");
  archiveDialog.m_ofn.lpstrTitle = "选择解压缩文件";
  if (RunDialog(archiveDialog) != IDOK) return;
  const std::string strArchive = archiveDialog.GetPathName();

  std::string strFolder;
  CFolderDialog folderDialog(&strFolder);
  if (RunDialog(folderDialog) != IDOK) return;

  CExtractJobOptions options;
  options.existing = keltoRefuse;
  const std::vector<std::string> existing = NamesThatExist(strArchive, strFolder);
  if (!existing.empty()) {
    const int nAnswer = AskToReplaceExisting(existing, strFolder);
    if (nAnswer == IDCANCEL) {
      RecordCancel();
      return;
    }
    options.existing = nAnswer == IDYES ? keltoReplace : keltoKeep;
  }

  CArchiveSource source;
  source.strPath = strArchive;
  CExtractReport report;
  KeltoExtractArchiveEx(source, strFolder, options, &report);
  std::string strSummary = CountOf(report.restored.size(), "file") + " (" + CountOf(report.nBytesOut, "byte") +
                           ") restored from " + strArchive + " into " + strFolder + ".";
  const std::size_t nReplaced =
      static_cast<std::size_t>(std::count_if(report.restored.begin(), report.restored.end(), [&](const std::string& s) {
        return std::find(existing.begin(), existing.end(), s) != existing.end();
      }));
  if (nReplaced != 0) strSummary += " " + CountOf(nReplaced, "existing file") + " replaced.";
  if (!report.kept.empty()) strSummary += " " + CountOf(report.kept.size(), "existing file") + " kept.";
  ShowJobOutcome(strSummary, report.warnings);
}
