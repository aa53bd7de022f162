// fuzz_stream_open.cpp - any file through the factory, stream selection and append.
#include <exception>
#include <memory>

#include "CodecTargets.h"

namespace kelto_fuzz {
namespace {

// Reads the input's data part as a stream file, then appends to the same file. A refused open
// skips only its own half, but a std::exception while reading skips the append too.
int OpenAnyFile(const std::uint8_t* data, std::size_t size) {
  const Scripted in = SplitScript(data, size);
  const std::string path = ScratchPath("open.stream");
  WriteFile(path, in.data, in.size);
  // The first script byte less 8 picks the entry: 0 gives -8, 8 gives 0 and 255 gives 247, so
  // negative indexes are tried as well.
  const int index = in.script.empty() ? 0 : static_cast<int>(in.script[0]) - 8;

  std::unique_ptr<CCompressedFile> stream(
      CCompressedFile::MakeNewFile(path.c_str(), kelto::TypeIndexOf(kelto::Codec::lzss)));
  Check(stream != nullptr, "the factory gave no object");
  try {
    if (stream->Open(path.c_str(), kelto::FlagsOf(kelto::OpenMode::read))) {
      if (stream->FindFileInArchive(index)) {
        std::uint8_t buf[4096];
        // At most 64 reads of 4096 bytes, 256 KiB in all, so a small input that expands greatly
        // cannot hold up the run.
        for (int i = 0; i < 64 && stream->Read(buf, sizeof buf) > 0; ++i) {
        }
      }
      stream->Close();
    }
    // Appending to whatever is there must keep the file walkable or refuse.
    std::unique_ptr<CCompressedFile> append(
        CCompressedFile::MakeNewFile(path.c_str(), kelto::TypeIndexOf(kelto::Codec::lzss)));
    if (append->Open(path.c_str(), kelto::FlagsOf(kelto::OpenMode::append))) {
      std::uint8_t more[] = {'k', 'e', 'l', 't', 'o'};
      append->Write(more, sizeof more);
      append->Close();
    }
  } catch (const std::exception&) {
  }
  return 0;
}

}  // namespace
}  // namespace kelto_fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return kelto_fuzz::OpenAnyFile(data, size);
}
