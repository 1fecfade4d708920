// `kestra-pack build` once its arguments are read: finds the stub, zips the
// folder or reads the archive, and writes the package or the spanned set
// and the dependency file.
#pragma once

#include "builder/build_options.h"

namespace kpack {

// Returns the exit code; throws UsageError or Error. `argv0` helps find the
// stub beside kestra-pack when none is given.
int runBuild(BuildRequest& request, const char* argv0);

}  // namespace kpack
