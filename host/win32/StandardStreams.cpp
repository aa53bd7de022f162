// StandardStreams.cpp - kelto.exe reads and writes its standard streams in binary mode, from
// before main: streams and archives through pipes keep every byte, and its lines end in "\n"
// alone, as on every other system.
#include <fcntl.h>
#include <io.h>

namespace {

bool BinaryStandardStreams() {
  for (int fd = 0; fd <= 2; ++fd) _setmode(fd, _O_BINARY);
  return true;
}

const bool g_bBinary = BinaryStandardStreams();

}  // namespace
