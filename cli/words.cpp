/*
 * Turns numbers, result codes and JSON reports into the English text the command shows. The
 * reports are read through the field helpers of report_json.h, with a fallback given where a
 * missing field needs its own wording, and the functions that walk a list inside a report first
 * check that it is there and is an array. Numbers are formatted by one small printf wrapper, while
 * paths, titles and error texts are joined as strings because their length has no bound. Nothing
 * here prints or keeps state between calls; the caller gets strings, and the one-line texts carry
 * no newline.
 */
#include "words.h"

#include "kestrin.h"
#include "report_json.h"

#include <algorithm>
#include <cstdio>

// The command never sets a locale, so printf writes numbers with a decimal
// point whatever the user's environment says.

namespace kestrin::cli {

namespace {

// Cuts its result at 255 characters, so callers pass only numbers and short fixed words through it
// and append longer text with `+`. Arguments reach snprintf unconverted, which is why callers cast
// or store int64_t values as long long for %lld: the two may be different types.
template <typename... Args> std::string printed(const char *format, Args... args) {
    char buffer[256];
    std::snprintf(buffer, sizeof buffer, format, args...);
    return buffer;
}

// "25", "29.97", "23.976": the library gives three decimals, most of them zeros.
std::string rate_text(double fps) {
    std::string text = printed("%.3f", fps);
    // The three decimals guarantee a point in the text, so the loop stops there at the latest and
    // leaves the zeros of the whole part alone: "30.000" becomes "30." and then "30".
    while (text.back() == '0')
        text.pop_back();
    if (text.back() == '.')
        text.pop_back();
    return text;
}

// Ends without a newline so that `probe_summary` can still append the stream's facts. Kinds other
// than video and audio get just their codec and, if known, a bitrate.
std::string stream_line(const nlohmann::json &stream) {
    const std::string type = string_field(stream, "type", "other");
    std::string line =
        printed("  stream %lld: ", static_cast<long long>(int_field(stream, "index")));
    line += type + " " + string_field(stream, "codec", "?");
    if (type == "video") {
        line += printed(", %lldx%lld", static_cast<long long>(int_field(stream, "width")),
                        static_cast<long long>(int_field(stream, "height")));
        // A rate of zero is left out instead of being shown as "0 fps".
        if (const double fps = number_field(stream, "fps"); fps > 0)
            line += ", " + rate_text(fps) + " fps";
    } else if (type == "audio") {
        const int64_t channels = int_field(stream, "channels");
        line += printed(", %lld Hz, %lld channel%s",
                        static_cast<long long>(int_field(stream, "sample_rate")),
                        static_cast<long long>(channels), channels == 1 ? "" : "s");
    }
    // Adding 500 before the whole-number division rounds to the nearest kilobit: 127600 gives 128,
    // where plain division would give 127.
    if (const int64_t bitrate = int_field(stream, "bitrate"); bitrate > 0)
        line += printed(", %lld kb/s", static_cast<long long>((bitrate + 500) / 1000));
    return line;
}

// Each fact brings its own leading comma, so the result can follow any stream line and is empty
// when there is nothing to tell. The language code "und" means undetermined and counts as none.
std::string facts_text(const stream_facts &f) {
    std::string text;
    if (!f.language.empty() && f.language != "und")
        text += ", language " + f.language;
    if (!f.title.empty())
        text += ", title \"" + f.title + "\"";
    // An upright display matrix, which some cameras always write, is no news.
    if (f.rotated && f.rotation != 0)
        text += printed(", rotation %d", f.rotation);
    if (f.cover)
        text += ", cover art";
    return text;
}

std::string stream_name(const stream_facts &f) {
    std::string name = f.type + " " + f.codec;
    // The tag is added for data streams alone, whose codec names can be as vague as "none" or
    // "bin_data"; the result is then, for example, "data bin_data 'gpmd'".
    if (f.type == "data" && !f.tag.empty())
        name += " '" + f.tag + "'";
    return name;
}

} // namespace

std::string media_length(int64_t ms) {
    // The sign is taken off first because division and remainder keep it: -1500 % 1000 is -500,
    // which would put a second minus behind the point. This way -1500 reads "-1.500 s".
    if (ms < 0)
        return "-" + media_length(-ms);
    const long long whole = ms / 1000, milli = ms % 1000;
    if (whole < 60)
        return printed("%lld.%03lld s", whole, milli);
    if (whole < 3600)
        return printed("%lld:%02lld.%03lld", whole / 60, whole % 60, milli);
    // For 3723 whole seconds the hours are 3723 / 3600 = 1, the minutes 3723 / 60 = 62 and 62 % 60
    // = 2, the seconds 3723 % 60 = 3.
    return printed("%lld:%02lld:%02lld.%03lld", whole / 3600, whole / 60 % 60, whole % 60, milli);
}

std::string clock_text(int64_t ms) {
    // Milliseconds are cut off, so the clock moves on only when a second is complete; a negative
    // span shows as 0:00.
    const long long whole = ms < 0 ? 0 : ms / 1000;
    if (whole < 3600)
        return printed("%lld:%02lld", whole / 60, whole % 60);
    return printed("%lld:%02lld:%02lld", whole / 3600, whole / 60 % 60, whole % 60);
}

std::string byte_size(int64_t bytes) {
    if (bytes < 1024)
        return printed("%lld B", static_cast<long long>(bytes));
    const char *units[] = {"KiB", "MiB", "GiB", "TiB"};
    double value = static_cast<double>(bytes) / 1024;
    int unit = 0;
    // The limit of 3 is the last index of `units`, so larger sizes stay in TiB with a growing
    // number. It has to change together with that array.
    while (value >= 1024 && unit < 3) {
        value /= 1024;
        ++unit;
    }
    return printed("%.1f %s", value, units[unit]);
}

std::string start_words(int32_t code) {
    // There is no default case, so a compiler that warns about unhandled enumerators can point out
    // a new code. Values outside the enumeration leave the switch and are reported by number
    // below.
    switch (static_cast<kestrin_start_error>(code)) {
    case KESTRIN_BAD_ARGS:
        return "bad arguments (fewer than two inputs, a path too long, or an output that is "
               "an input or a file another job uses)";
    case KESTRIN_NO_SLOT:
        return "no free job slot";
    case KESTRIN_UNREADABLE:
        return "an input cannot be read";
    case KESTRIN_NO_THREAD:
        return "the worker thread could not be started";
    case KESTRIN_INCOMPATIBLE:
        return "inputs differ";
    }
    return printed("unknown start result %d", code);
}

std::string probe_summary(const std::string &path, const nlohmann::json &report,
                          const std::vector<stream_facts> &facts) {
    std::string text = path + ": " + string_field(report, "format", "?") + ", " +
                       media_length(int_field(report, "duration_ms")) + "\n";
    // The checks must come before the indexing: `[]` on a const JSON object requires the key to
    // exist. A report without streams gives the head line alone.
    if (report.is_object() && report.contains("streams") && report["streams"].is_array())
        for (const nlohmann::json &stream : report["streams"]) {
            text += stream_line(stream);
            // Facts are matched by the index the report states, not by the position in its array.
            // A missing index becomes -1 and gets no facts, as does one beyond the end of `facts`,
            // which is empty by default.
            const int64_t index = int_field(stream, "index", -1);
            if (index >= 0 && static_cast<std::size_t>(index) < facts.size())
                text += facts_text(facts[static_cast<std::size_t>(index)]);
            text += "\n";
        }
    return text;
}

std::vector<std::string> left_out_lines(const nlohmann::json &result, const std::string &format) {
    std::vector<std::string> lines;
    if (!result.is_object() || !result.contains("left_out") || !result["left_out"].is_array())
        return lines;
    for (const nlohmann::json &entry : result["left_out"]) {
        stream_facts f;
        f.type = string_field(entry, "type", "other");
        f.codec = string_field(entry, "codec", "?");
        f.tag = string_field(entry, "tag");
        f.cover = bool_field(entry, "cover");
        // An entry that names no input counts as belonging to the first.
        const long long file = int_field(entry, "file", 1), stream = int_field(entry, "stream");
        const std::string why = string_field(entry, "reason");
        // These lines name the input as well as the stream, since the stream number alone would
        // not tell which later input is meant. `cover` then chooses between the wording for cover
        // art and the one for attached files.
        if (why == "first_input_only") {
            lines.push_back(printed("input %lld stream %lld (", file, stream) + stream_name(f) +
                            (f.cover ? ", cover art" : "") + ") left out: only the first input's " +
                            (f.cover ? "covers are" : "attached files are") + " written");
            continue;
        }
        std::string line = printed("input stream %lld (", stream) + stream_name(f) + ") left out: ";
        // Every reason other than "chapter_track" that gets this far is worded as a limit of the
        // output format, so a new reason needs its own branch.
        line += why == "chapter_track" ? "a chapter text track; the chapters themselves are kept"
                                       : "the " + format + " format cannot store it";
        lines.push_back(line);
    }
    return lines;
}

std::string instead_words(const std::vector<std::string> &extensions) {
    std::string words;
    // The first entry is tested before the last, so a single extension gives "; try .mov" without
    // "or"; three give "; try .mov, .mkv or .ts". The dots are added here, so the extensions come
    // without them.
    for (std::size_t i = 0; i < extensions.size(); ++i)
        words += (i == 0 ? "; try ." : i + 1 == extensions.size() ? " or ." : ", .") + extensions[i];
    return words;
}

std::string check_words(const nlohmann::json &verdict) {
    // "ok" tells whether the check itself worked, and only then does "compatible" mean anything,
    // so the order of these two tests matters.
    if (!bool_field(verdict, "ok"))
        return "cannot check: " + string_field(verdict, "error", "no verdict");
    if (!bool_field(verdict, "compatible"))
        return "not compatible: " + string_field(verdict, "reason", "no reason given");
    return printed("compatible: %lld files, ",
                   static_cast<long long>(int_field(verdict, "files"))) +
           media_length(int_field(verdict, "total_duration_ms")) + " in total";
}

std::string result_words(const nlohmann::json &result, const std::string &out_path) {
    // A missing state becomes -1, which matches none of the states below and so ends in the "not
    // finished" line.
    const int64_t state = int_field(result, "state", -1);
    const long long packets = int_field(result, "packets_written");
    const std::string out = string_field(result, "out_path");
    // The length actually written is preferred, with "duration_ms" standing in when the result
    // does not carry "written_ms".
    if (state == JOB_DONE)
        return printed("joined %lld files into ",
                       static_cast<long long>(int_field(result, "files_merged"))) +
               out + ": " + byte_size(int_field(result, "out_size_bytes")) +
               printed(", %lld packets, ", packets) +
               media_length(int_field(result, "written_ms", int_field(result, "duration_ms"))) +
               " of media, in " + media_length(int_field(result, "elapsed_ms"));
    if (state == JOB_CANCELLED)
        return printed("cancelled after %lld packets; ", packets) + out + " is left as it was";
    if (state == JOB_FAILED) {
        std::string words = "join failed: " + string_field(result, "error", "no error text");
        // The caller's `out_path` is used only next to a system error, giving for example "join
        // failed: cannot open output file: o.mkv: Permission denied". If it is empty, the reason
        // follows the library's text directly.
        if (const std::string why = string_field(result, "os_error"); !why.empty())
            words += (out_path.empty() ? ": " : ": " + out_path + ": ") + why;
        return words;
    }
    return printed("job not finished (state %lld)", static_cast<long long>(state));
}

std::vector<std::string> ended_early_lines(const nlohmann::json &result,
                                           const std::vector<std::string> &paths) {
    std::vector<std::string> lines;
    if (!result.is_object() || !result.contains("ended_early") || !result["ended_early"].is_array())
        return lines;
    for (const nlohmann::json &entry : result["ended_early"]) {
        const int64_t file = int_field(entry, "file");
        std::string line = printed("file %lld", static_cast<long long>(file));
        // File numbers count from 1, so file 2 is `paths[1]`. Testing the lower bound first keeps
        // zero and negative numbers away from the unsigned cast; a number outside the list still
        // gets its line, without a path.
        if (file >= 1 && static_cast<std::size_t>(file) <= paths.size())
            line += " (" + paths[static_cast<std::size_t>(file - 1)] + ")";
        const double ended = static_cast<double>(int_field(entry, "ended_ms")) / 1000.0;
        // The fallback of -1 separates an unknown length from a length of zero: only the unknown
        // one drops the "of its" part.
        const int64_t length = int_field(entry, "duration_ms", -1);
        line += length >= 0 ? printed(" ended at %.1f s of its %.1f s", ended,
                                      static_cast<double>(length) / 1000.0)
                            : printed(" ended at %.1f s", ended);
        if (const std::string why = string_field(entry, "read_error"); !why.empty())
            line += ", at a read error: " + why;
        lines.push_back(line);
    }
    return lines;
}

std::string removed_words(const nlohmann::json &result, const std::string &out) {
    if (!result.is_object() || !result.contains("removed") || !result["removed"].is_array() ||
        result["removed"].empty())
        return "";
    const std::size_t slash = out.rfind('/');
    // The slash is kept, so "/o.mkv" gives the folder "/" and not an empty name; a bare "o.mkv"
    // lies in the current folder, written as ".".
    const std::string folder = slash == std::string::npos ? "." : out.substr(0, slash + 1);
    const nlohmann::json &names = result["removed"];
    std::string words = printed("removed %zu temporary file%s that stopped joins left in ",
                                names.size(), names.size() == 1 ? "" : "s") +
                        folder + ":";
    // An element that is not a string appears as "?", since reading it as one would throw; the
    // names listed thus still match the count given before them.
    for (std::size_t i = 0; i < names.size(); ++i)
        words += (i == 0 ? " " : ", ") + (names[i].is_string() ? names[i].get<std::string>() : "?");
    return words;
}

} // namespace kestrin::cli
