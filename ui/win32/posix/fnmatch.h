// fnmatch.h - <fnmatch.h> for the Windows build: the matcher of PosixNames.h.
#include "PosixNames.h"
