// Every input is closed again, on every way out of a probe or a check.
#include "inspect/media_shelf.h"
#include "kestrin.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

using kestrin::test::shelf_test;

std::size_t open_descriptors() {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto &entry : std::filesystem::directory_iterator("/proc/self/fd"))
        ++n;
    return n;
}

class Handles : public shelf_test<> {};

TEST_F(Handles, RepeatedProbesAndChecksLeaveNoDescriptorOpen) {
    const std::vector<std::string> paths = {
        media("av"),
        media("garbage"),
        media("empty"),
        media("truncated"),
        media("no_stream_info"),
        media("subs_attachment"),
        media("streamless_a"),
        shelf_->scratch("gone.mp4"),
    };
    const std::vector<std::string> lists = {
        media("av") + "\n" + media("av"),
        media("av") + "\n" + media("av_small"),
        media("av") + "\n" + media("no_stream_info"),
        media("av") + "\n" + shelf_->scratch("gone.mp4"),
        media("garbage") + "\n" + media("av"),
    };
    // One round first, so that whatever FFmpeg sets up once is in place.
    for (const std::string &p : paths)
        kestrin_probe(p.c_str());
    const std::size_t before = open_descriptors();
    for (int round = 0; round < 100; ++round) {
        for (const std::string &p : paths)
            kestrin_probe(p.c_str());
        for (const std::string &l : lists)
            kestrin_check(l.c_str());
    }
    EXPECT_EQ(open_descriptors(), before);
}

} // namespace
