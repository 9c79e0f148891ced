/*
 * Reads a whole settings value into Settings through reader::read_as.
 */
#include "pond_settings/types.hpp"

#include "records.hpp"

namespace pond_settings::types {

Read<Settings> read_settings(const Json& value) { return reader::read_as<Settings>(value); }

} // namespace pond_settings::types
