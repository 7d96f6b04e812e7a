/*
 * Holds a joined file against its inputs by packet times. Each input is reduced to the packets a
 * join hands over, and each output stream, sorted by time, is cut into one run per input by those
 * counts. Picture and sound runs yield each input's shift, subtitle and data packets are then
 * placed by it, and the joins are checked last. Wrong counts end the check early, since later
 * steps index by them.
 */
#include "worker/join_parts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace kestrin::test {
namespace {

// `end` stays at minus infinity while no packet has a timestamp, so test `pts` for emptiness
// before using it.
struct kept_stream {
    std::vector<double> pts; // sorted
    double end = -INFINITY;  // the latest presentation time plus duration
    std::size_t count = 0;   // with or without timestamps
};

int unheard(const fixture_facts &facts, std::size_t s) {
    return s < facts.unheard.size() ? facts.unheard[s] : 0;
}

// Unheard packets are dropped in file order, before the sort, because they are the ones that open
// the stream. `end` is a maximum because pictures with B-frames are not stored in presentation
// order.
kept_stream kept(const probed_file &input, const fixture_facts &facts, std::size_t s, bool later) {
    kept_stream k;
    int left_out = later ? unheard(facts, s) : 0;
    for (const probed_packet &p : input.packets[s]) {
        if (left_out > 0) {
            --left_out;
            continue;
        }
        ++k.count;
        if (std::isnan(p.pts))
            continue;
        k.pts.push_back(p.pts);
        k.end = std::max(k.end, p.pts + (std::isnan(p.duration) ? 0 : p.duration));
    }
    std::sort(k.pts.begin(), k.pts.end());
    return k;
}

bool picture_or_sound(const probed_file &f, std::size_t s) {
    return f.info[s].audio || f.info[s].video;
}

} // namespace

// Facts of {25, 48} and then {15, 30}, each with {0, 1} unheard, give 25 + 48 + 15 + 29 = 117 for
// two streams.
int64_t kept_packets(const std::vector<const fixture_facts *> &inputs, int streams) {
    int64_t sum = 0;
    for (std::size_t k = 0; k < inputs.size(); ++k)
        for (std::size_t s = 0; s < static_cast<std::size_t>(streams); ++s)
            sum += inputs[k]->packets.at(s) - (k > 0 ? unheard(*inputs[k], s) : 0);
    return sum;
}

