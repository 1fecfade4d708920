// The few C library functions that the stub's code, zlib and the compiler
// call, so that the stub imports no C runtime DLL. Windows builds only: the
// host build uses its own C library.
#include <stddef.h>

#include "platform/win32api.h"

extern "C" {

void* memcpy(void* destination, const void* source, size_t n) {
    void* d = destination;
    __asm__ volatile("rep movsb" : "+D"(d), "+S"(source), "+c"(n) : : "memory");
    return destination;
}

void* memset(void* destination, int value, size_t n) {
    void* d = destination;
    __asm__ volatile("rep stosb" : "+D"(d), "+c"(n) : "a"(value) : "memory");
    return destination;
}

int memcmp(const void* a, const void* b, size_t n) {
    const unsigned char* p = (const unsigned char*)a;
    const unsigned char* q = (const unsigned char*)b;
    for (; n; --n, ++p, ++q)
        if (*p != *q) return *p - *q;
    return 0;
}

size_t strlen(const char* text) {
    const char* p = text;
    while (*p) ++p;
    return (size_t)(p - text);
}

// zlib's default allocation functions, which its decoder's set-up refers
// to. The stub always hands zlib its own, over LocalAlloc, so these are
// never called; they behave as zlib's own would. Defined here, they keep
// zlib's zutil.o (its version and error texts, and its calls of malloc and
// free) out of the stub.
void* zcalloc(void* opaque, unsigned items, unsigned size) {
    if (size && items > 0xFFFFFFFFu / size) return NULL;
    return (void*)LocalAlloc(LMEM_FIXED, items * size);
}

void zcfree(void* opaque, void* block) {
    if (block) LocalFree(block);
}

}
