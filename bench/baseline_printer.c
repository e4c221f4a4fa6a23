/* The floor for the idle and full-rate figures: one thread that wakes every
 * <wake_ms> milliseconds on an absolute schedule and, every <wakes> wakes,
 * prints the nine lines of one round of all seven kinds with printf.
 * Exits 0 on SIGINT.
 *
 *   baseline_printer <wake_ms> <wakes>
 */
#define _POSIX_C_SOURCE 200809L
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

static volatile sig_atomic_t interrupted = 0;

static void on_interrupt(int signal_number) {
    (void)signal_number;
    interrupted = 1;
}

static void advance(struct timespec *at, long ms) {
    at->tv_nsec += ms * 1000000L;
    while (at->tv_nsec >= 1000000000L) {
        at->tv_nsec -= 1000000000L;
        ++at->tv_sec;
    }
}

/* Values move a little each round, as a room's do, so printf formats
 * changing numbers of the same widths as the program's. */
static void print_round(unsigned round) {
    int step = (int)(round % 8);
    printf("HCHO  [ unit: 0.01    ppm ] : %-5d\n", 4 + step);
    printf("PM2.5 [ unit: 0.1  ug/m^3 ] : %-5d\n"
           "PM10  [ unit: 0.1  ug/m^3 ] : %-5d\n",
           134 + step, 207 + step);
    printf("CO2   [ unit: 1       ppm ] : %-5d (status: %d)\n", 767 + step, 0);
    printf("CO    [ unit: 0.1     ppm ] : %-5d (status: %d)\n", 7 + step, 0);
    printf("O3    [ unit: 0.01    ppm ] : %-5d (status: %d)\n", 3 + step, 0);
    printf("TVOC  [ unit: 0.001   ppm ] : %-5d (status: %d)\n", 199 + step, 0);
    printf("TEMP  [ unit: 0.01      C ] : %-5d\n"
           "RH    [ unit: 0.01      %% ] : %-5d\n",
           2247 + step, 4500 + step);
}

int main(int argc, char **argv) {
    if (argc != 3 || atol(argv[1]) <= 0 || atol(argv[2]) <= 0) {
        fprintf(stderr, "usage: baseline_printer <wake_ms> <wakes>\n");
        return 2;
    }
    long wake_ms = atol(argv[1]);
    long wakes = atol(argv[2]);
    struct sigaction action = {0};
    action.sa_handler = on_interrupt;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, NULL);

    struct timespec next;
    clock_gettime(CLOCK_MONOTONIC, &next);
    unsigned round = 0;
    for (long wake = 1; interrupted == 0; ++wake) {
        advance(&next, wake_ms);
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, NULL);
        if (wake % wakes == 0) {
            print_round(round++);
        }
    }
    return 0;
}
