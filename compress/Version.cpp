// Version.cpp - KeltoVersion: the release this library was built as.
#include <kelto/Version.h>

extern "C" const char* KeltoVersion(void) { return KELTO_VERSION_STRING; }
