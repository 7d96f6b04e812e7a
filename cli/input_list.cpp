/*
 * Gathers input paths from arguments and a list file, refuses those a line-feed separated list
 * cannot carry, and builds that list. collect_inputs leads: read_list_source fills a text,
 * split_list_text cuts it into entries, and path_problem judges the result. join_list escapes
 * nothing, so its paths must have passed those checks first. Problems travel back as sentences,
 * with an empty string for success.
 */
#include "input_list.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>

namespace kestrin::cli {

std::vector<std::string> split_list_text(const std::string &text) {
    std::vector<std::string> entries;
    std::size_t start = 0;
    // For "a\r\n\nb" the first pass trims the carriage return and keeps "a", the second finds an
    // empty line and adds nothing, and the third takes "b" up to the end of the text.
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::size_t last = end;
        while (last > start && (text[last - 1] == '\r' || text[last - 1] == ' '))
            --last;
        if (last > start)
            entries.push_back(text.substr(start, last - start));
        start = end + 1;
    }
    return entries;
}

std::string path_problem(const std::string &path) {
    if (path.empty())
        return "an input path is empty";
    if (path.find('\n') != std::string::npos)
        return "an input path holds a line feed: " + path;
    if (path.back() == ' ' || path.back() == '\r')
        return "an input path ends in a space or carriage return: " + path;
    if (path.size() > max_input_bytes)
        return "an input path is longer than 1199 bytes: " + path.substr(0, 60) + "...";
    return "";
}

std::string read_list_source(const std::string &source, std::string &text) {
    if (source == "-") {
        text.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
        return std::cin.bad() ? "cannot read the list from standard input" : "";
    }
    std::ifstream file(source, std::ios::binary);
    if (!file)
        return "cannot read the list " + source + ": " + std::strerror(errno);
    std::ostringstream bytes;
    bytes << file.rdbuf();
    // An empty file sets the fail bit on bytes, not on file, so it passes here and gives an empty
    // text.
    if (file.bad())
        return "cannot read the list " + source;
    text = bytes.str();
    return "";
}

std::string collect_inputs(const std::vector<std::string> &args, const std::string &list_source,
                           std::vector<std::string> &paths) {
    paths = args;
    if (!list_source.empty()) {
        std::string text;
        if (std::string problem = read_list_source(list_source, text); !problem.empty())
            return problem;
        for (std::string &entry : split_list_text(text))
            paths.push_back(std::move(entry));
    }
    // List entries are already trimmed and split, so only the length test can still refuse one of
    // them; arguments face all four.
    for (const std::string &path : paths)
        if (std::string problem = path_problem(path); !problem.empty())
            return problem;
    return "";
}

std::string join_list(const std::vector<std::string> &paths) {
    std::string list;
    for (const std::string &path : paths) {
        if (!list.empty())
            list += '\n';
        list += path;
    }
    return list;
}

} // namespace kestrin::cli
