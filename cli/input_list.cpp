/*
 * Builds the list of input paths and the text form the library takes. collect_inputs drives it:
 * the arguments come first, then the list source is read whole, cut into entries and resolved
 * against its folder, and at last every path is tested. The order is kept, so the first argument
 * stays the first file. join_list then relies on that test, since a path with a line feed would
 * split in two.
 */
#include "input_list.h"

#include <algorithm>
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
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        // Trimming works from the end only: "a b \r" becomes "a b", and leading or inner spaces
        // stay.
        std::size_t last = end;
        while (last > start && (text[last - 1] == '\r' || text[last - 1] == ' '))
            --last;
        if (last > start)
            entries.push_back(text.substr(start, last - start));
        // For a last line without a line feed, end is the text's size, so start passes it and the
        // loop ends.
        start = end + 1;
    }
    return entries;
}

std::string path_problem(const std::string &path) {
    if (path.empty())
        return "an input path is empty";
    // A NUL-separated list can bring in such a name, since its entries are not cut at line feeds.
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
    // An empty file sets the fail bit on bytes, not on file, so it gives an empty text and no
    // error.
    bytes << file.rdbuf();
    if (file.bad())
        return "cannot read the list " + source;
    text = bytes.str();
    return "";
}

std::vector<std::string> list_entries(const std::string &text, list_form form) {
    std::vector<std::string> entries;
    switch (form) {
    case list_form::lines:
        // entry[0] is there to read because split_list_text drops empty entries. A '#' after
        // leading spaces does not make a comment.
        for (std::string &entry : split_list_text(text))
            if (entry[0] != '#')
                entries.push_back(std::move(entry));
        break;
    case list_form::nul:
        for (std::size_t start = 0; start < text.size();) {
            // Without a closing NUL, find returns npos and min turns it into the text's size, so
            // the last entry still counts; "a\0\0b" gives "a" and "b".
            const std::size_t end = std::min(text.find('\0', start), text.size());
            if (end > start)
                entries.push_back(text.substr(start, end - start));
            start = end + 1;
        }
        break;
    }
    return entries;
}

std::string from_list_folder(const std::string &entry, const std::string &source) {
    const std::size_t slash = source.rfind('/');
    // front() needs a non-empty entry, which both list forms ensure. From "lists/all.txt", the
    // entry "b.mp4" becomes "lists/b.mp4".
    if (source == "-" || entry.front() == '/' || slash == std::string::npos)
        return entry;
    return source.substr(0, slash + 1) + entry;
}

std::string collect_inputs(const std::vector<std::string> &args, const std::string &list_source,
                           std::vector<std::string> &paths, list_form form) {
    paths = args;
    if (!list_source.empty()) {
        std::string text;
        if (std::string problem = read_list_source(list_source, text); !problem.empty())
            return problem;
        for (const std::string &entry : list_entries(text, form))
            paths.push_back(from_list_folder(entry, list_source));
    }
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
