// Paths reach libavformat unchanged, and only as local files: a protocol
// prefix fails like a file that cannot be opened.
#include "inspect/independent_view.h"
#include "inspect/media_shelf.h"
#include "inspect/open_watch.h"
#include "kestrin.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <netinet/in.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

extern "C" {
#include <libavutil/error.h>
}

namespace {

using kestrin::test::media_shelf;
using kestrin::test::open_watch;
using kestrin::test::shelf_test;

std::string av_text(int code) {
    char text[128];
    av_strerror(code, text, sizeof text);
    return text;
}

// The verdict's error, with JSON's escapes undone by an independent parser.
std::string check_error(const std::string &list) {
    const nlohmann::json doc = kestrin::test::parse_json(kestrin_check(list.c_str()));
    EXPECT_EQ(doc.value("ok", true), false);
    return doc.value("error", "");
}

// A TCP port on the loopback whose connections are accepted and closed at
// once, so that a client gives up quickly instead of waiting for an answer.
class listener {
  public:
    listener() {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr = loopback(0);
        socklen_t len = sizeof addr;
        if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
            listen(fd_, 8) != 0 ||
            getsockname(fd_, reinterpret_cast<sockaddr *>(&addr), &len) != 0) {
            ADD_FAILURE() << "no loopback listener";
            return;
        }
        port_ = ntohs(addr.sin_port);
        server_ = std::thread([this] { serve(); });
    }
    ~listener() {
        if (server_.joinable())
            connections();
        if (fd_ >= 0)
            close(fd_);
    }
    int port() const { return port_; }

    // The connections made before this call. Connections are accepted in
    // the order their handshakes completed, so a last connection of our own
    // marks the end of everything made earlier; the listener stops there.
    int connections() {
        if (!server_.joinable())
            return -1;
        const int own = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in local = loopback(0);
        socklen_t len = sizeof local;
        sockaddr_in server = loopback(port_);
        if (own < 0 || bind(own, reinterpret_cast<sockaddr *>(&local), sizeof local) != 0 ||
            getsockname(own, reinterpret_cast<sockaddr *>(&local), &len) != 0) {
            ADD_FAILURE() << "no marker connection";
            shutdown(fd_, SHUT_RDWR);
        } else {
            marker_port_ = ntohs(local.sin_port);
            if (connect(own, reinterpret_cast<sockaddr *>(&server), sizeof server) != 0) {
                ADD_FAILURE() << "marker connection refused";
                shutdown(fd_, SHUT_RDWR);
            }
        }
        server_.join();
        if (own >= 0)
            close(own);
        return accepted_;
    }

  private:
    static sockaddr_in loopback(int port) {
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(static_cast<uint16_t>(port));
        return addr;
    }
    void serve() {
        for (;;) {
            sockaddr_in peer{};
            socklen_t len = sizeof peer;
            const int c = accept(fd_, reinterpret_cast<sockaddr *>(&peer), &len);
            if (c < 0) {
                if (errno == EINTR)
                    continue;
                return;
            }
            close(c);
            if (ntohs(peer.sin_port) == marker_port_.load())
                return;
            ++accepted_;
        }
    }

    int fd_ = -1;
    int port_ = 0;
    std::atomic<int> marker_port_{-1};
    std::atomic<int> accepted_{0};
    std::thread server_;
};

struct prefix_case {
    const char *name;
    std::function<std::string(media_shelf &, int port)> path;
};

void PrintTo(const prefix_case &c, std::ostream *os) {
    *os << c.name;
}

class ProtocolPrefix : public shelf_test<testing::TestWithParam<prefix_case>> {};

