// The table of every operation of this build (see ops/engine/op_registry.h for how to add
// one). It lives above the operation areas so that the engine depends on none of them.
#pragma once

#include "ops/engine/op_registry.h"

namespace kev::ops {

const OpRegistry& operations();

}  // namespace kev::ops
