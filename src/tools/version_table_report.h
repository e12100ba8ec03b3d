// What boards make of a version table, as plain text for the maker who
// publishes it: read by the very code the boards run, with no network.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "entity/version_section.h"
#include "platform/error.h"
#include "platform/http/http_client.h"

namespace kelvo::tools {

// The versions a board would offer, in table order, each with its items in
// the order they are installed (entity::InstallationOrder) and notes on names that would fail later on the board. Fails
// with exactly the error a board built with `baseUrl` would get from the same
// bytes (a joining error names the base). Nothing is fetched.
platform::Result<std::string> DescribeVersionTable(std::string_view tableBytes, bool devMode,
                                                   const std::string& baseUrl);

// The maker's tools only read tables; any download attempt would be a bug.
class NoNetworkClient final : public platform::HttpClient {
 public:
  explicit NoNetworkClient(std::string where) : where_(std::move(where)) {}
  platform::Result<std::unique_ptr<platform::HttpResponse>> Get(const std::string&) override;
  platform::Result<std::unique_ptr<platform::HttpResponse>> GetFrom(const std::string& url, std::int64_t) override {
    return Get(url);
  }

 private:
  std::string where_;
};

// A name plain when it cannot be misread; otherwise quoted, so an empty name
// or trailing spaces are visible.
std::string Shown(const std::string& name);

// The name the maker's tools give an item's kind: "deb", "exec", "snap",
// "apt", or a script's own name ("preinst", "postinst").
const char* ItemLabel(const entity::SectionItem& item);

// The text of the box a board shows when it refuses the table with `err`.
std::string VersionListFailureBoxText(const platform::Error& err);

}  // namespace kelvo::tools
