// The one non-local exit of the system: every fatal error and every
// cancellation unwinds to the armed AbortPoint with a code (1 cancelled at
// an overwrite question, 2 fatal error or abort). No object with a
// destructor may live on the stack between the point and the unwinder.
#pragma once

#include <setjmp.h>

#include "base/sfx_state.h"

struct AbortPoint {
    jmp_buf context;
};

// Arms the point in the calling frame; evaluates to 0 when armed and to the
// unwind code when control comes back through it. A macro because setjmp
// must run in the frame that stays alive.
#define ARM_ABORT_POINT(point) (sfx.abortPoint = &(point), setjmp((point).context))

[[noreturn]] void unwindToAbortPoint(int code);

// One pass over the whole archive: 0 when the walk ended normally, else the
// unwind code.
int UnzipRun();
