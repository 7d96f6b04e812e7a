/*
 * Checks the exact bytes sent to the terminal when messages and a progress bar share one stream. A
 * list of examples runs steps on a stream that writes to memory, then compares all that came out.
 * Message text is held until its line is complete; a complete line first clears the bar, then is
 * written, then the newest bar is drawn again below it.
 */
#include "status_stream.h"

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <gtest/gtest.h>
#include <string>

namespace kestrin::cli {
namespace {

// What a stream wrote while steps ran on it.
std::string written_by(const std::function<void(status_stream &)> &steps) {
    char *buffer = nullptr;
    size_t size = 0;
    std::FILE *memory = open_memstream(&buffer, &size);
    {
        // The inner scope ends the stream before its file is closed.
        status_stream stream(memory);
        steps(stream);
    }
    // The buffer and size of open_memstream can be relied on only after a flush or close, so the
    // text is copied after this; the caller must free the buffer.
    std::fclose(memory);
    std::string text(buffer, size);
    std::free(buffer);
    return text;
}

// Back to the start of the line, then erase to its end.
const std::string clear = "\r\033[K";

TEST(StatusStreamTest, MessagesClearTheBarAndRedrawIt) {
    struct example {
        const char *what;
        std::function<void(status_stream &)> steps;
        std::string expected;
    };
    const example examples[] = {
        {"a line above the bar",
         [](status_stream &s) {
             s.draw_bar("50%");
             s.write("note\n");
         },
         "\r50%\033[K" + clear + "note\n" + "\r50%\033[K"},
        {"a line in two pieces goes out whole",
         [](status_stream &s) {
             s.draw_bar("50%");
             s.write("no");
             // The line feed releases "note"; "next" has no line feed yet and is missing from the
             // expected output.
             s.write("te\nnext");
         },
         "\r50%\033[K" + clear + "note\n" + "\r50%\033[K"},
        {"the newest bar is the one redrawn",
         [](status_stream &s) {
             s.draw_bar("10%");
             s.draw_bar("20%");
             s.write("a\nb\n");
         },
         "\r10%\033[K\r20%\033[K" + clear + "a\nb\n" + "\r20%\033[K"},
        {"no bar: plain lines",
         [](status_stream &s) { s.write("a\nb\n"); },
         "a\nb\n"},
        {"after the bar ended, lines go below it",
         [](status_stream &s) {
             s.draw_bar("100%");
             // Ending the bar writes a line feed and forgets the bar, so the next message neither
             // clears nor redraws it.
             s.end_bar();
             s.write("a\n");
         },
         "\r100%\033[K\na\n"},
        {"a piece left over is ended at the finish",
         [](status_stream &s) {
             s.write("unfinished");
             s.flush_pending();
             // The second call finds nothing held and must not add another line feed.
             s.flush_pending();
         },
         "unfinished\n"},
        {"ending no bar writes nothing",
         [](status_stream &s) { s.end_bar(); },
         ""},
    };
    for (const example &e : examples)
        EXPECT_EQ(written_by(e.steps), e.expected) << e.what;
}

} // namespace
} // namespace kestrin::cli
