// The readers of codec configuration records, fed hand-made records: the
// bytes come from input files, so short and inconsistent records must be
// turned down, never read past.
#include "streams/configs/codec_config.h"
#include "streams/configs/in_band_sets.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace kestrin::test {
namespace {

using bytes = std::vector<uint8_t>;

// Joins the parts in order. Braces at the call let raw byte lists stand beside named records such
// as SPS.
bytes cat(std::initializer_list<bytes> parts) {
    bytes out;
    for (const bytes &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

bytes text(const char *s) {
    // Leaves out the terminating zero, which the tags inside these records do not carry.
    return bytes(s, s + std::char_traits<char>::length(s));
}

// Runs the reader and copies its bytes out, since the block ends with this call. A negative rc
// gives an empty vector without touching the block's bytes, so a test must look at rc to tell a
// refusal from a configuration that holds no sets. The framing is copied in both cases.
bytes read_sets(AVCodecID codec, const bytes &config, int &rc, nal_framing &framing) {
    parameter_block block;
    rc = read_in_band_sets(codec, config.data(), config.size(), block);
    framing = block.framing;
    return rc < 0 ? bytes{} : bytes(block.bytes.get(), block.bytes.get() + block.size);
}

// The low five bits of an H.264 unit's first byte are its type: 0x67 gives 7, a sequence parameter
// set, and 0x68 below gives 8, a picture parameter set.
const bytes SPS{0x67, 0x64, 0x00, 0x0a};
const bytes PPS{0x68, 0xee, 0x3c};

// Builds an H.264 configuration record with one SPS and one PPS. The low two bits of its fifth
// byte hold the packets' length field size minus one, so 3 means four bytes and 1 means two. The
// unit sizes 0x0004 and 0x0003 are written by hand and must follow any change to SPS or PPS.
bytes avcc(uint8_t length_bits) {
    return cat(
        {{0x01, 0x64, 0x00, 0x0a, static_cast<uint8_t>(0xfc | length_bits), 0xe1, 0x00, 0x04},
         SPS,
         {0x01, 0x00, 0x03},
         PPS});
}

// Inside the record unit sizes are always 16 bits wide, but the sets go out with length fields as
// wide as the packets use: the four-byte SPS gets 0 0 0 4 under avcc(3) and 0 4 under avcc(1).
TEST(in_band_sets, avcc_units_get_the_records_length_fields) {
    int rc = 0;
    nal_framing framing;
    EXPECT_EQ(read_sets(AV_CODEC_ID_H264, avcc(3), rc, framing),
              cat({{0, 0, 0, 4}, SPS, {0, 0, 0, 3}, PPS}));
    EXPECT_EQ(framing.length_size, 4);
    EXPECT_EQ(read_sets(AV_CODEC_ID_H264, avcc(1), rc, framing), cat({{0, 4}, SPS, {0, 3}, PPS}));
    EXPECT_EQ(framing.length_size, 2);
}

// Records that cannot be read as their codec frames them.
struct refused_case {
    const char *name;
    AVCodecID codec;
    bytes config;
};

TEST(in_band_sets, malformed_configurations_are_refused) {
    // 300 bytes is 0x012c, the size written in the record below. That record's 0xfc asks for
    // one-byte length fields, which end at 255, so the unit cannot be framed although the record
    // itself is complete.
    bytes long_sps(300, 0x55);
    // Gives the filler the type of a sequence parameter set, so that its length is what the reader
    // has to object to.
    long_sps[0] = 0x67;
    const refused_case cases[] = {
        {"avcc_with_reserved_length_size", AV_CODEC_ID_H264, avcc(2)},
        {"unit_too_long_for_a_one_byte_length", AV_CODEC_ID_H264,
         cat({{0x01, 0x64, 0x00, 0x0a, 0xfc, 0xe1, 0x01, 0x2c}, long_sps, {0x01, 0x00, 0x03}, PPS})},
        {"mpeg4_without_a_start_code", AV_CODEC_ID_MPEG4, {0x01, 0x02, 0x03}},
    };
    for (const refused_case &c : cases) {
        // The cases share one loop, so a failed expectation would not show which record it came
        // from without this.
        SCOPED_TRACE(c.name);
        int rc = 0;
        nal_framing framing;
        read_sets(c.codec, c.config, rc, framing);
        EXPECT_EQ(rc, AVERROR_INVALIDDATA);
    }
}

// Builds an HEVC configuration record. After 21 header bytes, 0xf3 holds the length field size
// minus one in its low two bits (3, so four bytes), and 0x04 counts the arrays. Each array is a
// type byte, a 16-bit unit count, then a 16-bit size before each unit. The types 0x20, 0x21 and
// 0x22 are VPS, SPS and PPS; 0x27 is a message (SEI) unit.
bytes hvcc() {
    bytes header(21, 0);
    header[0] = 0x01;
    return cat({header,
                {0xf3, 0x04},
                {0x20, 0x00, 0x01, 0x00, 0x03, 0x40, 0x01, 0x0c},
                {0x21, 0x00, 0x01, 0x00, 0x03, 0x42, 0x01, 0x01},
                {0x22, 0x00, 0x01, 0x00, 0x02, 0x44, 0x01},
                {0x27, 0x00, 0x01, 0x00, 0x03, 0x4e, 0x01, 0x05}});
}

// The record's fourth array must be walked over yet add nothing to the output: messages are no
// parameter sets.
TEST(in_band_sets, hvcc_gives_vps_sps_pps_and_leaves_messages_out) {
    int rc = 0;
    nal_framing framing;
    EXPECT_EQ(read_sets(AV_CODEC_ID_HEVC, hvcc(), rc, framing), cat({{0, 0, 0, 3, 0x40, 0x01, 0x0c},
                                                                     {0, 0, 0, 3, 0x42, 0x01, 0x01},
                                                                     {0, 0, 0, 2, 0x44, 0x01}}));
    EXPECT_EQ(framing.length_size, 4);
}

TEST(in_band_sets, start_code_configuration_gives_start_coded_sets) {
    // Mixes four-byte and three-byte start codes and adds a message (0x06) and a slice (0x65)
    // behind the sets. The expected output has four-byte codes throughout and neither of those two
    // units. The PPS must end at 0x3c: the zero after it belongs to the next start code.
    const bytes config =
        cat({{0, 0, 0, 1}, SPS, {0, 0, 1}, PPS, {0, 0, 0, 1, 0x06, 0x05, 0xff}, {0, 0, 1, 0x65}});
    int rc = 0;
    nal_framing framing;
    EXPECT_EQ(read_sets(AV_CODEC_ID_H264, config, rc, framing),
              cat({{0, 0, 0, 1}, SPS, {0, 0, 0, 1}, PPS}));
    // A length size of 0 stands for start codes instead of length fields.
    EXPECT_EQ(framing.length_size, 0);
}

// Unlike the H.264 and HEVC sets, nothing is picked out or reframed here: the output equals the
// input byte for byte, three-byte start codes included.
TEST(in_band_sets, mpeg4_headers_are_taken_whole) {
    const bytes config{0, 0, 1, 0xb0, 0x01, 0, 0, 1, 0xb5, 0x09};
    int rc = 0;
    nal_framing framing;
    EXPECT_EQ(read_sets(AV_CODEC_ID_MPEG4, config, rc, framing), config);
}

TEST(in_band_sets, empty_configuration_gives_nothing_to_hand) {
    // Starts out negative, so the 0 expected below has to come from the reader.
    int rc = -1;
    nal_framing framing;
    EXPECT_TRUE(read_sets(AV_CODEC_ID_HEVC, {}, rc, framing).empty());
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(framing.length_size, 0);
}

// Cut anywhere, a record that promises more than it holds is turned down.
TEST(in_band_sets, every_cut_record_is_refused) {
    const struct {
        AVCodecID codec;
        bytes record;
    } records[] = {{AV_CODEC_ID_H264, avcc(3)}, {AV_CODEC_ID_HEVC, hvcc()}};
    for (const auto &r : records) {
        // Starts at 1 because an empty configuration is accepted, and stops one byte short of the
        // whole record, which is valid. For avcc(3), 18 bytes long, that tries sizes 1 to 17. The
        // HEVC cuts also fall inside the message array, so that array must be complete even though
        // its unit is never handed out.
        for (std::size_t size = 1; size < r.record.size(); ++size) {
            const bytes cut(r.record.begin(), r.record.begin() + static_cast<long>(size));
            int rc = 0;
            nal_framing framing;
            read_sets(r.codec, cut, rc, framing);
            EXPECT_EQ(rc, AVERROR_INVALIDDATA) << avcodec_get_name(r.codec) << " cut at " << size;
        }
    }
}

struct position_case {
    const char *name;
    AVCodecID codec;
    // Bytes in each unit's length field, or 0 when the packet uses start codes.
    int length_size;
    bytes packet;
    // The offset in the packet at which parameter sets would be put in.
    std::size_t expected;
};

// GoogleTest finds this overload through the type's namespace and prints the name; without it a
// failure would show the parameter as raw bytes.
void PrintTo(const position_case &c, std::ostream *os) {
    *os << c.name;
}

class in_band_position_of : public ::testing::TestWithParam<position_case> {};

// An access unit delimiter has to stay the first unit of its packet, so the position lies right
// behind one that leads, and is 0 in the other cases.
TEST_P(in_band_position_of, keeps_a_leading_delimiter_first) {
    const position_case &c = GetParam();
    EXPECT_EQ(
        in_band_position(c.codec, nal_framing{c.length_size}, c.packet.data(), c.packet.size()),
        c.expected);
}

// A delimiter has type 9 in H.264 (0x09) and 35 in HEVC (0x46 >> 1). With four-byte lengths, 4 + 2
// bytes of delimiter give 6; the two-byte HEVC case gives 2 + 3 = 5. With start codes the
// delimiter ends before the next code's first zero, so 4 + 2 is 6 and not 7. A length of 9 with
// two bytes left, or a packet that does not begin with a start code, gives 0.
INSTANTIATE_TEST_SUITE_P(
    packets, in_band_position_of,
    ::testing::Values(
        position_case{"length_fields_delimiter",
                      AV_CODEC_ID_H264,
                      4,
                      {0, 0, 0, 2, 0x09, 0xf0, 0, 0, 0, 2, 0x65, 0x88},
                      6},
        position_case{"length_fields_slice", AV_CODEC_ID_H264, 4, {0, 0, 0, 2, 0x65, 0x88}, 0},
        position_case{"length_past_the_end", AV_CODEC_ID_H264, 4, {0, 0, 0, 9, 0x09, 0xf0}, 0},
        position_case{"two_byte_length_fields",
                      AV_CODEC_ID_HEVC,
                      2,
                      {0, 3, 0x46, 0x01, 0x50, 0, 2, 0x26, 0x01},
                      5},
        position_case{"start_codes_delimiter",
                      AV_CODEC_ID_H264,
                      0,
                      {0, 0, 0, 1, 0x09, 0xf0, 0, 0, 0, 1, 0x65, 0x88},
                      6},
        position_case{"short_start_codes_delimiter",
                      AV_CODEC_ID_H264,
                      0,
                      {0, 0, 1, 0x09, 0xf0, 0, 0, 1, 0x65},
                      5},
        position_case{"hevc_delimiter",
                      AV_CODEC_ID_HEVC,
                      0,
                      {0, 0, 0, 1, 0x46, 0x01, 0x50, 0, 0, 0, 1, 0x26, 0x01},
                      7},
        position_case{"delimiter_alone", AV_CODEC_ID_H264, 0, {0, 0, 1, 0x09, 0xf0}, 5},
        position_case{"no_start_code_first", AV_CODEC_ID_H264, 0, {0x09, 0, 0, 1, 0x65}, 0},
        position_case{"mpeg4_headers_first", AV_CODEC_ID_MPEG4, 0, {0, 0, 1, 0xb6, 0x10}, 0},
        position_case{"empty", AV_CODEC_ID_H264, 4, {}, 0}),
    [](const auto &info) { return std::string(info.param.name); });

// --- judges ---------------------------------------------------------------

bytes opus_head(uint8_t channels, uint16_t pre_skip, uint16_t gain, bytes mapping = {}) {
    // Multi-byte fields are little-endian: a pre-skip of 312 (0x0138) is stored as 0x38 0x01, and
    // 0x80 0xbb 0 0 is 48000 Hz. The last fixed byte is the mapping family, 1 as soon as mapping
    // bytes are given. Those are the stream count, the coupled count and one index per channel, so
    // six channels need eight bytes.
    bytes head =
        cat({text("OpusHead"),
             {0x01, channels, static_cast<uint8_t>(pre_skip), static_cast<uint8_t>(pre_skip >> 8),
              0x80, 0xbb, 0x00, 0x00, static_cast<uint8_t>(gain), static_cast<uint8_t>(gain >> 8),
              static_cast<uint8_t>(mapping.empty() ? 0 : 1)},
             mapping});
    return head;
}

// STREAMINFO with the fields the decoder goes by; frame sizes, sample count
// and signature left zero.
bytes streaminfo(unsigned max_block, unsigned rate, unsigned channels, unsigned bits) {
    bytes info(34, 0);
    info[0] = 0x00;
    info[1] = 0x10;
    info[2] = static_cast<uint8_t>(max_block >> 8);
    info[3] = static_cast<uint8_t>(max_block);
    // The rate takes 20 bits: two whole bytes and the upper half of the next. 48000 is 0x0bb80,
    // which gives 0x0b, 0xb8 and a 0 nibble.
    info[10] = static_cast<uint8_t>(rate >> 12);
    info[11] = static_cast<uint8_t>(rate >> 4);
    // Below the rate's last four bits come three bits of channels minus one and the top bit of the
    // sample size minus one. For mono, 16 bits store 15 as 0x00 0xf0, and 24 bits store 23 as 0x01
    // 0x70.
    info[12] = static_cast<uint8_t>((rate & 15) << 4 | (channels - 1) << 1 | (bits - 1) >> 4);
    info[13] = static_cast<uint8_t>(((bits - 1) & 15) << 4);
    return info;
}

bytes alac(unsigned frame_length, uint8_t bit_depth, unsigned max_frame_bytes) {
    auto be32 = [](unsigned v) {
        return bytes{static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16),
                     static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
    };
    // The first field is the size of the whole record, itself included: seven 32-bit fields and
    // eight single bytes make 36. All numbers are big-endian.
    return cat({be32(36),
                text("alac"),
                be32(0),
                be32(frame_length),
                {0x00, bit_depth, 0x28, 0x0a, 0x0e, 0x02, 0x00, 0xff},
                be32(max_frame_bytes),
                be32(0x000bb800),
                be32(48000)});
}

// Three Xiph headers, laced or each after a 16-bit length.
bytes xiph(const bytes &ident, const bytes &comment, const bytes &setup, bool laced = true) {
    if (!laced)
        return cat(
            {{static_cast<uint8_t>(ident.size() >> 8), static_cast<uint8_t>(ident.size())},
             ident,
             {static_cast<uint8_t>(comment.size() >> 8), static_cast<uint8_t>(comment.size())},
             comment,
             {static_cast<uint8_t>(setup.size() >> 8), static_cast<uint8_t>(setup.size())},
             setup});
    // The first byte is the number of headers minus one. Only the first two sizes are laced; the
    // setup header takes whatever is left.
    bytes lacing{0x02};
    for (std::size_t n : {ident.size(), comment.size()}) {
        // A size is a run of 255s closed by a byte below 255: 300 becomes 255, 45, and exactly 255
        // becomes 255, 0. Without that closing byte the reader could not tell where the size ends.
        for (; n >= 255; n -= 255)
            lacing.push_back(255);
        lacing.push_back(static_cast<uint8_t>(n));
    }
    return cat({lacing, ident, comment, setup});
}

// Despite its name, nominal_kbps lands in the second byte of a little-endian bits-per-second
// field, so it counts steps of 256: 128 means 32768 bit/s. The tests need only that two values
// differ. Each half of blocksizes is a power of two: 0xb8 means blocks of 256 and 2048 samples,
// 0xa8 of 256 and 1024.
bytes vorbis_ident(uint8_t channels, uint8_t nominal_kbps, uint8_t blocksizes) {
    return cat({{0x01},
                text("vorbis"),
                {0, 0, 0, 0, channels, 0x80, 0xbb, 0, 0},
                {0, 0, 0, 0, 0, static_cast<uint8_t>(nominal_kbps), 0, 0, 0, 0, 0, 0},
                {blocksizes, 0x01}});
}

// Type 3 is the comment header and 5 the setup header. The body is plain words, no real codebooks,
// so these cases work only while the judge does not decode it.
bytes vorbis_header(uint8_t type, const char *body) {
    return cat({{type}, text("vorbis"), text(body)});
}

bytes theora_ident(uint8_t picture_width, uint8_t fps, uint8_t quality, uint8_t pixel_format) {
    // The coded frame is fixed at 10 by 8 macroblocks, 160x128, and the picture is 120 lines high.
    // Changing picture_width, from 160 to 150 for instance, therefore changes only the visible
    // part; it should not exceed 160.
    bytes h = cat({{0x80},
                   text("theora"),
                   {3, 2, 1, 0, 10, 0, 8},
                   {0, 0, picture_width, 0, 0, 120, 0, 0},
                   {0, 0, 0, fps, 0, 0, 0, 1},
                   {0, 0, 1, 0, 0, 1, 0},
                   {0, 0, 0}});
    // Quality takes the upper six bits, so it must stay below 64. The keyframe shift begins in the
    // two bits left and continues into the next byte, where the pixel format sits at bits 3 and 4:
    // format 3 makes that byte 0x58.
    h.push_back(static_cast<uint8_t>(quality << 2));
    h.push_back(static_cast<uint8_t>(0x40 | pixel_format << 3));
    return h;
}

bytes theora_setup(const char *body) {
    return cat({{0x82}, text("theora"), text(body)});
}

// A timed text sample entry: its 30 fixed bytes (a style colour that
// differs by `colour`), then the given boxes.
bytes text_entry(uint8_t colour, std::initializer_list<bytes> boxes) {
    bytes entry(30, 0);
    // The last of the fixed bytes; the boxes begin at offset 30.
    entry[29] = colour;
    for (const bytes &box : boxes)
        entry.insert(entry.end(), box.begin(), box.end());
    return entry;
}

bytes box(const char *type, const bytes &body) {
    // Counts the eight bytes of size and type as well. Only the lowest size byte is filled in, so
    // a body may hold at most 247 bytes, and the type must have four characters.
    const auto size = static_cast<uint8_t>(8 + body.size());
    return cat({{0, 0, 0, size}, text(type), body});
}

// One font with id 1 and a five-letter name, 18 bytes with the box header. The mov_text_fonts case
// swaps in another five-letter name, so that the sizes agree and only the name differs.
const bytes FONTS = box("ftab", cat({{0, 1, 0, 1, 5}, text("Arial")}));

// Sets the maximum and the average rate alike and leaves the buffer size zero. The value goes into
// the lowest byte of each 32-bit field.
bytes bit_rate(uint8_t kbps) {
    return box("btrt", {0, 0, 0, 0, 0, 0, 0, kbps, 0, 0, 0, kbps});
}

// The two records are not interchangeable: the expected answer is whether packets made for `later`
// can be decoded by a decoder set up from `first`. FLAC blocks of 1152 samples after 4608 are
// alike, while 4608 after 1152 conflict.
struct judge_case {
    const char *name;
    AVMediaType type;
    AVCodecID codec;
    bytes first;
    bytes later;
    config_fit expected;
};

void PrintTo(const judge_case &c, std::ostream *os) {
    *os << c.name;
}

class judges : public ::testing::TestWithParam<judge_case> {};

TEST_P(judges, tell_harmless_from_conflicting) {
    const judge_case &c = GetParam();
    // Passes views of the case's own bytes, each as pointer and size; an empty record, as in
    // aac_adts_packets, arrives with size 0.
    EXPECT_EQ(judge_configs(c.type, c.codec, {c.first.data(), c.first.size()},
                            {c.later.data(), c.later.size()}),
              c.expected);
}

constexpr AVMediaType A = AVMEDIA_TYPE_AUDIO;
constexpr AVMediaType V = AVMEDIA_TYPE_VIDEO;
// The third answer, in_band, depends on the codec and is spelled out in the one case that expects
// it.
constexpr config_fit ALIKE = config_fit::decodes_alike;
constexpr config_fit CONFLICT = config_fit::conflicting;

const bytes VORBIS_COMMENT = vorbis_header(3, "Lavf");
const bytes VORBIS_SETUP = vorbis_header(5, "codebooks");
const bytes THEORA_COMMENT = cat({{0x81}, text("theora"), text("Lavf")});
// Object type 5, 24 kHz, stereo, SBR at 48 kHz, LC core; the same for mono,
// and with object type 29; and the stereo one declared after its LC core.
const bytes HE_AAC{0x2b, 0x11, 0x88, 0x00};
// Differs from the stereo record only in the four-bit channel field, which runs across the first
// two bytes' fields into 0x09 instead of 0x11.
const bytes HE_AAC_MONO{0x2b, 0x09, 0x88, 0x00};
const bytes HE_AAC_V2{0xeb, 0x09, 0x88, 0x00};
// Read as bits, 0x13 0x10 is object type 2, rate index 6 (24 kHz) and two channels. Then 0x56 0xe5
// holds the 11-bit sync 0x2b7 and object type 5, and 0x98 starts with the SBR flag 1 and rate
// index 3 (48 kHz). HE_AAC carries the same values in another order.
const bytes HE_AAC_AFTER_CORE{0x13, 0x10, 0x56, 0xe5, 0x98};

// Most pairs change one field, so a wrong verdict points at that field. In plain AAC, 0x11 0x88 is
// object type 2, rate index 3 and one channel; 0x09 0x88 changes the type to 1, 0x12 0x08 the
// index to 4, and 0x11 0x90 the channels to 2. Order matters where `first` sets a limit, as with
// FLAC block and ALAC frame lengths. Cut records and sizes that run past the end must come out as
// conflicts, since nothing can be shown to match.
INSTANTIATE_TEST_SUITE_P(
    records, judges,
    ::testing::Values(
        // AAC: LC 48 kHz mono, with and without the closing note on SBR.
        judge_case{"aac_sbr_note_absent",
                   A,
                   AV_CODEC_ID_AAC,
                   {0x11, 0x88, 0x56, 0xe5, 0x00},
                   {0x11, 0x88},
                   ALIKE},
        judge_case{"aac_sbr_note_present",
                   A,
                   AV_CODEC_ID_AAC,
                   {0x11, 0x88},
                   {0x11, 0x88, 0x56, 0xe5, 0x98},
                   CONFLICT},
        judge_case{"aac_object_type", A, AV_CODEC_ID_AAC, {0x11, 0x88}, {0x09, 0x88}, CONFLICT},
        judge_case{"aac_sampling_index", A, AV_CODEC_ID_AAC, {0x11, 0x88}, {0x12, 0x08}, CONFLICT},
        judge_case{"aac_channel_config", A, AV_CODEC_ID_AAC, {0x11, 0x88}, {0x11, 0x90}, CONFLICT},
        judge_case{"aac_adts_packets", A, AV_CODEC_ID_AAC, {0x11, 0x88}, {}, CONFLICT},
        judge_case{"aac_cut", A, AV_CODEC_ID_AAC, {0x11, 0x88}, {0x11}, CONFLICT},
        // HE-AAC over an LC core at 24 kHz, SBR at 48 kHz: declared by object
        // type 5 (or 29 with parametric stereo) ahead of the core, or by the
        // extensions after it (sync 0x2b7 with SBR, then 0x548 with PS).
        judge_case{"he_aac_declared_two_ways", A, AV_CODEC_ID_AAC, HE_AAC, HE_AAC_AFTER_CORE,
                   ALIKE},
        judge_case{"he_aac_v2_declared_two_ways", A, AV_CODEC_ID_AAC, HE_AAC_V2,
                   {0x13, 0x08, 0x56, 0xe5, 0x9d, 0x48, 0x80}, ALIKE},
        judge_case{"he_aac_ps_said_absent", A, AV_CODEC_ID_AAC, HE_AAC_MONO,
                   {0x13, 0x08, 0x56, 0xe5, 0x9d, 0x48, 0x00}, ALIKE},
        judge_case{"he_aac_ps_flag", A, AV_CODEC_ID_AAC, HE_AAC_MONO, HE_AAC_V2, CONFLICT},
        judge_case{"he_aac_v2_then_no_ps_note", A, AV_CODEC_ID_AAC, HE_AAC_V2,
                   {0x13, 0x08, 0x56, 0xe5, 0x98}, CONFLICT},
        judge_case{"he_aac_then_sbr_said_absent", A, AV_CODEC_ID_AAC, HE_AAC_AFTER_CORE,
                   {0x13, 0x10, 0x56, 0xe5, 0x00}, CONFLICT},
        judge_case{"he_aac_then_lc_without_note", A, AV_CODEC_ID_AAC, HE_AAC, {0x13, 0x10},
                   CONFLICT},
        judge_case{"he_aac_sbr_rate", A, AV_CODEC_ID_AAC, HE_AAC, {0x2b, 0x12, 0x08, 0x00},
                   CONFLICT},
        // Opus.
        judge_case{"opus_pre_skip", A, AV_CODEC_ID_OPUS, opus_head(2, 312, 0), opus_head(2, 120, 0),
                   ALIKE},
        judge_case{"opus_gain", A, AV_CODEC_ID_OPUS, opus_head(2, 312, 0),
                   opus_head(2, 312, 0x0600), CONFLICT},
        judge_case{"opus_channels", A, AV_CODEC_ID_OPUS, opus_head(1, 312, 0), opus_head(2, 312, 0),
                   CONFLICT},
        judge_case{"opus_mapping", A, AV_CODEC_ID_OPUS,
                   opus_head(6, 312, 0, {4, 2, 0, 4, 1, 2, 3, 5}),
                   opus_head(6, 312, 0, {4, 2, 0, 1, 4, 2, 3, 5}), CONFLICT},
        judge_case{"opus_mapping_cut", A, AV_CODEC_ID_OPUS,
                   opus_head(6, 312, 0, {4, 2, 0, 4, 1, 2, 3, 5}),
                   opus_head(6, 312, 0, {4, 2, 0, 4, 1}), CONFLICT},
        // FLAC.
        judge_case{"flac_smaller_blocks", A, AV_CODEC_ID_FLAC, streaminfo(4608, 48000, 1, 16),
                   streaminfo(1152, 48000, 1, 16), ALIKE},
        judge_case{"flac_larger_blocks", A, AV_CODEC_ID_FLAC, streaminfo(1152, 48000, 1, 16),
                   streaminfo(4608, 48000, 1, 16), CONFLICT},
        judge_case{"flac_sample_size", A, AV_CODEC_ID_FLAC, streaminfo(4608, 48000, 1, 16),
                   streaminfo(4608, 48000, 1, 24), CONFLICT},
        judge_case{"flac_block_header_form", A, AV_CODEC_ID_FLAC, streaminfo(4608, 48000, 2, 16),
                   cat({text("fLaC"), {0x80, 0, 0, 34}, streaminfo(4096, 48000, 2, 16)}), ALIKE},
        judge_case{"flac_cut", A, AV_CODEC_ID_FLAC, streaminfo(4608, 48000, 1, 16), bytes(33, 0),
                   CONFLICT},
        // ALAC.
        judge_case{"alac_frame_bytes", A, AV_CODEC_ID_ALAC, alac(4096, 16, 0x2004),
                   alac(4096, 16, 0x4000), ALIKE},
        judge_case{"alac_shorter_frames", A, AV_CODEC_ID_ALAC, alac(4096, 16, 0x2004),
                   alac(1024, 16, 0x2004), ALIKE},
        judge_case{"alac_longer_frames", A, AV_CODEC_ID_ALAC, alac(1024, 16, 0x2004),
                   alac(4096, 16, 0x2004), CONFLICT},
        judge_case{"alac_bit_depth", A, AV_CODEC_ID_ALAC, alac(4096, 16, 0x2004),
                   alac(4096, 24, 0x2004), CONFLICT},
        // Vorbis.
        judge_case{"vorbis_comment", A, AV_CODEC_ID_VORBIS,
                   xiph(vorbis_ident(2, 128, 0xb8), VORBIS_COMMENT, VORBIS_SETUP),
                   xiph(vorbis_ident(2, 128, 0xb8), vorbis_header(3, "other words"), VORBIS_SETUP),
                   ALIKE},
        judge_case{"vorbis_bit_rate_and_layout", A, AV_CODEC_ID_VORBIS,
                   xiph(vorbis_ident(2, 128, 0xb8), VORBIS_COMMENT, VORBIS_SETUP),
                   xiph(vorbis_ident(2, 96, 0xb8), VORBIS_COMMENT, VORBIS_SETUP, false), ALIKE},
        judge_case{"vorbis_setup", A, AV_CODEC_ID_VORBIS,
                   xiph(vorbis_ident(2, 128, 0xb8), VORBIS_COMMENT, VORBIS_SETUP),
                   xiph(vorbis_ident(2, 128, 0xb8), VORBIS_COMMENT, vorbis_header(5, "others")),
                   CONFLICT},
        judge_case{"vorbis_block_sizes", A, AV_CODEC_ID_VORBIS,
                   xiph(vorbis_ident(2, 128, 0xb8), VORBIS_COMMENT, VORBIS_SETUP),
                   xiph(vorbis_ident(2, 128, 0xa8), VORBIS_COMMENT, VORBIS_SETUP), CONFLICT},
        judge_case{"vorbis_lacing_past_the_end",
                   A,
                   AV_CODEC_ID_VORBIS,
                   xiph(vorbis_ident(2, 128, 0xb8), VORBIS_COMMENT, VORBIS_SETUP),
                   {0x02, 0xff, 0xff, 0x10, 0x01},
                   CONFLICT},
        // Theora.
        judge_case{"theora_quality_and_rate", V, AV_CODEC_ID_THEORA,
                   xiph(theora_ident(160, 25, 10, 0), THEORA_COMMENT, theora_setup("tables")),
                   xiph(theora_ident(160, 30, 40, 0), THEORA_COMMENT, theora_setup("tables")),
                   ALIKE},
        judge_case{"theora_pixel_format", V, AV_CODEC_ID_THEORA,
                   xiph(theora_ident(160, 25, 10, 0), THEORA_COMMENT, theora_setup("tables")),
                   xiph(theora_ident(160, 25, 10, 3), THEORA_COMMENT, theora_setup("tables")),
                   CONFLICT},
        judge_case{"theora_picture_size", V, AV_CODEC_ID_THEORA,
                   xiph(theora_ident(160, 25, 10, 0), THEORA_COMMENT, theora_setup("tables")),
                   xiph(theora_ident(150, 25, 10, 0), THEORA_COMMENT, theora_setup("tables")),
                   CONFLICT},
        // 3GPP timed text: the bit-rate box describes the file.
        judge_case{"mov_text_bit_rate", AVMEDIA_TYPE_SUBTITLE, AV_CODEC_ID_MOV_TEXT,
                   text_entry(0xff, {FONTS, bit_rate(0x90)}),
                   text_entry(0xff, {FONTS, bit_rate(0xf0)}), ALIKE},
        judge_case{"mov_text_bit_rate_absent", AVMEDIA_TYPE_SUBTITLE, AV_CODEC_ID_MOV_TEXT,
                   text_entry(0xff, {FONTS}), text_entry(0xff, {bit_rate(0xf0), FONTS}), ALIKE},
        judge_case{"mov_text_style", AVMEDIA_TYPE_SUBTITLE, AV_CODEC_ID_MOV_TEXT,
                   text_entry(0xff, {FONTS, bit_rate(0x90)}),
                   text_entry(0x80, {FONTS, bit_rate(0x90)}), CONFLICT},
        judge_case{"mov_text_fonts", AVMEDIA_TYPE_SUBTITLE, AV_CODEC_ID_MOV_TEXT,
                   text_entry(0xff, {FONTS}),
                   text_entry(0xff, {box("ftab", cat({{0, 1, 0, 1, 5}, text("Times")}))}),
                   CONFLICT},
        judge_case{"mov_text_box_past_the_end", AVMEDIA_TYPE_SUBTITLE, AV_CODEC_ID_MOV_TEXT,
                   text_entry(0xff, {FONTS}), text_entry(0xff, {FONTS, {0, 0, 0, 0x40, 'b'}}),
                   CONFLICT},
        // By codec alone.
        judge_case{"h264_in_band", V, AV_CODEC_ID_H264, {1, 2}, {1, 3}, config_fit::in_band},
        judge_case{"mpeg2_sequence_headers",
                   V,
                   AV_CODEC_ID_MPEG2VIDEO,
                   {0, 0, 1, 0xb3},
                   {0, 0, 1, 0xb3, 1},
                   ALIKE},
        judge_case{"attachment", AVMEDIA_TYPE_ATTACHMENT, AV_CODEC_ID_TTF, {1}, {2}, ALIKE},
        judge_case{"unknown_tables", V, AV_CODEC_ID_HUFFYUV, {1}, {2}, CONFLICT}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
} // namespace kestrin::test
