#include "text/text.h"

#include <cstring>

namespace kestrin {

int32_t split_paths(const char *list, path_field *fields) {
    int32_t count = 0;
    const char *line = list;
    while (*line != '\0' && count < MAX_FILES) {
        const char *feed = std::strchr(line, '\n');
        const char *end = feed ? feed : line + std::strlen(line);
        std::size_t len = static_cast<std::size_t>(end - line);
        while (len > 0 && (line[len - 1] == '\r' || line[len - 1] == ' '))
            --len;
        if (len > 0) {
            if (len > PATH_SLOT - 1)
                return -1;
            std::memcpy(fields[count], line, len);
            fields[count][len] = '\0';
            ++count;
        }
        if (!feed)
            break;
        line = feed + 1;
    }
    return count;
}

} // namespace kestrin
