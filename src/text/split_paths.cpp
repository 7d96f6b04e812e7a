#include "text/text.h"

#include <cstring>

namespace kestrin {

int32_t split_paths(const char *list, path_field *fields) {
    int32_t count = 0;
    const char *line = list;
    while (*line != '\0') {
        const char *feed = std::strchr(line, '\n');
        const char *end = feed ? feed : line + std::strlen(line);
        std::size_t len = static_cast<std::size_t>(end - line);
        while (len > 0 && (line[len - 1] == '\r' || line[len - 1] == ' '))
            --len;
        if (len > 0) {
            // Entries past the fields are only counted: the caller refuses
            // the list, so their length does not matter.
            if (count < MAX_FILES) {
                if (len > PATH_SLOT - 1)
                    return -1;
                std::memcpy(fields[count], line, len);
                fields[count][len] = '\0';
            }
            if (count < INT32_MAX)
                ++count;
        }
        if (!feed)
            break;
        line = feed + 1;
    }
    return count;
}

} // namespace kestrin
