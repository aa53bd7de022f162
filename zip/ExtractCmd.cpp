// ExtractCmd.cpp - KeltoUnCompressFile: pick the archive and the folder, then restore.
#include <string>

#include "FileDialog.h"
#include "FolderDialog.h"
#include "Interactive.h"
#include "KeltoZip.h"

static_assert(OFN_HIDEREADONLY == 4, "the archive dialog's flags");

// A cancel in either dialog ends the command before the archive is opened. A failing job
// raises CFileException to the caller, naming every entry that was not restored; a finished
// one shows what it restored.
extern "C" void KeltoUnCompressFile() {
  CFileDialog archiveDialog(FALSE, nullptr, nullptr, OFN_HIDEREADONLY, "(*.qzr)|*.qzr|", nullptr);
  archiveDialog.m_ofn.lpstrTitle = "选择解压缩文件";
  if (RunDialog(archiveDialog) != IDOK) return;
  CString strArchive = archiveDialog.GetPathName();

  CString strFolder;
  CFolderDialog folderDialog(&strFolder);
  if (RunDialog(folderDialog) != IDOK) return;

  CExtractReport report;
  KeltoExtractArchive(strArchive.str(), strFolder.str(), &report);
  ShowJobOutcome(CountOf(report.restored.size(), "file") + " (" + CountOf(report.nBytesOut, "byte") +
                     ") restored from " + strArchive.str() + " into " + strFolder.str() + ".",
                 report.warnings);
}
