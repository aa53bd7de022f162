// KeltoCompress.h - the compressed stream class family: CCompressedFile and its codecs.
//
// The umbrella header: it includes one header per class (CompressedFile.h for the base and
// its constants, UncompressedFile.h, LzssFile.h, HuffmanFile.h, LzwFile.h, MakeNewFile.h for
// the factory) and the platform file object they stand on. A unit that uses one codec may
// include that codec's header alone.
#ifndef KELTO_KELTOCOMPRESS_H_
#define KELTO_KELTOCOMPRESS_H_

#include "CompressedFile.h"
#include "HuffmanFile.h"
#include "LzssFile.h"
#include "LzwFile.h"
#include "MakeNewFile.h"
#include "UncompressedFile.h"
#include "platform/Endian.h"
#include "platform/Export.h"
#include "platform/File.h"
#include "platform/WinTypes.h"

#endif  // KELTO_KELTOCOMPRESS_H_
