// The probe report of one file, written from one read of it: the library's
// kestrin_probe, and the command's, which also looks at each stream as read.
#pragma once

#include "ffmpeg_owners.h"

#include <cstddef>

namespace kestrin {

// Bytes of the report, as kestrin_probe keeps it.
inline constexpr std::size_t PROBE_CAP = 65536;

// Opens and reads `path` (non-null and non-empty) and writes its report into
// `out` (`cap` bytes, at least PROBE_CAP). With `each`, every stream the
// report holds is handed to it, with `arg`, while the file is open.
void write_probe_report(const char *path, char *out, std::size_t cap,
                        void (*each)(const AVStream *, void *) = nullptr, void *arg = nullptr);

} // namespace kestrin
