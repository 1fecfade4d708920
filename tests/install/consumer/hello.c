/*
 * A minimal program: it prints one fixed line and returns 0.
 */
#include <stdio.h>

int main(void) {
    puts("Hello from a package.");
    return 0;
}
