/* A 32-bit Windows console program that says whether it ran and could make a
   window: the Wine tests run it first to learn whether this machine runs
   32-bit Windows programs, and to have Wine's desktop ready before a test. */
#include <stdio.h>
#include <windows.h>

int main(void) {
    HWND window = CreateWindowExA(0, "STATIC", "kestra probe", WS_POPUP, 0, 0, 10, 10, NULL, NULL, NULL, NULL);
    if (!window) {
        printf("kestra probe: no window (error %lu)\n", (unsigned long)GetLastError());
        return 3;
    }
    DestroyWindow(window);
    puts("kestra probe ok");
    return 0;
}
