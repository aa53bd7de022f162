// CompressCmd.cpp - KeltoCompressFile: pick the files and the archive name, then pack.
#include <string>
#include <vector>

#include "FileDialog.h"
#include "Interactive.h"
#include "KeltoZip.h"

static_assert((OFN_ALLOWMULTISELECT | OFN_HIDEREADONLY) == 0x204, "the source dialog's flags");
static_assert((OFN_OVERWRITEPROMPT | OFN_HIDEREADONLY) == 6, "the archive dialog's flags");

// A cancel in either dialog ends the command before anything is written. A failing job
// raises CFileException to the caller (after which no archive of the chosen name has changed).
extern "C" void KeltoCompressFile() {
  CFileDialog sourceDialog(FALSE, nullptr, nullptr, OFN_ALLOWMULTISELECT | OFN_HIDEREADONLY, "(*.*)|*.*|",
                           nullptr);
  sourceDialog.m_ofn.lpstrTitle = "选择被压缩文件";
  if (RunDialog(sourceDialog) != IDOK) return;

  CFileDialog archiveDialog(FALSE, nullptr, nullptr, OFN_OVERWRITEPROMPT | OFN_HIDEREADONLY, "(*.qzr)|*.qzr|",
                            nullptr);
  archiveDialog.m_ofn.lpstrTitle = "选择压缩目的文件名和路径";
  if (RunDialog(archiveDialog) != IDOK) return;

  std::vector<std::string> sources;
  for (POSITION pos = sourceDialog.GetStartPosition(); pos != nullptr;)
    sources.push_back(sourceDialog.GetNextPathName(pos).str());
  // The archive is named from the chosen path and its extension; the job's own naming
  // keeps a name that ends in ".qzr".
  std::string strArchive =
      KeltoArchivePathFor(archiveDialog.GetPathName().str(), archiveDialog.GetFileExt().str());
  CPackReport report;
  KeltoPackFiles(sources, strArchive, &report);
  ShowJobWarnings(report.warnings);
}
