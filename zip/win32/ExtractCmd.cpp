// ExtractCmd.cpp - KeltoUnCompressFile on Windows: the system's file dialog picks the archive,
// the folder chooser the folder, then the extract job runs.
#define KELTO_NO_GLOBAL_TYPES
#include <string>

#include "FolderDialog.h"
#include "Interactive.h"
#include "KeltoZip.h"

static_assert(OFN_HIDEREADONLY == 4, "the archive dialog's flags");

// A cancel in either dialog ends the command before the archive is opened. A failing job
// raises CFileException to the caller, naming every entry that was not restored; a finished
// one shows what it restored.
extern "C" void KeltoUnCompressFile() {
  CFileDialog archiveDialog(FALSE, nullptr, nullptr, OFN_HIDEREADONLY, "(*.qzr)|*.qzr|");
  archiveDialog.m_ofn.lpstrTitle = "选择解压缩文件";
  if (RunDialog(archiveDialog) != IDOK) return;
  const std::string strArchive = archiveDialog.GetPathName();

  std::string strFolder;
  CFolderDialog folderDialog(&strFolder);
  if (RunDialog(folderDialog) != IDOK) return;

  CExtractReport report;
  KeltoExtractArchive(strArchive, strFolder, &report);
  ShowJobOutcome(CountOf(report.restored.size(), "file") + " (" + CountOf(report.nBytesOut, "byte") +
                     ") restored from " + strArchive + " into " + strFolder + ".",
                 report.warnings);
}
