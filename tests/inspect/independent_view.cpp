/*
 * Reads media files with the ffprobe program, so that expected values do not come from the library
 * under test. Each path is run once and its parsed JSON kept for the life of the process; the
 * duration and the report are both worked out from that stored document. The report is put
 * together as literal text in a fixed key order, with zeros for what ffprobe leaves out. If
 * ffprobe fails, the test is marked failed and an empty object stands in, giving a duration of -1
 * and a report without streams.
 */
#include "inspect/independent_view.h"

#include "support/test_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>

namespace kestrin::test {
namespace {

nlohmann::json run_ffprobe(const std::string &path) {
    std::string out;
    const int rc = run_command(
        "ffprobe -v error -show_entries format=format_name,duration:stream=codec_type,codec_name,"
        "width,height,avg_frame_rate,channels,sample_rate,bit_rate -of json " +
            shell_quote(path),
        &out);
    if (rc != 0) {
        // ADD_FAILURE lets the test go on, which a function that returns a value needs: gtest's
        // fatal checks work only in void functions.
        ADD_FAILURE() << "ffprobe failed on " << path;
        return nlohmann::json::object();
    }
    // Throws if the output is not valid JSON.
    return nlohmann::json::parse(out);
}

// Files do not change under a test once made, so each is read once.
const nlohmann::json &ffprobe(const std::string &path) {
    // Shared by the whole process. An empty object from a failed run is kept too, so the failure
    // is reported on the first use of a path and not again.
    static std::map<std::string, nlohmann::json> seen;
    auto it = seen.find(path);
    if (it == seen.end())
        it = seen.emplace(path, run_ffprobe(path)).first;
    // The reference stays good while other paths are added, because a std::map does not move its
    // entries.
    return it->second;
}

// ffprobe prints some numbers as strings and leaves out what is unset.
long long number(const nlohmann::json &obj, const char *key) {
    // Must come before the lookup: reading a missing key of a const object with [] is undefined.
    if (!obj.contains(key))
        return 0;
    const nlohmann::json &v = obj[key];
    if (v.is_number())
        return v.get<long long>();
    const std::string s = v.get<std::string>();
    // Takes rates that come as text, such as "48000", as well as plain numbers.
    return s == "N/A" ? 0 : std::strtoll(s.c_str(), nullptr, 10);
}

// Attachments, data streams and a missing type all become "other".
std::string type_word(const std::string &codec_type) {
    if (codec_type == "video" || codec_type == "audio" || codec_type == "subtitle")
        return codec_type;
    return "other";
}

std::string fps_text(const std::string &rate) {
    // Both stay 0 if the text does not parse, which gives 0.000, as "0/0" does. "30000/1001" gives
    // 29.970.
    long num = 0, den = 0;
    std::sscanf(rate.c_str(), "%ld/%ld", &num, &den);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.3f", den > 0 ? static_cast<double>(num) / den : 0.0);
    return buf;
}

} // namespace

int64_t ffprobe_duration_us(const std::string &path) {
    const nlohmann::json &doc = ffprobe(path);
    const nlohmann::json format = doc.value("format", nlohmann::json::object());
    if (!format.contains("duration"))
        return -1;
    // "0.400725": read the digits as microseconds, without a round trip
    // through a double.
    const std::string text = format["duration"].get<std::string>();
    const auto dot = text.find('.');
    std::string frac = dot == std::string::npos ? "" : text.substr(dot + 1);
    // Pads or cuts the fraction to six digits, so it counts microseconds: "12.5" becomes "500000"
    // and the result 12500000. Base 10 below keeps leading zeros from mattering.
    frac.resize(6, '0');
    return std::strtoll(text.substr(0, dot).c_str(), nullptr, 10) * 1000000 +
           std::strtoll(frac.c_str(), nullptr, 10);
}

std::string expected_report(const std::string &path) {
    const nlohmann::json &doc = ffprobe(path);
    const nlohmann::json format = doc.value("format", nlohmann::json::object());
    const int64_t us = ffprobe_duration_us(path);
    std::string text = "{\"ok\":true,\"duration_ms\":" + std::to_string(us < 0 ? 0 : us / 1000) +
                       ",\"format\":\"" + format.value("format_name", "") + "\",\"streams\":[";
    unsigned index = 0;
    for (const auto &st : doc.value("streams", nlohmann::json::array())) {
        if (index != 0)
            text += ",";
        // The index is the stream's place in the array, counted here. Fields a stream lacks, such
        // as the width of audio, come out as 0.
        text += "{\"index\":" + std::to_string(index++) + ",\"type\":\"" +
                type_word(st.value("codec_type", "")) + "\",\"codec\":\"" +
                st.value("codec_name", "") + "\",\"width\":" + std::to_string(number(st, "width")) +
                ",\"height\":" + std::to_string(number(st, "height")) +
                ",\"fps\":" + fps_text(st.value("avg_frame_rate", "0/0")) +
                ",\"channels\":" + std::to_string(number(st, "channels")) +
                ",\"sample_rate\":" + std::to_string(number(st, "sample_rate")) +
                ",\"bitrate\":" + std::to_string(number(st, "bit_rate")) + "}";
    }
    return text + "]}";
}

} // namespace kestrin::test
