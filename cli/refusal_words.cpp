/*
 * Turns the library's one-line reason for refusing a list into facts and advice the user can act
 * on. File and stream numbers, and a closing "(x vs y)" pair, are read out of the reason's text;
 * the streams are then looked up in the probe reports of file 1 and of the file at fault, and the
 * advice is chosen by how the reason begins. The result depends on the library's wording: a reason
 * with an unknown beginning gets general advice. explain_difference builds the difference, which
 * the functions after it only format as words or JSON. No state is kept between calls.
 */
#include "refusal_words.h"

#include "report_json.h"

#include <cctype>
#include <optional>
#include <utility>

namespace kestrin::cli {

namespace {

// The number of 1 to 9 digits at `at` in text, and where it ends.
std::optional<std::pair<int64_t, std::size_t>> number_at(const std::string &text, std::size_t at) {
    // In "file 12 stream 0", with at = 5, the digits end at 7 and the result is 12 and 7.
    std::size_t end = at;
    // Reads a tenth digit if there is one, only to tell that the number is too long. Nine digits
    // at most reach stoll, which therefore can't overflow or throw.
    while (end < text.size() && end - at < 10 && std::isdigit(static_cast<unsigned char>(text[end])))
        ++end;
    if (end == at || end - at > 9)
        return std::nullopt;
    return std::make_pair(std::stoll(text.substr(at, end - at)), end);
}

// The first "file N" not inside a word, its number and where it ends.
std::optional<std::pair<int64_t, std::size_t>> first_file_number(const std::string &text) {
    // A letter before "file " means the end of a longer word: in "profile 3" the match at 3
    // follows an "o" and is passed over. A match with no number after it is passed over as well,
    // and the search goes on.
    for (std::size_t at = text.find("file "); at != std::string::npos;
         at = text.find("file ", at + 1))
        if (at == 0 || !std::isalpha(static_cast<unsigned char>(text[at - 1])))
            if (auto number = number_at(text, at + 5))
                return number;
    return std::nullopt;
}

// The values a text gives itself at its end: "(640x360 vs 320x240)".
std::optional<std::pair<std::string, std::string>> both_values(const std::string &text) {
    if (text.empty() || text.back() != ')')
        return std::nullopt;
    // The last opening bracket is taken, so brackets earlier in the text don't matter.
    const std::size_t open = text.rfind('(');
    if (open == std::string::npos)
        return std::nullopt;
    const std::string inside = text.substr(open + 1, text.size() - open - 2);
    const std::size_t vs = inside.find(" vs ");
    // An empty value on either side, or another bracket inside, gives nothing rather than half a
    // pair.
    if (vs == 0 || vs == std::string::npos || vs + 4 >= inside.size() ||
        inside.find_first_of("()") != std::string::npos)
        return std::nullopt;
    // fill_facts takes the first value as that of the file at fault and the second as file 1's.
    // "(640x360 vs 320x240)" gives 640x360 and 320x240.
    return std::make_pair(inside.substr(0, vs), inside.substr(vs + 4));
}

// The search may start only at position 0, so a match further on doesn't count and the rest of the
// text isn't scanned.
bool starts_with(const std::string &text, const char *head) {
    return text.rfind(head, 0) == 0;
}

std::string file_name(int64_t file, const std::string &path) {
    return "file " + std::to_string(file) + " (" + path + ")";
}

// The probe report's stream of that index, or a null value.
nlohmann::json stream_of(const nlohmann::json &report, int64_t index) {
    // The shape is tested first, so a report without a list of streams gives the null value, which
    // callers read as a missing stream.
    if (report.is_object() && report.contains("streams") && report["streams"].is_array())
        for (const nlohmann::json &stream : report["streams"])
            if (int_field(stream, "index", -1) == index)
                return stream;
    return nullptr;
}

// Gives copies, and an empty list for a report without streams, so callers can loop without
// testing.
std::vector<nlohmann::json> streams_of(const nlohmann::json &report) {
    std::vector<nlohmann::json> streams;
    if (report.is_object() && report.contains("streams") && report["streams"].is_array())
        for (const nlohmann::json &stream : report["streams"])
            streams.push_back(stream);
    return streams;
}

std::string channels_words(int64_t channels) {
    return std::to_string(channels) + (channels == 1 ? " channel" : " channels");
}

// Also the measure by which fill_facts compares video streams: whatever is added to these words
// becomes part of the comparison.
std::string size_words(const nlohmann::json &stream) {
    return std::to_string(int_field(stream, "width")) + "x" +
           std::to_string(int_field(stream, "height"));
}

// Compared by fill_facts as well as shown, so two audio streams count as different when these
// words differ.
std::string audio_words(const nlohmann::json &stream) {
    return std::to_string(int_field(stream, "sample_rate")) + " Hz, " +
           channels_words(int_field(stream, "channels"));
}

// "video h264 160x120", "audio aac 48000 Hz 1 channel", "subtitle mov_text".
std::string stream_words(const nlohmann::json &stream) {
    // Happens when one of the two files has no stream at the index compared.
    if (stream.is_null())
        return "no such stream";
    const std::string type = string_field(stream, "type", "other");
    std::string words = type + " " + string_field(stream, "codec", "?");
    if (type == "video")
        words += " " + size_words(stream);
    else if (type == "audio")
        words += " " + std::to_string(int_field(stream, "sample_rate")) + " Hz " +
                 channels_words(int_field(stream, "channels"));
    return words;
}

std::string all_streams_words(const nlohmann::json &report) {
    std::string words;
    for (const nlohmann::json &stream : streams_of(report))
        words += (words.empty() ? "" : ", ") + stream_words(stream);
    return words.empty() ? "no streams" : words;
}

// The first stream of the given type whose figures differ between the two
// reports, by `differ`; -1 when none does.
template <typename Differ>
int64_t first_differing(const nlohmann::json &first, const nlohmann::json &other,
                        const char *type, Differ differ) {
    // Streams are paired by their index field, not by their place in the list. One that file 1
    // lacks, or that has another type there, is skipped.
    for (const nlohmann::json &mine : streams_of(other)) {
        const int64_t index = int_field(mine, "index", -1);
        const nlohmann::json theirs = stream_of(first, index);
        if (!theirs.is_null() && string_field(mine, "type") == type &&
            string_field(theirs, "type") == type && differ(mine, theirs))
            return index;
    }
    return -1;
}

// Leaving the file out helps whenever the fault lies in that one file; the "no packets" case below
// doesn't use this.
std::string or_without(const std::string &help) {
    return help + ", or join the others without it";
}

// Fills stream, values and advice for a difference the library found.
void fill_facts(difference &d, const nlohmann::json &first, const nlohmann::json &other) {
    const std::string &reason = d.reason;
    const std::string n = "file " + std::to_string(d.file);
    // -1 when the reason names no stream. Some branches below replace it with a stream found by
    // comparing the reports.
    d.stream = named_stream(reason);
    const nlohmann::json mine = stream_of(other, d.stream), theirs = stream_of(first, d.stream);
    const std::string type = string_field(theirs, "type", "stream");
    if (starts_with(reason, "stream count mismatch:")) {
        // A differing count concerns no single stream, so the full lists of both files are set
        // side by side.
        d.value = all_streams_words(other);
        d.first_value = all_streams_words(first);
        d.advice = or_without("give " + n + " the streams file 1 has, in its order");
    } else if (starts_with(reason, "codec mismatch:")) {
        d.value = stream_words(mine);
        d.first_value = stream_words(theirs);
        // Re-encoding helps only between streams of one type, as from hevc to h264. Where the
        // types differ or a stream is missing, the advice is to change the layout of the file.
        d.advice = !mine.is_null() && !theirs.is_null() &&
                           string_field(mine, "type") == string_field(theirs, "type")
                       ? or_without("re-encode " + n + "'s " + type + " to " +
                                    string_field(theirs, "codec", "?"))
                       : or_without("give " + n + " the streams file 1 has, in its order");
    } else if (starts_with(reason, "audio format mismatch:")) {
        // The stream is sought in the reports, whatever number the reason gave; -1 means that they
        // show no difference in audio.
        d.stream = first_differing(first, other, "audio", [](const auto &a, const auto &b) {
            return audio_words(a) != audio_words(b);
        });
        const nlohmann::json a = stream_of(other, d.stream), b = stream_of(first, d.stream);
        if (d.stream >= 0) {
            d.value = audio_words(a);
            d.first_value = audio_words(b);
            std::string target;
            // Names only what differs: 44100 Hz and 1 channel against 48000 Hz and 2 channels
            // gives "48000 Hz and 2 channels", while a differing rate alone gives "48000 Hz". The
            // stream was chosen because its words differ, so the target can't be empty.
            if (int_field(a, "sample_rate") != int_field(b, "sample_rate"))
                target = std::to_string(int_field(b, "sample_rate")) + " Hz";
            if (int_field(a, "channels") != int_field(b, "channels"))
                target += (target.empty() ? "" : " and ") + channels_words(int_field(b, "channels"));
            d.advice = or_without("re-encode " + n + "'s audio to " + target);
        } else {
            d.advice = or_without("re-encode " + n + "'s audio as file 1's is");
        }
    } else if (starts_with(reason, "resolution mismatch:")) {
        d.stream = first_differing(first, other, "video", [](const auto &a, const auto &b) {
            return size_words(a) != size_words(b);
        });
        // The second value is file 1's size, the one to scale to. The values themselves are filled
        // in at the end of the function.
        if (const auto values = both_values(reason))
            d.advice = or_without("scale " + n + "'s video to " + values->second +
                                  " (re-encoding it)");
        else
            d.advice = or_without("scale " + n + "'s video as file 1's is (re-encoding it)");
    } else if (starts_with(reason, "rotation mismatch:")) {
        if (const auto values = both_values(reason)) {
            // The word is put in front because the bare figures wouldn't say what they measure.
            // Setting the value here also keeps the last step from storing the bare pair.
            d.value = "rotation " + values->first;
            d.first_value = "rotation " + values->second;
        }
        d.advice = or_without("give " + n + "'s video the rotation of file 1's");
    } else if (starts_with(reason, "codec parameters mismatch:")) {
        // These words are never empty, so a pair in the reason isn't used for this kind.
        d.value = stream_words(mine);
        d.first_value = stream_words(theirs);
        d.advice = or_without("re-encode " + n + "'s " + type + " with the settings of file 1's");
    } else if (starts_with(reason, "unknown codec:") || starts_with(reason, "no sample rate:") ||
               starts_with(reason, "no channel count:") ||
               starts_with(reason, "no picture size:")) {
        // A stream FFmpeg cannot describe, whatever the first file holds.
        d.advice = or_without("re-encode or remux " + n);
    } else if (starts_with(reason, "no packets:")) {
        // No file of the list holds one: leaving files out cannot help.
        d.advice = "no file of the list holds a packet FFmpeg can read; join files that do";
    } else {
        // Reasons of no known kind end here; the advice names the stream's type if the reason
        // named a stream, and otherwise the whole file.
        d.advice = or_without(d.stream >= 0 ? "re-encode " + n + "'s " + type + " as file 1's is"
                                            : "re-encode " + n + " as file 1 is");
    }
    // A text that gives its values gives the ones compared.
    if (const auto values = both_values(reason); d.value.empty() && values) {
        // Reached only when no branch set a value, as for a resolution mismatch, so fuller words
        // from the reports aren't overwritten.
        d.value = values->first;
        d.first_value = values->second;
    }
}

} // namespace

// Files count from 1, which leaves 0 free to mean that none is named.
int64_t named_file(const std::string &text) {
    const auto file = first_file_number(text);
    return file ? file->first : 0;
}

// In "file 2 stream 1" the first number ends at 6, the 8 characters of " stream " follow, and the
// second number is read at 14. -1 means none, because 0 is a valid stream.
int64_t named_stream(const std::string &text) {
    // "file N stream M", wherever it stands.
    for (std::size_t at = text.find("file "); at != std::string::npos;
         at = text.find("file ", at + 1))
        if (const auto file = number_at(text, at + 5);
            file && text.compare(file->second, 8, " stream ") == 0)
            if (const auto stream = number_at(text, file->second + 8))
                return stream->first;
    return -1;
}

// file counts from 1 over paths; first and other are the probe reports of file 1 and of that file.
// Neither report is looked at when unreadable is set.
difference explain_difference(const std::string &reason, bool unreadable, int64_t file,
                              const std::vector<std::string> &paths, const nlohmann::json &first,
                              const nlohmann::json &other) {
    difference d;
    d.file = file;
    d.reason = reason;
    d.unreadable = unreadable;
    // A number outside the list, such as 0 from named_file, leaves the path empty instead of
    // reading past the list. The lower bound is tested before the cast, which would make a
    // negative number huge.
    if (file >= 1 && static_cast<std::size_t>(file) <= paths.size())
        d.path = paths[static_cast<std::size_t>(file - 1)];
    if (!paths.empty())
        d.first_path = paths.front();
    if (unreadable)
        d.advice = or_without("make " + file_name(file, d.path) + " readable");
    else
        fill_facts(d, first, other);
    return d;
}

// Gives, for example, "file 2 (b.mp4) stream 0 has 640x360 where file 1 (a.mp4) has 320x240". One
// value alone makes no comparison, so both are required.
std::string facts_words(const difference &d) {
    if (d.value.empty() || d.first_value.empty())
        return "";
    std::string words = file_name(d.file, d.path);
    if (d.stream >= 0)
        words += " stream " + std::to_string(d.stream);
    return words + " has " + d.value + " where " + file_name(1, d.first_path) + " has " +
           d.first_value;
}

// Each line starts with its line feed, so the result can be appended to a heading and ends without
// one. Without facts the two files are named instead, or file 1 alone, as it can't be set against
// itself. An unreadable file gets only the advice, which names it.
std::string difference_lines(const difference &d) {
    std::string lines;
    if (const std::string facts = facts_words(d); !facts.empty())
        lines += "\n  " + facts;
    else if (!d.unreadable && d.file > 1)
        lines += "\n  " + file_name(d.file, d.path) + " against " + file_name(1, d.first_path);
    else if (!d.unreadable)
        lines += "\n  " + file_name(d.file, d.path);
    return lines + "\n  " + d.advice;
}

nlohmann::ordered_json difference_json(const difference &d) {
    nlohmann::ordered_json entry = {{"file", d.file}, {"path", d.path}};
    // The key tells the two kinds apart: "error" for a file that couldn't be read, "reason" for a
    // mismatch.
    entry[d.unreadable ? "error" : "reason"] = d.reason;
    // Left out rather than written as -1, so a reader of the JSON has to allow for its absence.
    if (d.stream >= 0)
        entry["stream"] = d.stream;
    // The same condition as in facts_words: both values or neither.
    if (!d.value.empty() && !d.first_value.empty()) {
        entry["value"] = d.value;
        entry["first_value"] = d.first_value;
    }
    entry["advice"] = d.advice;
    return entry;
}

} // namespace kestrin::cli
