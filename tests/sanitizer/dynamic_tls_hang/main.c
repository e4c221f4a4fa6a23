/* Loads module.so with dlopen, uses its thread-local byte on a thread that
   blocks every signal (as a signal-handling thread does), and exits from
   that thread. Built with -fsanitize=address, the leak check at exit never
   ends: see README.md. */
#include <dlfcn.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

static void (*touch)(void);

static void *run(void *arg) {
    (void)arg;
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, NULL);
    touch();
    exit(0);
}

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s MODULE\n", argv[0]);
        return 2;
    }
    void *module = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (module == NULL) {
        fprintf(stderr, "%s\n", dlerror());
        return 2;
    }
    touch = (void (*)(void))dlsym(module, "touch");
    pthread_t thread;
    pthread_create(&thread, NULL, run, NULL);
    for (;;) {
        pause();
    }
}
