/*
 * Hands the caller the probe report of one path as JSON text in a single static buffer, which the
 * next call overwrites.
 */
#include "inspect/probe_report.h"
#include "kestrin.h"
#include "text/text.h"

namespace {

char g_probe_json[kestrin::PROBE_CAP];

} // namespace

extern "C" const char *kestrin_probe(const char *path) {
    using namespace kestrin;
    if (!path || path[0] == '\0') {
        format_text(g_probe_json, PROBE_CAP, "{\"ok\":false,\"error\":\"empty path\"}");
        return g_probe_json;
    }
    write_probe_report(path, g_probe_json, PROBE_CAP);
    return g_probe_json;
}
