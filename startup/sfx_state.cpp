#include "startup/sfx_state.h"

SfxState sfx;

// The packager finds this record by its first eight bytes and fills in the
// rest. It must stay in initialised, writable data and appear exactly once
// in the stub.
__attribute__((used)) unsigned char sfxHeaderImage[SFX_HEADER_SIZE] = {
    'Q', 'R', 'B', 0x01, 's', 'f', 'x', 0x02,
};

const char kTitle[] = "Kestra Self-Extractor";
