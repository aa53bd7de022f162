// MakeNewFile.cpp - not yet written.
#include "KeltoCompress.h"
