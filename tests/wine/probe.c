/* A 32-bit Windows console program that only says it ran: the Wine tests
   run it first to learn whether this machine runs 32-bit Windows programs. */
#include <stdio.h>

int main(void) {
    puts("kestra probe ok");
    return 0;
}
