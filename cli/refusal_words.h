// A file the check refuses, in the user's words: the library's reason as it
// gives it, beside the facts of both files it compared, their names, and
// what would let the join go ahead.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace kestrin::cli {

struct difference {
    int64_t file = 0; // from 1, in the user's list
    std::string path, first_path;
    std::string reason;      // the library's text: its reason, or its error
    bool unreadable = false; // the text is an error: the file could not be read
    int64_t stream = -1;     // the stream the values are of; -1: the file as a whole
    std::string value, first_value; // this file's and the first file's; empty when unknown
    std::string advice;
};

// The file and stream a library text names ("file 2 stream 1"): 0 and -1
// where it names none.
int64_t named_file(const std::string &text);
int64_t named_stream(const std::string &text);

// The difference for file `file` (from 1) of `paths`, which the library
// refused with `reason` (its error when `unreadable`), its values taken from
// the library's probe reports of the first file and of that file: the
// check's reading of them. A text the command does not know is kept as it
// is, with the files named and values where it gives them ("(A vs B)").
difference explain_difference(const std::string &reason, bool unreadable, int64_t file,
                              const std::vector<std::string> &paths, const nlohmann::json &first,
                              const nlohmann::json &other);

// "file 2 (b.mp4) stream 1 has 44100 Hz, 2 channels where file 1 (a.mp4)
// has 48000 Hz, 1 channel", or "" when there are no values to compare.
std::string facts_words(const difference &d);

// The lines under a refusal, each indented by two spaces and led by a line
// feed: the facts (where known), then the advice.
std::string difference_lines(const difference &d);

// The difference as a JSON object: file, path, reason (or error), stream,
// value and first_value where known, advice.
nlohmann::ordered_json difference_json(const difference &d);

} // namespace kestrin::cli
