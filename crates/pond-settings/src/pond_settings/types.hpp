#pragma once
// The settings tree of one pond scene and its strict readers.
//
// Every record requires every one of its keys and refuses unknown ones; it
// may be written as a JSON object by key or as a JSON array in declaration
// order; the first error ends the read and is returned as one message with
// no key path. Records are plain values: == compares every field (IEEE:
// 0 == -0, a NaN equals nothing) and a copy is a full deep copy.

#include "pond_settings/types_common.hpp"
#include "pond_settings/types_world.hpp"
