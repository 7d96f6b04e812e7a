/*
 * A plain C caller of the shared library, built as strict C99: it makes a
 * clip with the ffmpeg tool, joins two copies of it, polls the job until it
 * ends, reads the result and frees the job. Exits 0 when every step behaved.
 */
#define _POSIX_C_SOURCE 200809L

#include <kestrin.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

/* Failed checks are only counted, so one run reports as many broken steps as it can; the exit code
   is taken from this at the end. */
static int failures = 0;

/* The detail may be NULL, in which case the colon before it is dropped as well. */
static void check(int ok, const char *what, const char *detail) {
    if (!ok) {
        fprintf(stderr, "c_cycle: %s%s%s\n", what, detail ? ": " : "", detail ? detail : "");
        ++failures;
    }
}

static int is_final(int32_t state) {
    return state == JOB_DONE || state == JOB_CANCELLED || state == JOB_FAILED;
}

/* The number after "key": in a JSON text, or -1 when the key is absent. */
static long long number_after(const char *json, const char *key) {
    /* The pattern includes both quotes and the colon, so a key that is merely the start of a
       longer one doesn't match. */
    char pattern[64];
    const char *at;
    snprintf(pattern, sizeof pattern, "\"%s\":", key);
    at = strstr(json, pattern);
    /* strtoll stops at the first character that is not a digit, so "files_merged":2, yields 2. The
       figures looked up here are never negative when right, which leaves -1 free to mean an absent
       key. */
    return at ? strtoll(at + strlen(pattern), NULL, 10) : -1;
}

static void pause_two_ms(void) {
    struct timespec wait = {0, 2000000};
    nanosleep(&wait, NULL);
}

int main(void) {
    const char *tmp = getenv("TMPDIR");
    /* The sizes build on each other: list has to hold clip twice, a newline and the terminator, at
       most 299 + 1 + 299 + 1 = 600 bytes. */
    char dir[256], clip[300], out[300], list[610], command[900], progress[512], result[4096];
    struct stat st;
    int32_t id, state;

    /* An empty TMPDIR counts as unset; otherwise the folder would land in the root directory. */
    snprintf(dir, sizeof dir, "%s/kestrin-c-XXXXXX", tmp && *tmp ? tmp : "/tmp");
    /* mkdtemp writes the real name over the X's in place, so the paths below can be built only
       after it succeeds. */
    if (!mkdtemp(dir)) {
        perror("mkdtemp");
        return 1;
    }
    snprintf(clip, sizeof clip, "%s/in.mp4", dir);
    snprintf(out, sizeof out, "%s/out.mkv", dir);
    snprintf(list, sizeof list, "%s\n%s", clip, clip);
    snprintf(command, sizeof command,
             "ffmpeg -nostdin -hide_banner -loglevel error -y "
             "-f lavfi -i testsrc=size=64x48:rate=25:duration=1 "
             "-f lavfi -i sine=frequency=440:sample_rate=8000:duration=1 "
             "-c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac -ac 1 '%s'",
             clip);
    check(system(command) == 0, "ffmpeg could not make the clip", NULL);

    /* 19 is the length of the compared prefix; the libavformat version after it is left open. */
    check(strncmp(kestrin_version(), "1.0.0 (libavformat ", 19) == 0, "version", kestrin_version());
    check(kestrin_status(0) == -1, "slot 0 is free before the first start", NULL);

    id = kestrin_start(list, out);
    check(id == 0, "the first start takes slot 0", NULL);
    if (id < 0)
        return 1;

    do {
        /* The state is read before the progress, so in the last round the progress is that of a
           job already final. */
        state = kestrin_status(id);
        /* Copied so that the check and the printout work on the same text while the job moves on. */
        strcpy(progress, kestrin_progress(id));
        check(strncmp(progress, "{\"state\":", 9) == 0 && progress[strlen(progress) - 1] == '}',
              "progress is one object", progress);
        printf("%s\n", progress);
        if (!is_final(state))
            pause_two_ms();
    } while (!is_final(state));

    check(state == JOB_DONE, "the join completes", kestrin_result(id));
    strcpy(progress, kestrin_progress(id));
    /* The comma in the pattern closes the number, so the text must be exactly 100.0. */
    check(strstr(progress, "\"percent\":100.0,") != NULL, "a finished job is at 100.0", progress);
    strcpy(result, kestrin_result(id));
    printf("%s\n", result);
    /* The prefix is 33 characters long and pins the number 3 for a completed job as well as the
       order of the first keys. */
    check(strncmp(result, "{\"state\":3,\"ok\":true,\"out_path\":\"", 33) == 0, "result", result);
    check(number_after(result, "files_merged") == 2, "two files merged", result);
    check(number_after(result, "packets_written") > 0, "packets were written", result);
    /* st is read only if stat succeeded, and a missing key gives -1, which no file size equals. */
    check(stat(out, &st) == 0 && (long long)st.st_size == number_after(result, "out_size_bytes"),
          "the output has the reported size", result);

    kestrin_free(id);
    check(kestrin_status(id) == -1, "a freed id is invalid", NULL);
    check(strcmp(kestrin_result(id), "{\"error\":\"bad id\"}") == 0, "result of a freed id",
          kestrin_result(id));
    check(strcmp(kestrin_progress(id), "{\"error\":\"bad id\"}") == 0, "progress of a freed id",
          kestrin_progress(id));
    check(stat(out, &st) == 0, "freeing a finished job keeps its output", out);

    /* rmdir removes only an empty folder, so both files have to go first. */
    remove(out);
    remove(clip);
    rmdir(dir);
    return failures == 0 ? 0 : 1;
}
