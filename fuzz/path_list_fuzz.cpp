// Arbitrary bytes as a path list: split, escaped and built into the texts of
// a check, each step held to what it promises. The bytes up to the first NUL
// are the list; those after it, up to the next NUL, an output name.
//
// The exported functions open the files a list names, so they run only on
// lists without a '/': the fuzzer works in a fresh folder of its own, where
// such names can only reach the clips copied there (from the folder named by
// KESTRIN_FUZZ_CLIPS, when set) and nothing else on the machine.
#include "json_shape.h"

#include "kestrin.h"
#include "text/text.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

extern "C" {
#include <libavutil/log.h>
}
#include <vector>

namespace {

using namespace kestrin;

std::string work_dir;

void remove_work_dir() {
    std::error_code ec;
    std::filesystem::remove_all(work_dir, ec);
}

[[noreturn]] void broken(const char *what, const std::string &detail) {
    std::fprintf(stderr, "broken promise: %s\n%s\n", what, detail.c_str());
    std::abort();
}

// The entries a path list holds, worked out the plain way: every non-blank
// line counts, the first MAX_FILES are kept, and only those are held to the
// length limit.
int32_t expected_entries(const std::string &list, std::vector<std::string> &entries) {
    int32_t count = 0;
    std::size_t start = 0;
    while (start < list.size()) {
        std::size_t end = list.find('\n', start);
        const bool last = end == std::string::npos;
        if (last)
            end = list.size();
        std::string line = list.substr(start, end - start);
        while (!line.empty() && (line.back() == '\r' || line.back() == ' '))
            line.pop_back();
        if (!line.empty()) {
            if (count < MAX_FILES && line.size() > PATH_SLOT - 1)
                return -1;
            if (count < MAX_FILES)
                entries.push_back(line);
            ++count;
        }
        if (last)
            break;
        start = end + 1;
    }
    return count;
}

std::string without_controls(const std::string &text) {
    std::string kept;
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 0x20)
            kept += c;
    return kept;
}

// Escapes `text` with `cap` and holds the result to the escaping rules: it
// fits, it reads back as a prefix of the text without control bytes, and it
// stops only where the next byte would not have fitted.
std::string checked_escape(const std::string &text, std::size_t cap) {
    std::vector<char> out(cap + 16, '\x55');
    json_escape(text.c_str(), out.data(), cap);
    const std::string escaped(out.data());
    if (escaped.size() + 1 > cap)
        broken("escaped text overflows its cap", escaped);
    if (out[cap] != '\x55')
        broken("escaping wrote past its cap", text);
    std::string back;
    for (std::size_t i = 0; i < escaped.size(); ++i) {
        if (escaped[i] == '\\') {
            if (i + 1 == escaped.size() || (escaped[i + 1] != '"' && escaped[i + 1] != '\\'))
                broken("a lone or unknown escape", escaped);
            back += escaped[++i];
        } else if (escaped[i] == '"') {
            broken("an unescaped quote", escaped);
        } else {
            back += escaped[i];
        }
    }
    const std::string kept = without_controls(text);
    if (kept.compare(0, back.size(), back) != 0)
        broken("escaped text is not the start of the original", text);
    if (back.size() < kept.size() && escaped.size() + 2 < cap)
        broken("escaping stopped early", text);
    const std::string doc = "{\"k\":\"" + escaped + "\"}";
    if (!fuzz::json_object_shape(doc.c_str()))
        broken("escaped text breaks a JSON string", doc);
    return escaped;
}

// A text the library promises as JSON must be one object with these keys.
void expect_json(const char *text, const char *what) {
    std::string keys;
    if (!text || !fuzz::json_object_shape(text, &keys))
        broken(what, text ? text : "(null)");
    if (keys.find("ok\n") == std::string::npos)
        broken("JSON without \"ok\"", text);
}

// The texts a check builds around an entry, bounded as the library bounds
// them.
void check_texts(const std::string &entry) {
    char err[256];
    const std::string reason = "No such file or directory";
    const std::size_t n =
        format_text(err, sizeof err, "open %s: %s", entry.c_str(), reason.c_str());
    const std::string whole = "open " + entry + ": " + reason;
    if (n != std::strlen(err) || n > 255 || whole.compare(0, n, err) != 0)
        broken("bounded formatting is not a prefix", err);
    const std::string escaped = checked_escape(err, 600);
    static char json[65536];
    format_text(json, sizeof json, "{\"ok\":false,\"error\":\"%s\"}", escaped.c_str());
    expect_json(json, "the unreadable-file text is no JSON");
    for (std::size_t cap : {0u, 1u, 2u, 17u, 255u}) {
        char small[256];
        std::memset(small, 0x55, sizeof small);
        const std::size_t len = format_text(small, cap, "%s", entry.c_str());
        if (cap == 0 ? small[0] != 0x55 : (len >= cap || small[len] != '\0'))
            broken("formatting overruns a small buffer", entry);
    }
}

bool names_a_path_elsewhere(const std::string &text) {
    return text.find('/') != std::string::npos;
}

bool exists(const std::string &name) {
    struct stat st;
    return lstat(name.c_str(), &st) == 0;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    char pattern[] = "/tmp/kestrin-fuzz-list-XXXXXX";
    if (!mkdtemp(pattern) || chdir(pattern) != 0) {
        std::perror("cannot make the fuzzer's folder");
        std::exit(1);
    }
    // FFmpeg's messages about broken input would drown the fuzzer's own.
    av_log_set_level(AV_LOG_QUIET);
    work_dir = pattern;
    std::atexit(remove_work_dir);
    if (const char *clips = std::getenv("KESTRIN_FUZZ_CLIPS")) {
        std::error_code ec;
        for (const auto &entry : std::filesystem::directory_iterator(clips, ec))
            std::filesystem::copy_file(entry.path(), entry.path().filename(), ec);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
    const char *bytes = reinterpret_cast<const char *>(data);
    const std::size_t list_len = strnlen(bytes, size);
    const std::string list(bytes, list_len);
    std::string out;
    if (list_len + 1 < size)
        out.assign(bytes + list_len + 1, strnlen(bytes + list_len + 1, size - list_len - 1));

    static path_field fields[MAX_FILES];
    const int32_t count = split_paths(list.c_str(), fields);
    std::vector<std::string> entries;
    const int32_t expected = expected_entries(list, entries);
    if (count != expected)
        broken("split count differs", list);
    for (int32_t i = 0; i < count && i < MAX_FILES; ++i) {
        if (entries[i] != fields[i])
            broken("split entry differs", entries[i]);
        check_texts(entries[i]);
        for (std::size_t cap : {256u, 512u, 2048u})
            checked_escape(entries[i], cap);
    }
    checked_escape(list, 256 + size % 1800);

    if (names_a_path_elsewhere(list))
        return 0;
    expect_json(kestrin_check(list.c_str()), "the check's text is no JSON");
    expect_json(kestrin_probe(list.c_str()), "the probe's text is no JSON");
    // Only an output name that is new here may be written, so no clip is
    // ever overwritten; the job is freed at once, which cancels it.
    if (out.empty() || names_a_path_elsewhere(out) || exists(out))
        return 0;
    const int32_t id = kestrin_start(list.c_str(), out.c_str());
    if (id < -5 || id > 3)
        broken("start returned no documented code", std::to_string(id));
    if (id >= 0) {
        expect_json(kestrin_result(id), "the result text is no JSON");
        kestrin_free(id);
        std::remove(out.c_str());
    }
    return 0;
}
