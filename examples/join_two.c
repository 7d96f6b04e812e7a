/* Joins two media files into a third with libkestrin:
 *
 *     join_two first.mp4 second.mp4 joined.mkv
 *
 * It starts the job, prints its progress report now and then, and ends with
 * the result report. Exit status 0 when the join is done, 1 when it failed,
 * 2 when it was refused. */
#define _POSIX_C_SOURCE 200809L

#include <kestrin.h>
#include <stdio.h>
#include <time.h>

int main(int argc, char **argv) {
    if (argc != 4) {
        fprintf(stderr, "usage: %s FIRST SECOND OUT\n", argv[0]);
        return 2;
    }
    /* A path list is one string, one path a line. */
    char list[2 * 1200];
    if (snprintf(list, sizeof list, "%s\n%s", argv[1], argv[2]) >= (int)sizeof list) {
        fprintf(stderr, "paths too long\n");
        return 2;
    }

    int32_t job = kestrin_start(list, argv[3]);
    if (job < 0) {
        /* The start result is a code; the check says what is wrong. */
        fprintf(stderr, "refused (%d): %s\n", (int)job, kestrin_check(list));
        return 2;
    }

    const struct timespec pause = {0, 200 * 1000 * 1000};
    int32_t state;
    while ((state = kestrin_status(job)) == JOB_PENDING || state == JOB_RUNNING) {
        printf("%s\n", kestrin_progress(job));
        nanosleep(&pause, NULL);
    }
    printf("%s\n", kestrin_result(job));
    kestrin_free(job);
    return state == JOB_DONE ? 0 : 1;
}
