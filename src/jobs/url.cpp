#include "jobs/url.h"

namespace lumaro::url {

std::string Url::href() const { return {}; }
std::string Url::origin() const { return "null"; }
std::string Url::protocol() const { return scheme + ":"; }
std::string Url::host_text() const { return {}; }
std::string Url::hostname() const { return host.value_or(""); }
std::string Url::port_text() const { return port ? std::to_string(*port) : ""; }
std::string Url::pathname() const { return {}; }
std::string Url::search() const { return query && !query->empty() ? "?" + *query : ""; }
std::string Url::hash() const { return fragment && !fragment->empty() ? "#" + *fragment : ""; }

std::optional<Url> parse(std::string_view, const Url*) { return std::nullopt; }

QueryPairs parse_form_urlencoded(std::string_view) { return {}; }

std::string serialize_form_urlencoded(const QueryPairs&) { return {}; }

std::optional<std::string> domain_to_ascii(std::string_view, bool) { return std::nullopt; }

}  // namespace lumaro::url
