#pragma once

#include <chrono>
#include <expected>
#include <string>

#include "files/files.h"
#include "lib/json.h"

namespace lumaro {

// The two chat messages sent to the naming service.
std::string ai_system_message();
std::string ai_user_message(const AiRenameRequest& request);

// The request body, members in the service's order.
Json ai_request_body(const AiRenameRequest& request);

// Extracts and cleans the proposed name from the service's answer body.
std::expected<std::string, std::string> ai_proposed_name(std::string_view body);

// ai_rename against a given endpoint with a given time limit for the whole request.
std::expected<std::string, std::string> ai_rename_via(const AiRenameRequest& request,
                                                      const std::string& endpoint,
                                                      std::chrono::milliseconds limit);

}  // namespace lumaro
