#pragma once
// Reader and writer tables of the whole settings tree. Sources only: pulls in
// the JSON library.

#include "pond_settings/types.hpp"

#include "records_koi.hpp"
#include "records_world.hpp"

POND_RECORD(pond_settings::types, Settings, POND_SETTINGS_FIELDS);
