// The package's own resources: the manifest's elevation level, the version
// resource's texts and numbers, and the icon, made from the stub's
// resources and the options; and reading them back for `inspect`.
#pragma once

#include <string>
#include <vector>

#include "builder/package_builder.h"
#include "builder/pe_image.h"
#include "builder/pe_resources.h"

namespace kpack::detail {

// Whether the options change any resource.
bool changesResources(const Options& options);

// Checks the resource options (elevation level, version, text lengths,
// UTF-8, the icon file) and throws an Error naming the fault.
void checkResourceOptions(const Options& options);

// The stub's resources with the options applied.
std::vector<Resource> packageResources(std::vector<Resource> resources, const Options& options);

// Fills the resource part of an inspection; throws an Error when the
// resources cannot be read.
void describeResources(const Bytes& package, Inspection& inspection);

}  // namespace kpack::detail
