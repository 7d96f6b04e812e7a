// What the media targets hold every run to, and the private folder each one
// works in.
#pragma once

#include <cstdint>
#include <string>

namespace kestrin::fuzz {

// Reports a broken promise with the text that shows it, and aborts so that
// libFuzzer keeps the input.
[[noreturn]] void broken(const char *what, const char *text);

// The text must be one JSON object with `key` among its top-level keys.
void expect_json(const char *text, const char *what, const char *key);

// Waits for the job to end, holds its progress and result texts to JSON,
// frees it, and requires a job that did not complete to have left nothing at
// `out`; then removes whatever the job wrote there.
void finish_job(int32_t id, const std::string &out);

// Makes /tmp/kestrin-fuzz-NAME-XXXXXX, removed with its contents at exit.
std::string make_work_dir(const char *name);

} // namespace kestrin::fuzz
