#pragma once

#include <expected>
#include <string>
#include <vector>

namespace lumaro {

struct App;

std::expected<std::vector<std::string>, std::string> list_media_files(const std::string& dir,
                                                                      const std::string& mode);
std::expected<std::string, std::string> rename_file(const std::string& path,
                                                    const std::string& new_base);
// Gives the file at `path` the cleaned `new_base` as its name, keeping its extension; answers
// the new full path. Shared by rename_file and the AI naming.
std::expected<std::string, std::string> rename_to_base(const std::string& path,
                                                       const std::string& new_base);
std::expected<void, std::string> open_file(const std::string& path);
std::expected<void, std::string> show_in_folder(const std::string& path);
std::expected<std::vector<std::string>, std::string> read_text_list(const std::string& path);

struct AiRenameRequest {
    std::string path;
    std::string title;
    std::string upload_date;
    std::string format;
    std::string url;
};
std::expected<std::string, std::string> ai_rename(App& app, const AiRenameRequest& request);

}  // namespace lumaro
