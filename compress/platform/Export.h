// Export.h - symbol export of libkeltocompress: everything else stays hidden.
#ifndef KELTO_PLATFORM_EXPORT_H_
#define KELTO_PLATFORM_EXPORT_H_

#if defined(KELTO_COMPRESS_BUILDING)
#define KELTO_COMPRESS_API __attribute__((visibility("default")))
#else
#define KELTO_COMPRESS_API
#endif

#endif  // KELTO_PLATFORM_EXPORT_H_
