#include "base/sfx_state.h"

SfxState sfx;

// The packager finds this record by its first eight bytes and fills in the
// rest. It must stay in initialised, writable data and appear exactly once
// in the stub. The version it carries tells the packager that this stub
// reads the large layout.
__attribute__((used)) unsigned char sfxHeaderImage[SFX_HEADER_SIZE] = {
    SFX_MAGIC[0], SFX_MAGIC[1], SFX_MAGIC[2], SFX_MAGIC[3], SFX_MAGIC[4], SFX_MAGIC[5], SFX_MAGIC[6], SFX_MAGIC[7],
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // bytes 8 to 43
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    (unsigned char)SFX_HEADER_VERSION_LARGE,
};
static_assert(SFX_MAGIC_SIZE == 8 && SFX_OFF_VERSION == 44, "the record opens with the whole magic; the version follows 36 bytes later");

const WCHAR kTitle[] = WSTR("Kestra Self-Extractor");
