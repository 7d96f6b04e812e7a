// Jobs that fail: the text they leave, how far they got, and what stands at
// the output path afterwards: what stood there before, whatever step failed.
#include "worker/join_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>

namespace kestrin::test {
namespace {

// Every row of the table at the bottom drives one run of the test. The row's clip names become
// paths through input_path, the job runs over them, and its state, error text, counters and output
// path are compared with the row's remaining fields. The inputs and any older output file are
// created before the folder is first listed, so a difference between the two listings can come
// only from the job's run. The shelf is shared through the fixture.
constexpr const char *missing = "(missing)";
constexpr const char *missing_long = "(missing, 300 bytes)";
const std::string kept_bytes = "stood here before the job";

// In the table, kept goes with out_stands_before set and absent with it clear. A kept row without
// the older file could not pass, since only the test writes kept_bytes.
enum class output_after { kept, absent };

// The rows fill these fields by position, so a field added or moved here has to be added or moved
// in every row. The name also becomes part of the test's name, which GoogleTest requires to be
// unique and made of letters, digits and underscores.
struct failure_case {
    const char *name;
    std::vector<std::string> clips; // shelf names, or one of the two missing markers
    std::string out_name;           // inside the suite's folder, unless it names a protocol
    bool out_stands_before;
    // With error_input at -1 this is the whole expected text; otherwise it ends in a space and the
    // path follows directly.
    std::string error_head;
    int error_input; // index of the input whose path follows error_head, or -1
    output_after after;
    // Counts from 1, and stays 0 when the job fails before its first input is open: a missing
    // first input gives 0, a missing third one gives 3.
    int current_file;
    // Packets that reached the muxer, counted by hand from the clips: av.mp4
    // is 25 pictures and 48 AAC frames (48000 samples and the 1024 priming
    // ones); av_short.mp4 is 15 and 30, of which a later input keeps back
    // the priming frame as unheard; v9a.mkv is 0.4 s, 10 pictures and 9 times
    // 20 frames (19200 samples and the priming ones).
    int64_t packets;
};

// These come to 73, 44 and 190. The priming samples round the frame counts up: 48000 + 1024
// samples fill 47.9 frames of 1024, hence 48, and 19200 + 1024 fill 19.75, hence 20.
constexpr int64_t AV = 25 + 48, AV_SHORT_LATER = 15 + 29, V9A = 10 + 9 * 20;

void PrintTo(const failure_case &c, std::ostream *os) {
    *os << c.name;
}

class JoinFailure : public shelf_test<testing::TestWithParam<failure_case>> {
  protected:
    static std::string input_path(const std::string &clip) {
        // The clip is a std::string, so this compares the text and not the marker's address.
        if (clip == missing)
            return shelf_->scratch("not-there.mp4");
        if (clip == missing_long) {
            std::string path = shelf_->scratch("");
            // Pads the name so that the whole path is 300 bytes: a folder path of 40 bytes gets
            // 256 letters and the 4 of the extension. The subtraction is unsigned, so the folder
            // path must not exceed 296 bytes.
            path += std::string(300 - path.size() - 4, 'n') + ".mp4";
            return path;
        }
        return shelf_->get(clip);
    }
};

TEST_P(JoinFailure, LeavesItsTextAndTheOutputAsExpected) {
    const failure_case &c = GetParam();
    std::vector<std::string> inputs;
    for (const std::string &clip : c.clips)
        inputs.push_back(input_path(clip));
    // A failure recorded while the input paths were built ends the test here, before the job can
    // fail for a reason the row does not mean.
    ASSERT_FALSE(HasFailure());
    // A protocol name is passed on as it stands; put behind the folder's path it would be an
    // ordinary file name and the protocol would go untested.
    const std::string out =
        c.out_name.starts_with("pipe:") ? c.out_name : shelf_->scratch(c.out_name);
    if (c.out_stands_before)
        write_file(out, kept_bytes);

    const std::vector<std::string> before = folder_names(shelf_->scratch(""));
    join_job job(inputs, out);
    job.run();
    // A failed job leaves the folder as it was: no partial output, at the
    // path or beside it.
    EXPECT_EQ(folder_names(shelf_->scratch("")), before);
    ASSERT_EQ(job.state(), JOB_FAILED);
    std::string expected = c.error_head;
    if (c.error_input >= 0)
        expected += inputs[static_cast<std::size_t>(c.error_input)];
    // The expected text is cut to the same length as the job's. For the 300-byte path it is 12 +
    // 300 = 312 bytes before the cut; a text that already fits passes through substr unchanged.
    EXPECT_EQ(job.error(), expected.substr(0, ERROR_CAP - 1));
    EXPECT_EQ(job.current_file(), c.current_file);
    // Size and elapsed time stay 0 even in the rows where packets had already reached the muxer.
    EXPECT_EQ(job.out_size_bytes(), 0);
    EXPECT_EQ(job.record().elapsed_ms.load(), 0);

    // Packets of the inputs before the failing one remain counted: a missing third input leaves 73
    // + 44 = 117.
    EXPECT_EQ(job.packets(), c.packets);

    // The folder listings compare names only, so an older file that was overwritten in place would
    // show up only in its bytes here.
    switch (c.after) {
    case output_after::kept:
        ASSERT_TRUE(file_exists(out));
        EXPECT_EQ(read_file(out), kept_bytes);
        break;
    case output_after::absent:
        // For the pipe row this looks for a file literally named "pipe:1.mkv" in the working
        // directory, which the listings of the suite's folder do not cover.
        EXPECT_FALSE(file_exists(out));
        break;
    }
}

// The first six rows fail before any packet is written, so both of their counters are 0. The last
// four fail on a later input, after the earlier ones have been muxed, which is why their packet
// counts are sums over those earlier clips alone.
INSTANTIATE_TEST_SUITE_P(
    Steps, JoinFailure,
    testing::Values(failure_case{"unknown_extension",
                                 {"av.mp4", "av.mp4"},
                                 "out.nosuchformat",
                                 true,
                                 "cannot create output",
                                 -1,
                                 output_after::kept,
                                 0,
                                 0},
                    failure_case{"missing_output_folder",
                                 {"av.mp4", "av.mp4"},
                                 "no/such/folder/out.mp4",
                                 false,
                                 "cannot open output file",
                                 -1,
                                 output_after::absent,
                                 0,
                                 0},
                    // Without the local-files-only rule this would write to stdout.
                    failure_case{"pipe_output_refused",
                                 {"av.mp4", "av.mp4"},
                                 "pipe:1.mkv",
                                 false,
                                 "cannot open output file",
                                 -1,
                                 output_after::absent,
                                 0,
                                 0},
                    failure_case{"format_refuses_a_stream_keeps_older_file",
                                 {"av_alaw.mkv", "av_alaw.mkv"},
                                 "header.mp4",
                                 true,
                                 "the mp4 format cannot store stream 1 (pcm_alaw)",
                                 -1,
                                 output_after::kept,
                                 0,
                                 0},
                    failure_case{"missing_first_input",
                                 {missing, "av.mp4"},
                                 "first.mp4",
                                 true,
                                 "cannot open ",
                                 0,
                                 output_after::kept,
                                 0,
                                 0},
                    failure_case{"long_missing_path_cut",
                                 {missing_long, "av.mp4"},
                                 "long.mp4",
                                 true,
                                 "cannot open ",
                                 0,
                                 output_after::kept,
                                 0,
                                 0},
                    failure_case{"missing_later_input",
                                 {"av.mp4", "av_short.mp4", missing},
                                 "later.mkv",
                                 true,
                                 "cannot open ",
                                 2,
                                 output_after::kept,
                                 3,
                                 AV + AV_SHORT_LATER},
                    failure_case{"later_input_fewer_streams",
                                 {"av.mp4", "v.mp4"},
                                 "fewer.mp4",
                                 false,
                                 "stream count mismatch in ",
                                 1,
                                 output_after::absent,
                                 2,
                                 AV},
                    failure_case{"later_input_other_codec",
                                 {"av.mp4", "av_mpeg4.mp4"},
                                 "codec.ts",
                                 false,
                                 "codec mismatch in ",
                                 1,
                                 output_after::absent,
                                 2,
                                 AV},
                    failure_case{"other_codec_beyond_eighth_stream",
                                 {"v9a.mkv", "v9a_mp2.mkv"},
                                 "ninth.mkv",
                                 false,
                                 "codec mismatch in ",
                                 1,
                                 output_after::absent,
                                 2,
                                 V9A}),
    [](const testing::TestParamInfo<failure_case> &info) { return std::string(info.param.name); });

} // namespace
} // namespace kestrin::test
