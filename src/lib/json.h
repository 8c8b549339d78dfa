#pragma once

#include <nlohmann/json.hpp>

namespace lumaro {

// Ordered, because results and events keep their members in a fixed order.
using Json = nlohmann::ordered_json;

}  // namespace lumaro
