// ExtractCmd.cpp - KeltoUnCompressFile on Windows: the system's file dialog picks the archive,
// the folder chooser the folder, a message box asks before existing files are replaced, then
// the extract job runs.
#define KELTO_NO_GLOBAL_TYPES
#include <string>
#include <vector>

#include "CommandSteps.h"
#include "FolderDialog.h"
#include "Interactive.h"
#include "KeltoZip.h"

static_assert(OFN_HIDEREADONLY == 4, "the archive dialog's flags");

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
    const int nAnswer = MessageBoxA(nullptr, ReplaceQuestion(existing, strFolder).c_str(), "Kelto",
                                    MB_YESNOCANCEL | MB_ICONWARNING | MB_DEFBUTTON2);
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
  ShowJobOutcome(ExtractSummary(report, existing, strArchive, strFolder), report.warnings);
}
