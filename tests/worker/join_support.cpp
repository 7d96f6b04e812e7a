/*
 * Gives the join tests their inputs, their worker runs and their readings of a file. A join_job
 * fills one session record from paths and runs merge_thread on it to the end. The shelf builds a
 * clip from the catalogue when it is first asked for, then hands out the kept path and the kept
 * probe. Probing turns ffprobe's JSON and packet list into figures per stream. A failure met here
 * is recorded against the running test but does not end it, so callers may go on with an empty or
 * partial result.
 */
#include "worker/join_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>

namespace kestrin::test {
namespace {

// The length must stay below PATH_SLOT so that the terminating zero, copied by the + 1, still
// fits. A fatal assertion leaves only this helper: the field then keeps its zeroes and the
// constructor carries on.
void copy_field(char *field, const std::string &text) {
    ASSERT_LT(text.size(), PATH_SLOT) << "path too long for a record";
    std::memcpy(field, text.c_str(), text.size() + 1);
}

// Maps the same source audio once per requested stream: 2 gives -map 0:v -map 1:a -map 1:a, so the
// video is stream 0 and the audio follows from 1.
std::vector<std::string> maps(int audio_streams) {
    std::vector<std::string> args{"-map", "0:v"};
    for (int i = 0; i < audio_streams; ++i) {
        args.push_back("-map");
        args.push_back("1:a");
    }
    return args;
}

} // namespace

join_job::join_job(const std::vector<std::string> &inputs, const std::string &out_path) {
    // Value-initialised, as kestrin_start zeroes a slot before filling it.
    record_.reset(std::construct_at(static_cast<session *>(::operator new(sizeof(session)))));
    for (std::size_t i = 0; i < inputs.size() && i < MAX_FILES; ++i)
        copy_field(record_->paths[i], inputs[i]);
    record_->n_files = static_cast<int32_t>(inputs.size());
    copy_field(record_->out_path, out_path);
}

// Returns only after merge_thread has, so what a test reads from the record afterwards is final.
// The thread borrows the record, which this object keeps.
void join_job::run() {
    std::thread worker(merge_thread, record_.get());
    worker.join();
}

const std::map<std::string, clip_spec> &clip_catalogue() {
    // Built once, on first use. Specs are copied from one another, so a change to av reaches those
    // derived from it, and mjpeg has no audio because it starts from v.
    static const std::map<std::string, clip_spec> catalogue = [] {
        clip_spec av;
        clip_spec av_short = av;
        av_short.seconds = 0.6;
        clip_spec v = av;
        v.audio_codec.clear();
        clip_spec mpeg4 = av;
        mpeg4.video_codec = "mpeg4";
        clip_spec pcm = av;
        pcm.audio_codec = "pcm_s16le";
        clip_spec alaw = av;
        alaw.audio_codec = "pcm_alaw";
        clip_spec mjpeg = v;
        mjpeg.video_codec = "mjpeg";
        mjpeg.seconds = 0.2;
        mjpeg.extra_args = {"-pix_fmt", "yuvj420p"};
        clip_spec ava = av;
        ava.extra_args = maps(2);
        clip_spec v9a = av;
        v9a.seconds = 0.4;
        v9a.extra_args = maps(9);
        clip_spec v9a_mp2 = v9a;
        // Audio specifiers count from 0 among audio streams: a:8 is the ninth, stream 9 of the
        // file behind the video.
        v9a_mp2.extra_args.insert(v9a_mp2.extra_args.end(), {"-c:a:8", "mp2"});
        return std::map<std::string, clip_spec>{
            {"av.mp4", av},
            {"av_short.mp4", av_short},
            {"av.mkv", av},
            {"av_short.mkv", av_short},
            {"v.mp4", v},
            {"av_mpeg4.mp4", mpeg4},
            {"av_pcm.mkv", pcm},
            {"av_alaw.mkv", alaw},
            {"mjpeg.mkv", mjpeg},
            {"ava.mp4", ava},
            {"v9a.mkv", v9a},
            {"v9a.mp4", v9a},
            {"v9a_mp2.mkv", v9a_mp2},
        };
    }();
    return catalogue;
}

const std::string &clip_shelf::get(const std::string &name) {
    if (auto it = made_.find(name); it != made_.end())
        return it->second;
    const auto shape = clip_catalogue().find(name);
    // Does not stop the function, hence the second check before the spec is read. An unknown name
    // is still kept with its path, so it is reported once.
    EXPECT_NE(shape, clip_catalogue().end()) << "no clip called " << name;
    const std::string path = dir_.file(name);
    if (shape != clip_catalogue().end())
        make_clip(path, shape->second);
    return made_.emplace(name, path).first->second;
}

const probed_file &clip_shelf::probed(const std::string &name) {
    if (auto it = probed_.find(name); it != probed_.end())
        return it->second;
    // Decodes the audio too, so frame_samples is filled in for shelf clips.
    return probed_.emplace(name, probe_file(get(name), true)).first->second;
}

namespace {

double time_base_seconds(const std::string &text) {
    const std::size_t slash = text.find('/');
    if (slash == std::string::npos)
        return 0;
    // Reading stops at the slash: "1/1000" gives 1 over 1000, 0.001 s. A missing slash or a zero
    // denominator gives 0.
    const double num = std::strtod(text.c_str(), nullptr);
    const double den = std::strtod(text.c_str() + slash + 1, nullptr);
    return den > 0 ? num / den : 0;
}

// The longest decoded frame of each audio stream.
void probe_frames(const std::string &path, probed_file &file) {
    std::string out;
    if (run_command(
            "ffprobe -v error -select_streams a -show_entries frame=stream_index,nb_samples "
            "-of json " +
                shell_quote(path),
            &out) != 0) {
        ADD_FAILURE() << "ffprobe could not decode " << path;
        return;
    }
    const nlohmann::json doc = nlohmann::json::parse(out, nullptr, false);
    for (const auto &frame : doc.value("frames", nlohmann::json::array())) {
        const int s = frame.value("stream_index", -1);
        if (s < 0 || s >= file.streams)
            continue;
        probed_stream &info = file.info[static_cast<std::size_t>(s)];
        // The maximum, because a stream's last frame can be shorter: 1024, 1024, 896 gives 1024.
        info.frame_samples = std::max(info.frame_samples, frame.value("nb_samples", int64_t{0}));
    }
}

} // namespace

probed_file probe_file(const std::string &path, bool decode_audio) {
    probed_file file;
    std::string out;
    if (run_command("ffprobe -v error -show_entries "
                    "format=duration:stream=index,codec_type,sample_rate,time_base -of json " +
                        shell_quote(path),
                    &out) != 0) {
        ADD_FAILURE() << "ffprobe failed on " << path;
        return file;
    }
    const nlohmann::json doc = nlohmann::json::parse(out, nullptr, false);
    for (const auto &stream : doc.value("streams", nlohmann::json::array())) {
        probed_stream info;
        info.audio = stream.value("codec_type", "") == "audio";
        info.video = stream.value("codec_type", "") == "video";
        // ffprobe writes the rate as a string and leaves it out for video, which then gets 0.
        info.sample_rate = std::atoi(stream.value("sample_rate", "0").c_str());
        info.tick = time_base_seconds(stream.value("time_base", ""));
        file.info.push_back(info);
    }
    file.streams = static_cast<int>(file.info.size());
    const std::string duration = doc["format"].value("duration", "0");
    file.duration = std::strtod(duration.c_str(), nullptr);
    // Sized before the packets are sorted in, so a stream without packets still has its own empty
    // list.
    file.packets.resize(static_cast<std::size_t>(file.streams));
    for (const probed_packet &p : probe_packets(path))
        if (p.stream >= 0 && p.stream < file.streams)
            file.packets[static_cast<std::size_t>(p.stream)].push_back(p);
    if (decode_audio && std::any_of(file.info.begin(), file.info.end(),
                                    [](const probed_stream &info) { return info.audio; }))
        probe_frames(path, file);
    return file;
}

std::vector<double> sorted_pts(const std::vector<probed_packet> &packets) {
    std::vector<double> pts;
    // Packets come in decoding order, which B-frames make differ from presentation order: 0, 0.16,
    // 0.08 becomes 0, 0.08, 0.16. NaN times are left out, as they would break the sort's ordering,
    // so the result can be shorter than the input.
    for (const probed_packet &p : packets)
        if (!std::isnan(p.pts))
            pts.push_back(p.pts);
    std::sort(pts.begin(), pts.end());
    return pts;
}

} // namespace kestrin::test
