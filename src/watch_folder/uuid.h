#pragma once

#include <string>

namespace lumaro {

// A random version-4 UUID: 36 lower-case hexadecimal characters with hyphens (8-4-4-4-12).
std::string new_uuid_v4();

}  // namespace lumaro
