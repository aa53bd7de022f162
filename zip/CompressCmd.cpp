// CompressCmd.cpp - KeltoCompressFile: pick the files and the archive name, then pack.
#include <string>
#include <vector>

#include "CommandSteps.h"
#include "FileDialog.h"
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

  std::string ArchivePath() const { return KeltoArchivePathFor(GetPathName().str(), GetFileExt().str()); }

 protected:
  // When the naming rule gives another name than the one typed and a file of that name
  // exists, the user is asked before it is replaced, as the dialog asks about the name as
  // typed; No keeps the dialog open.
  BOOL OnFileNameOK() override {
    std::string strArchive = ArchivePath();
    if (strArchive == GetPathName().str() || !Exists(strArchive)) return FALSE;
    return !AskToReplace(KeltoStoredNameOf(strArchive));
  }

 private:
  // Something stands at the path, a link not followed; what cannot be seen counts as nothing.
  static bool Exists(const std::string& strPath) {
    CFolder folder;
    if (!folder.Open(KeltoFolderOf(strPath).c_str())) return false;
    try {
      return folder.TypeOf(KeltoNameOf(strPath)) != CFolder::entryNone;
    } catch (const CFileException&) {
      return false;
    }
  }
};

}  // namespace

// A cancel in either dialog ends the command before anything is written. A failing job
// raises CFileException to the caller (after which no archive of the chosen name has changed);
// a finished one shows what it packed.
extern "C" void KeltoCompressFile() {
  CFileDialog sourceDialog(FALSE, nullptr, nullptr, OFN_ALLOWMULTISELECT | OFN_HIDEREADONLY, "(*.*)|*.*|",
                           nullptr);
  sourceDialog.m_ofn.lpstrTitle = "选择被压缩文件";
  if (RunDialog(sourceDialog) != IDOK) return;

  CArchiveDialog archiveDialog(FALSE, nullptr, nullptr, OFN_OVERWRITEPROMPT | OFN_HIDEREADONLY,
                               "(*.qzr)|*.qzr|", nullptr);
  archiveDialog.m_ofn.lpstrTitle = "选择压缩目的文件名和路径";
  if (RunDialog(archiveDialog) != IDOK) return;

  std::vector<std::string> sources;
  for (POSITION pos = sourceDialog.GetStartPosition(); pos != nullptr;)
    sources.push_back(sourceDialog.GetNextPathName(pos).str());
  CPackReport report;
  KeltoPackFiles(sources, archiveDialog.ArchivePath(), &report);
  ShowJobOutcome(CountOf(report.nEntries, "file") + " (" + CountOf(report.nBytesIn, "byte") +
                     ") packed into " + report.strArchivePath + ", " + CountOf(report.nBytesOut, "byte") +
                     ".",
                 report.warnings);
}
