/*
 * The peer of bench_applications_peer: the desktop's own application search, as its shell calls it.
 *
 *   glibappsearch QUERY           prints the desktop ids g_desktop_app_info_search() finds, one a line
 *   glibappsearch --time QUERY... prints how long the first search took (it reads every desktop file),
 *                                 then for each QUERY the median and the slowest of 25 searches, in ns
 *
 * The desktop files come from the XDG data folders, as for every program.
 */
#include <gio/gdesktopappinfo.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int print_search(const char *query)
{
    gchar ***groups = g_desktop_app_info_search(query);
    for (gchar ***group = groups; *group; ++group) {
        for (gchar **id = *group; *id; ++id) {
            printf("%s\n", *id);
        }
        g_strfreev(*group);
    }
    g_free(groups);
    return 0;
}

static void free_search(gchar ***groups)
{
    for (gchar ***group = groups; *group; ++group) {
        g_strfreev(*group);
    }
    g_free(groups);
}

static int compare_ns(const void *a, const void *b)
{
    const gint64 x = *(const gint64 *)a;
    const gint64 y = *(const gint64 *)b;
    return x < y ? -1 : (x > y ? 1 : 0);
}

#define ROUNDS 25

static int time_searches(int count, char **queries)
{
    gint64 start = g_get_monotonic_time();
    free_search(g_desktop_app_info_search("x"));
    printf("first %lld\n", (long long)(g_get_monotonic_time() - start) * 1000);
    for (int q = 0; q < count; ++q) {
        gint64 ns[ROUNDS];
        for (int round = 0; round < ROUNDS; ++round) {
            /* The monotonic clock has microseconds only: time ten searches at once. */
            start = g_get_monotonic_time();
            for (int repeat = 0; repeat < 10; ++repeat) {
                free_search(g_desktop_app_info_search(queries[q]));
            }
            ns[round] = (g_get_monotonic_time() - start) * 100;
        }
        qsort(ns, ROUNDS, sizeof ns[0], compare_ns);
        printf("query %lld %lld %s\n", (long long)ns[ROUNDS / 2], (long long)ns[ROUNDS - 1], queries[q]);
    }
    return 0;
}

int main(int argc, char **argv)
{
    if (argc >= 2 && strcmp(argv[1], "--time") == 0) {
        return time_searches(argc - 2, argv + 2);
    }
    if (argc != 2) {
        fprintf(stderr, "usage: glibappsearch QUERY | --time QUERY...\n");
        return 2;
    }
    return print_search(argv[1]);
}
