#include "base/sfx_state.h"

SfxState sfx;

// The packager finds this record by its first eight bytes and fills in the
// rest. It must stay in initialised, writable data and appear exactly once
// in the stub.
__attribute__((used)) unsigned char sfxHeaderImage[SFX_HEADER_SIZE] = {
    SFX_MAGIC[0], SFX_MAGIC[1], SFX_MAGIC[2], SFX_MAGIC[3], SFX_MAGIC[4], SFX_MAGIC[5], SFX_MAGIC[6], SFX_MAGIC[7],
};
static_assert(SFX_MAGIC_SIZE == 8, "the record opens with the whole magic");

const WCHAR kTitle[] = WSTR("Kestra Self-Extractor");
