// A strict reader of JSON texts that accepts raw bytes 0x80 to 0xFF inside
// strings, as the library copies caller bytes there unchanged: everything
// else must follow the JSON grammar. The fuzz targets use it to tell a text
// that is well-formed from one that is not, without trusting the library's
// own escaping.
#pragma once

#include <string>

namespace kestrin::fuzz {

// True when `text` is exactly one JSON object and nothing else. On success
// `keys` (when given) receives the top-level keys, each followed by '\n'.
bool json_object_shape(const char *text, std::string *keys = nullptr);

} // namespace kestrin::fuzz
