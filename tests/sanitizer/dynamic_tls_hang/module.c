/* A library with one byte of thread-local storage: loaded with dlopen, its
   block is allocated per thread on first use (dynamic TLS). */
__thread char flag;

void touch(void) {
    flag = 1;
}