parts_view expect_parts(const std::vector<const probed_file *> &inputs,
                        const std::vector<const fixture_facts *> &facts, const probed_file &output,
                        double tolerance) {
    parts_view view;
    const std::size_t streams = static_cast<std::size_t>(output.streams);
    // The fixtures must be the ones the facts were written down from.
    bool as_written = facts.size() == inputs.size();
    // Stops at the first input that differs. The test on `streams` is what lets the code below
    // index each input's packets by output stream.
    for (std::size_t k = 0; as_written && k < inputs.size(); ++k) {
        std::vector<int> probed;
        for (const std::vector<probed_packet> &stream : inputs[k]->packets)
            probed.push_back(static_cast<int>(stream.size()));
        EXPECT_EQ(probed, facts[k]->packets) << "input " << k << " is not the fixture written down";
        as_written = probed == facts[k]->packets && streams <= probed.size();
    }
    if (!as_written)
        return view;
    std::vector<std::vector<kept_stream>> parts(inputs.size());
    for (std::size_t k = 0; k < inputs.size(); ++k)
        for (std::size_t s = 0; s < streams; ++s)
            parts[k].push_back(kept(*inputs[k], *facts[k], s, k > 0));

    // Each part's packets, cut from the output by the counts each input
    // hands over, must be the input's moved by the part's shift: one shift
    // for the picture and sound of an input.
    std::vector<std::vector<double>> outs(streams);
    // cuts[s][k] is the index in outs[s] of input k's first packet: inputs with 25 and 15 timed
    // packets give 0 and 25.
    std::vector<std::vector<std::size_t>> cuts(streams);
    for (std::size_t s = 0; s < streams; ++s) {
        outs[s] = sorted_pts(output.packets[s]);
        std::size_t expected = 0;
        for (const auto &part : parts) {
            cuts[s].push_back(expected);
            expected += part[s].pts.size();
        }
        const bool sparse = !picture_or_sound(*inputs[0], s);
        const std::size_t got = outs[s].size();
        const std::size_t extra = sparse ? inputs.size() : 0;
        EXPECT_TRUE(got >= expected && got <= expected + extra)
            << "stream " << s << ": " << got << " packets, " << expected << " expected";
        // The expectation above only records a failure; without this return the runs cut below
        // could reach past the end of outs[s].
        if (got < expected || got > expected + extra)
            return view;
        for (std::size_t i = 1; i < got; ++i)
            EXPECT_GT(outs[s][i], outs[s][i - 1]) << "stream " << s << " repeats a time at packet " << i;
    }
    view.shifts.assign(inputs.size(), NAN);
    view.firsts.assign(inputs.size(), std::vector<double>(streams, NAN));
    for (std::size_t k = 0; k < inputs.size(); ++k)
        for (std::size_t s = 0; s < streams; ++s) {
            const std::vector<double> &in = parts[k][s].pts;
            if (in.empty())
                continue;
            const std::size_t at = cuts[s][k];
            // Provisional for subtitles and data: packets the muxer added may displace the cut, so
            // the search further down overwrites it.
            view.firsts[k][s] = outs[s][at];
            if (!picture_or_sound(*inputs[0], s))
                continue;
            // The first picture or sound stream with timed packets sets the input's shift and
            // later ones are compared with it. Packets are compared with their own stream's shift,
            // which tells a stream moved as a block from one whose packets drifted.
            const double shift = outs[s][at] - in[0];
            if (std::isnan(view.shifts[k]))
                view.shifts[k] = shift;
            EXPECT_NEAR(shift, view.shifts[k], tolerance)
                << "input " << k << ": stream " << s << " moved apart from the others";
            for (std::size_t i = 0; i < in.size(); ++i)
                EXPECT_NEAR(outs[s][at + i] - in[i], shift, tolerance)
                    << "input " << k << ", stream " << s << ", packet " << i;
        }
    // Subtitles and data follow the same shift, kept in order; packets the
    // muxer added are passed over.
    for (std::size_t s = 0; s < streams; ++s) {
        if (picture_or_sound(*inputs[0], s))
            continue;
        const std::vector<double> &out = outs[s];
        std::size_t j = 0;
        double previous = -INFINITY;
        for (std::size_t k = 0; k < inputs.size(); ++k) {
            const std::vector<double> &in = parts[k][s].pts;
            const double shift = std::isnan(view.shifts[k]) ? 0 : view.shifts[k];
            for (std::size_t i = 0; i < in.size(); ++i) {
                const double placed = in[i] + shift;
                // With `previous` at 2.0 and a place of 1.9 the packet counts as moved, and may
                // lie at most one output tick after 2.0, give or take the tolerance. A stream's
                // first packet is never moved, as `previous` starts at minus infinity.
                const bool moved = placed <= previous + tolerance;
                const double want = moved ? previous : placed;
                // Stops on the last packet even if that is too early, so a missing time fails the
                // comparison below instead of running off the end.
                while (j + 1 < out.size() && out[j] < want - tolerance)
                    ++j;
                if (j >= out.size()) {
                    ADD_FAILURE() << "input " << k << ", stream " << s << " ends early";
                    return view;
                }
                if (moved) {
                    EXPECT_LE(out[j] - previous, output.info[s].tick + tolerance)
                        << "input " << k << ", stream " << s << ", packet " << i
                        << " not just after the one before";
                } else {
                    EXPECT_NEAR(out[j], placed, tolerance)
                        << "input " << k << ", stream " << s << ", packet " << i;
                }
                if (i == 0)
                    view.firsts[k][s] = out[j];
                previous = out[j++];
            }
        }
    }

    const std::vector<std::vector<double>> &firsts = view.firsts;
    // At each join: no stream starts before its own last packet ends, and
    // the input starts where the one before it ends by its length.
    for (std::size_t k = 1; k < inputs.size(); ++k) {
        double end = -INFINITY;
        for (std::size_t s = 0; s < streams; ++s) {
            const kept_stream &before = parts[k - 1][s];
            if (!picture_or_sound(*inputs[k - 1], s) || before.pts.empty())
                continue;
            const double stream_end = before.end + view.shifts[k - 1];
            end = std::max(end, stream_end);
            if (!std::isnan(firsts[k][s])) {
                EXPECT_GE(firsts[k][s], stream_end - tolerance)
                    << "input " << k << ", stream " << s << " overlaps its packets before";
            }
        }
        // The input before had no timed picture or sound, so nothing fixes where this one should
        // start.
        if (std::isinf(end))
            continue;
        // If the input before has shift 0, start 0 and a length of 47 frames of 1024 samples at 48
        // kHz, this one must start at 1.002667 s.
        const double start = view.shifts[k] + facts[k]->start;
        EXPECT_GE(start, end - tolerance) << "input " << k << " starts early";
        EXPECT_GT(facts[k - 1]->length, 0) << "no length written down for input " << k - 1;
        EXPECT_NEAR(start, view.shifts[k - 1] + facts[k - 1]->start + facts[k - 1]->length,
                    tolerance)
            << "input " << k << " is not where the length of the one before puts it";
    }
    const std::vector<double> out0 =
        streams > 0 ? sorted_pts(output.packets[0]) : std::vector<double>{};
    // Counted from where the first input starts in the output, so a muxer whose times begin above
    // zero adds nothing. The last packet's duration is left out.
    if (!out0.empty() && !view.shifts.empty())
        view.stream0_end = out0.back() - (view.shifts[0] + facts[0]->start);
    return view;
}

} // namespace kestrin::test
