// fuzz_extension_read.cpp - any bytes as an entry tail and as a folder record: the readers
// never fail unsafely, and whatever they accept is exactly what the writers make of it.
//
// Input: byte 0 chooses the tail (even) or the record (odd). For a tail, bytes 1 to 4 are the
// stream's uncompressed length (little-endian), byte 5 the stored name's length n, then n
// bytes of name; the rest is the tail.
#include <exception>
#include <string>

#include "EntryTail.h"
#include "FuzzSupport.h"
#include "kelto/platform/Endian.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kelto_fuzz;
  if (size < 1) return 0;
  if (data[0] % 2 == 1) {
    const kelto::CRecordRead read = kelto::ReadFolderRecord(data + 1, size - 1);
    if (read.state == kelto::ExtensionState::kWhole) {
      // A record read whole is the one the writer makes of its folders, byte for byte.
      const Bytes made = kelto::MakeFolderRecord(read.record.folders);
      Check(made == Bytes(data + 1, data + size), "a whole folder record is not the writer's");
    }
    return 0;
  }
  if (size < 6) return 0;
  const std::uint32_t length = kelto::LoadLE32(data + 1);
  const std::size_t nameSize = data[5];
  if (size < 6 + nameSize) return 0;
  const std::string name(reinterpret_cast<const char*>(data + 6), nameSize);
  const std::uint8_t* tail = data + 6 + nameSize;
  const std::size_t tailSize = size - 6 - nameSize;
  const kelto::CTailRead read = kelto::ReadEntryTail(tail, tailSize, name, length);
  if (read.state == kelto::ExtensionState::kWhole) {
    Check(read.tail.nSize == length, "a whole tail's size is not its stream's length");
    const Bytes made = kelto::MakeEntryTail(read.tail, name);
    Check(made == Bytes(tail, tail + tailSize), "a whole tail is not the writer's");
  }
  if (read.state == kelto::ExtensionState::kWhole || read.state == kelto::ExtensionState::kLaterVersion)
    Check(kelto::ExtensionPathProblem(read.tail.strPath).empty(), "a tail was read with a hostile path");
  return 0;
}
