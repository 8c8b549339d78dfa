#pragma once

#include <string>
#include <string_view>

namespace lumaro {

// Answer of a command whose module is not part of this build yet.
inline std::string not_available(std::string_view command) {
    return "commande « " + std::string(command) + " » pas encore disponible";
}

}  // namespace lumaro
