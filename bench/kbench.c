/*
 * The library's side of the benchmark: a small program that calls the public
 * functions directly, so that a measurement shows the library's own cost and
 * not that of a front end.
 *
 *   kbench join OUT IN...           one join; exit 0 when the job is done
 *   kbench multi N PREFIX IN...     N joins at once into PREFIX-<i>.<ext of IN>
 *   kbench probe FILE               one probe report; exit 0 when "ok":true
 *   kbench check IN...              one verdict; exit 0 when compatible
 *
 * Each prints the library's text and, on standard error, the wall time from
 * the first library call to the last final state.
 */
#define _POSIX_C_SOURCE 200809L

#include <kestrin.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

static double now_ms(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

/* Joins the paths with line feeds into one list the caller frees. */
static char *path_list(int n, char **paths) {
    size_t size = 1;
    for (int i = 0; i < n; ++i)
        size += strlen(paths[i]) + 1;
    char *list = malloc(size);
    if (!list)
        return NULL;
    list[0] = '\0';
    for (int i = 0; i < n; ++i) {
        strcat(list, paths[i]);
        if (i + 1 < n)
            strcat(list, "\n");
    }
    return list;
}

static int finished(int32_t state) {
    return state == JOB_DONE || state == JOB_CANCELLED || state == JOB_FAILED;
}

/* Starts `jobs` joins of the same list and waits for all; 0 when all are done. */
static int run_joins(int jobs, char **outs, int n, char **ins) {
    char *list = path_list(n, ins);
    if (!list)
        return 2;
    int32_t ids[4];
    int failed = 0;
    const double start = now_ms();
    for (int j = 0; j < jobs; ++j) {
        ids[j] = kestrin_start(list, outs[j]);
        if (ids[j] < 0) {
            fprintf(stderr, "kbench: start of %s refused: %d\n", outs[j], ids[j]);
            for (int k = 0; k < j; ++k)
                kestrin_free(ids[k]);
            free(list);
            return 1;
        }
    }
    /* The check inside each start runs on this thread, one start after another. */
    const double started = now_ms();
    for (int left = jobs; left > 0;) {
        left = 0;
        for (int j = 0; j < jobs; ++j)
            if (!finished(kestrin_status(ids[j])))
                ++left;
        if (left > 0) {
            const struct timespec pause = {0, 500000};
            nanosleep(&pause, NULL);
        }
    }
    const double wall = now_ms() - start;
    for (int j = 0; j < jobs; ++j) {
        if (kestrin_status(ids[j]) != JOB_DONE)
            failed = 1;
        printf("%s\n", kestrin_result(ids[j]));
        kestrin_free(ids[j]);
    }
    fprintf(stderr, "kbench: %d join(s) in %.1f ms, of which %.1f ms in kestrin_start\n", jobs,
            wall, started - start);
    free(list);
    return failed;
}

static int usage(void) {
    fprintf(stderr,
            "usage: kbench join OUT IN... | multi N PREFIX IN... | probe FILE | check IN...\n");
    return 2;
}

int main(int argc, char **argv) {
    if (argc < 3)
        return usage();
    const char *cmd = argv[1];
    if (strcmp(cmd, "join") == 0 && argc >= 5)
        return run_joins(1, &argv[2], argc - 3, &argv[3]);
    if (strcmp(cmd, "multi") == 0 && argc >= 6) {
        const int jobs = atoi(argv[2]);
        if (jobs < 1 || jobs > 4)
            return usage();
        const char *ext = strrchr(argv[4], '.');
        char names[4][1200];
        char *outs[4];
        for (int j = 0; j < jobs; ++j) {
            snprintf(names[j], sizeof names[j], "%s-%d%s", argv[3], j, ext ? ext : "");
            outs[j] = names[j];
        }
        return run_joins(jobs, outs, argc - 4, &argv[4]);
    }
    if (strcmp(cmd, "probe") == 0 && argc == 3) {
        const double start = now_ms();
        const char *report = kestrin_probe(argv[2]);
        fprintf(stderr, "kbench: probe in %.2f ms\n", now_ms() - start);
        printf("%s\n", report);
        return strncmp(report, "{\"ok\":true", 10) == 0 ? 0 : 1;
    }
    if (strcmp(cmd, "check") == 0) {
        char *list = path_list(argc - 2, &argv[2]);
        if (!list)
            return 2;
        const double start = now_ms();
        const char *verdict = kestrin_check(list);
        fprintf(stderr, "kbench: check in %.2f ms\n", now_ms() - start);
        printf("%s\n", verdict);
        free(list);
        return strstr(verdict, "\"compatible\":true") ? 0 : 1;
    }
    return usage();
}
