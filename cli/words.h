// The library's codes and JSON reports put into words for people.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

namespace kestrin::cli {

// "4.000 s" below a minute, "1:04.250" below an hour, then "1:02:03.004".
std::string media_length(int64_t ms);

// A wall-clock span for the progress display: "0:07", "12:34", "1:02:03".
std::string clock_text(int64_t ms);

// "812 B", "84.0 KiB", "1.2 MiB", "3.4 GiB".
std::string byte_size(int64_t bytes);

// What a negative result of kestrin_start means.
std::string start_words(int32_t code);

// What the command itself reads of one stream, beyond the probe report.
struct stream_facts {
    std::string type;  // "video", "audio", "data", "attachment", ...
    std::string codec; // FFmpeg's codec name
    std::string tag;   // the codec tag's printable characters
    std::string language, title;
    bool rotated = false;
    int rotation = 0; // degrees, as the display matrix gives them
    bool cover = false;
    bool chapter_text = false; // a track the demuxer reads nothing from
};

// A probe report as a head line and one indented line per stream; a
// stream's facts, where given, follow its line's figures.
std::string probe_summary(const std::string &path, const nlohmann::json &report,
                          const std::vector<stream_facts> &facts = {});

// One line per stream a completed join left out, as its result's
// "left_out" names them; `format` names the output's format.
std::vector<std::string> left_out_lines(const nlohmann::json &result, const std::string &format);

// "; try .mov or .mkv" for formats that would store the streams, or "".
std::string instead_words(const std::vector<std::string> &extensions);

// A compatibility verdict in one line.
std::string check_words(const nlohmann::json &verdict);

// The result of a finished job in one line: for a completed one, the length
// written; for a failed one, the library's text and, where a system call
// failed, the output `out` and the operating system's reason.
std::string result_words(const nlohmann::json &result, const std::string &out = "");

// One line per input that ended early ("file 2 (b.mp4) ended at 25.6 s of its
// 30.0 s"), `paths` being the inputs in list order.
std::vector<std::string> ended_early_lines(const nlohmann::json &result,
                                           const std::vector<std::string> &paths);

// What the job removed of temporary files that stopped joins left beside
// `out`, in one line, or "".
std::string removed_words(const nlohmann::json &result, const std::string &out);

} // namespace kestrin::cli
