// CompressCmd.cpp - KeltoCompressFile on Windows: the system's file dialogs pick the files and
// the archive name, then the pack job runs.
#define KELTO_NO_GLOBAL_TYPES
#include <string>
#include <vector>

#include "CommandSteps.h"
#include "Interactive.h"
#include "KeltoZip.h"
#include "kelto/platform/FileSystem.h"

static_assert((OFN_ALLOWMULTISELECT | OFN_HIDEREADONLY) == 0x204, "the source dialog's flags");
static_assert((OFN_OVERWRITEPROMPT | OFN_HIDEREADONLY) == 6, "the archive dialog's flags");

namespace {

// The archive dialog. The archive is named from the chosen path and its extension; the
// job's own naming keeps a name that ends in ".qzr".
class CArchiveDialog : public CFileDialog {
 public:
  using CFileDialog::CFileDialog;

  std::string ArchivePath() const { return KeltoArchivePathFor(GetPathName(), GetFileExt()); }

 protected:
  // When the naming rule gives another name than the one typed and a file of that name
  // exists, the user is asked before it is replaced, as the dialog asks about the name as
  // typed; No keeps the dialog open.
  BOOL OnFileNameOK() override {
    const std::string strArchive = ArchivePath();
    if (strArchive == GetPathName() || KeltoTypeOfPath(strArchive) == CFolder::entryNone) return FALSE;
    return !AskToReplace(KeltoStoredNameOf(strArchive));
  }
};

}  // namespace

// A cancel in either dialog ends the command before anything is written. A failing job
// raises CFileException to the caller (after which no archive of the chosen name has changed);
// a finished one shows what it packed. The source dialog is an open dialog: only that kind
// lets several files be chosen.
extern "C" void KeltoCompressFile() {
  CFileDialog sourceDialog(TRUE, nullptr, nullptr, OFN_ALLOWMULTISELECT | OFN_HIDEREADONLY, "(*.*)|*.*|");
  sourceDialog.m_ofn.lpstrTitle = "选择被压缩文件";
  if (RunDialog(sourceDialog) != IDOK) return;

  CArchiveDialog archiveDialog(FALSE, nullptr, nullptr, OFN_OVERWRITEPROMPT | OFN_HIDEREADONLY,
                               "(*.qzr)|*.qzr|");
  archiveDialog.m_ofn.lpstrTitle = "选择压缩目的文件名和路径";
  if (RunDialog(archiveDialog) != IDOK) return;

  CPackReport report;
  KeltoPackFiles(sourceDialog.GetPathNames(), archiveDialog.ArchivePath(), &report);
  ShowJobOutcome(CountOf(report.nEntries, "file") + " (" + CountOf(report.nBytesIn, "byte") +
                     ") packed into " + report.strArchivePath + ", " + CountOf(report.nBytesOut, "byte") +
                     ".",
                 report.warnings);
}
