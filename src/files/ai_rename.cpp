#include "files/files.h"
#include "lib/not_available.h"

namespace lumaro {

std::expected<std::string, std::string> ai_rename(App&, const AiRenameRequest&) {
    return std::unexpected(not_available("ai_rename"));
}

}  // namespace lumaro
