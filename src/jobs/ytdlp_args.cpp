#include "jobs/ytdlp_args.h"

#include "lib/not_available.h"

namespace lumaro {

std::expected<std::string, std::string> normalize_url(std::string_view) {
    return std::unexpected(not_available("normalize_url"));
}

}  // namespace lumaro
