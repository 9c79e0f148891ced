#pragma once
// Reader tables of the shared records. Sources only: pulls in the JSON library.

#include "pond_settings/reader.hpp"
#include "pond_settings/types_common.hpp"

POND_RECORD(pond_settings::types, Offset, POND_OFFSET_FIELDS);
POND_RECORD(pond_settings::types, SurfaceShadow, POND_SURFACE_SHADOW_FIELDS);
POND_RECORD(pond_settings::types, Grade, POND_GRADE_FIELDS);