// Neither the probe nor the check reads the named file or opens a connection.
TEST_P(ProtocolPrefix, FailsLikeAnUnopenableFile) {
    const std::string &av = media("av");
    listener server;
    const std::string path = GetParam().path(*shelf_, server.port());
    open_watch watch({av});

    EXPECT_EQ(kestrin_probe(path.c_str()),
              "{\"ok\":false,\"error\":\"open: " + av_text(AVERROR(EINVAL)) + "\"}");
    // The list's second entry is the same path: the check may read later
    // entries side by side with the first, and none of them may be the file
    // the watch stands on.
    EXPECT_EQ(check_error(path + "\n" + path), "open " + path + ": " + av_text(AVERROR(EINVAL)));
    EXPECT_TRUE(watch.opened().empty()) << "the file behind the prefix was opened";
    EXPECT_EQ(server.connections(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Prefixes, ProtocolPrefix,
    testing::Values(
        prefix_case{"concat", [](media_shelf &s,
                                 int) { return "concat:" + s.get("av") + "|" + s.get("av"); }},
        prefix_case{"subfile",
                    [](media_shelf &s, int) { return "subfile,,start,0,end,0,,:" + s.get("av"); }},
        prefix_case{"http",
                    [](media_shelf &, int port) {
                        return "http://127.0.0.1:" + std::to_string(port) + "/clip.mp4";
                    }},
        prefix_case{"tcp", [](media_shelf &,
                              int port) { return "tcp://127.0.0.1:" + std::to_string(port); }},
        prefix_case{"cache", [](media_shelf &s, int) { return "cache:" + s.get("av"); }},
        prefix_case{"data",
                    [](media_shelf &, int) { return std::string("data:video/mp4;base64,AAAA"); }}),
    [](const auto &info) { return std::string(info.param.name); });

class InputPaths : public shelf_test<> {};

// "pipe:N" would read the descriptor; the bytes waiting in the pipe stay there.
// The writing end is closed first, so a reader would meet the end, not wait.
TEST_F(InputPaths, PipePrefixReadsNothing) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const std::string bytes = kestrin::test::read_file(media("av")).substr(0, 4096);
    ASSERT_EQ(write(fds[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    close(fds[1]);
    const std::string path = "pipe:" + std::to_string(fds[0]);

    EXPECT_EQ(kestrin_probe(path.c_str()),
              "{\"ok\":false,\"error\":\"open: " + av_text(AVERROR(EINVAL)) + "\"}");
    EXPECT_EQ(check_error(path + "\n" + media("av")),
              "open " + path + ": " + av_text(AVERROR(EINVAL)));
    int waiting = 0;
    ASSERT_EQ(ioctl(fds[0], FIONREAD, &waiting), 0);
    EXPECT_EQ(waiting, static_cast<int>(bytes.size()));
    close(fds[0]);
}

TEST_F(InputPaths, FilePrefixIsALocalFile) {
    const std::string &av = media("av");
    const std::string expected = kestrin::test::expected_report(av);
    EXPECT_EQ(kestrin_probe(("file:" + av).c_str()), expected);
    const nlohmann::json doc =
        kestrin::test::parse_json(kestrin_check(("file:" + av + "\n" + av).c_str()));
    EXPECT_EQ(doc.value("compatible", false), true) << doc.dump();
}

// A FIFO without a writer would block the open for ever; it fails at once
// like an unopenable file, also when written with the file: prefix, and is
// refused by a join before any slot is taken.
TEST_F(InputPaths, FifoFailsAtOnce) {
    kestrin::test::temp_dir dir;
    const std::string fifo = dir.file("waiting.mp4");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string refused = av_text(AVERROR(EINVAL));
    EXPECT_EQ(kestrin_probe(fifo.c_str()), "{\"ok\":false,\"error\":\"open: " + refused + "\"}");
    EXPECT_EQ(kestrin_probe(("file:" + fifo).c_str()),
              "{\"ok\":false,\"error\":\"open: " + refused + "\"}");
    EXPECT_EQ(check_error(media("av") + "\n" + fifo), "open " + fifo + ": " + refused);
    EXPECT_EQ(kestrin_start((media("av") + "\n" + fifo).c_str(), dir.file("out.mkv").c_str()),
              KESTRIN_UNREADABLE);
}

struct name_case {
    const char *name;
    const char *file;  // a file name in the shelf's folder
    const char *shown; // that name as the error shows it (control bytes dropped)
};

void PrintTo(const name_case &c, std::ostream *os) {
    *os << c.name;
}

class UnusualNames : public shelf_test<testing::TestWithParam<name_case>> {};

// The same clip under the name is described and judged like the clip; a
// missing file of that name is named in the error, escaped as JSON needs.
TEST_P(UnusualNames, PassUnchanged) {
    const std::string &av = media("av");
    const std::string path = shelf_->scratch(GetParam().file);
    const std::string gone = shelf_->scratch(std::string("gone ") + GetParam().file);
    std::filesystem::copy_file(av, path, std::filesystem::copy_options::overwrite_existing);

    EXPECT_EQ(kestrin_probe(path.c_str()), kestrin::test::expected_report(av));
    const nlohmann::json doc = kestrin::test::parse_json(kestrin_check((av + "\n" + path).c_str()));
    EXPECT_EQ(doc.value("compatible", false), true) << doc.dump();
    EXPECT_EQ(check_error(av + "\n" + gone), "open " + shelf_->folder() + "/gone " +
                                                 GetParam().shown + ": " +
                                                 av_text(AVERROR(ENOENT)));
}

INSTANTIATE_TEST_SUITE_P(
    Names, UnusualNames,
    testing::Values(name_case{"double_quotes", "say \"cheese\".mp4", "say \"cheese\".mp4"},
                    name_case{"backslashes", "back\\slash\\\\.mp4", "back\\slash\\\\.mp4"},
                    name_case{"spaces", "  with  spaces .mp4", "  with  spaces .mp4"},
                    name_case{"utf8", "gr\xC3\xBC\xC3\x9F \xE2\x82\xAC \xE6\x97\xA5.mp4",
                              "gr\xC3\xBC\xC3\x9F \xE2\x82\xAC \xE6\x97\xA5.mp4"},
                    name_case{"tab_and_escape_byte", "\tx\x1b.mp4", "x.mp4"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(InputPaths, EscapedErrorTextByteForByte) {
    const std::string gone = shelf_->scratch("q\"b\\s.mp4");
    const std::string escaped = shelf_->folder() + "/q\\\"b\\\\s.mp4";
    EXPECT_EQ(kestrin_check((media("av") + "\n" + gone).c_str()),
              "{\"ok\":false,\"error\":\"open " + escaped + ": " + av_text(AVERROR(ENOENT)) +
                  "\"}");
}

// A probe path is one path: not split at line feeds, not trimmed.
TEST_F(InputPaths, ProbePathIsNotTrimmedOrSplit) {
    const std::string &av = media("av");
    EXPECT_EQ(kestrin_probe((av + " ").c_str()),
              "{\"ok\":false,\"error\":\"open: " + av_text(AVERROR(ENOENT)) + "\"}");
    EXPECT_EQ(kestrin_probe((av + "\r").c_str()),
              "{\"ok\":false,\"error\":\"open: " + av_text(AVERROR(ENOENT)) + "\"}");
    EXPECT_EQ(kestrin_probe((av + "\n" + av).c_str()),
              "{\"ok\":false,\"error\":\"open: " + av_text(AVERROR(ENOENT)) + "\"}");

    const std::string odd = shelf_->scratch("line\nfeed.mp4 ");
    std::filesystem::copy_file(av, odd);
    EXPECT_EQ(kestrin_probe(odd.c_str()), kestrin::test::expected_report(av));
}

} // namespace
