// The key=value options of kestrin_start_with.
#include "worker/join_options.h"

#include <cstring>
#include <string_view>

namespace kestrin {
namespace {

// The match is exact and case-sensitive, and `mode` is left as it was when the value is refused.
bool parse_chapters(std::string_view value, chapter_mode &mode) {
    if (value == "keep")
        mode = chapter_mode::keep;
    else if (value == "inputs")
        mode = chapter_mode::inputs;
    else if (value == "both")
        mode = chapter_mode::both;
    else
        return false;
    return true;
}

} // namespace

bool parse_join_options(const char *text, join_options &options) {
    options = join_options{};
    if (!text)
        return true;
    // The default equals an explicit `keep`, so the mode alone cannot show that the key was
    // already given.
    bool seen_chapters = false;
    std::string_view rest(text);
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        // The last line may lack a newline. `end` is then npos, and `end + 1` would wrap to 0 and
        // read the same text again without end.
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (line.empty())
            continue;
        // Only the first '=' splits, so "title=a=b" gives the title "a=b".
        const std::size_t eq = line.find('=');
        if (eq == std::string_view::npos)
            return false;
        const std::string_view key = line.substr(0, eq);
        const std::string_view value = line.substr(eq + 1);
        if (key == "chapters") {
            if (seen_chapters || !parse_chapters(value, options.chapters))
                return false;
            seen_chapters = true;
        } else if (key == "title") {
            // A title is kept whole or refused: a cut one would name
            // another book.
            if (options.has_title || value.size() >= TITLE_CAP)
                return false;
            std::memcpy(options.title, value.data(), value.size());
            // The view has no terminator of its own. At most 1023 bytes were copied, so this index
            // stays inside the array.
            options.title[value.size()] = '\0';
            // Set for an empty value too, so "title=" differs from no title line.
            options.has_title = true;
        } else {
            return false;
        }
    }
    return true;
}

} // namespace kestrin
