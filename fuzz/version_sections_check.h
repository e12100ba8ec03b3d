// Any bytes as a version table built into version sections, in both modes,
// with what must hold for the answers: the check of the version_sections
// harness and of its corpus replay. Building constructs installers and
// fetches nothing.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "entity/installer_kind.h"
#include "entity/installers.h"
#include "platform/http/url_join.h"
#include "storage/version_sections.h"

namespace kelvo::fuzz {

namespace sections_detail {

// Counts requests and answers none: building must never send one.
class NoNetworkClient final : public platform::HttpClient {
 public:
  platform::Result<std::unique_ptr<platform::HttpResponse>> Get(const std::string&) override {
    ++Requests;
    return platform::Fail(platform::Error::New("no network while building version sections"));
  }
  platform::Result<std::unique_ptr<platform::HttpResponse>> GetFrom(const std::string& url, std::int64_t) override {
    return Get(url);
  }
  int Requests = 0;
};

// A record of the role's kind under `url`; optional only where its key's
// names carry a flag.
inline bool IsItemOf(const entity::InstallerPtr& item, const entity::InstallerKind& kind, const std::string& url) {
  if (!item) return false;
  const entity::InstallerKind* row = entity::KindOfItem(*item);
  if (row == nullptr || row->Kind != kind.Kind) return false;
  if (item->IsOptional() && kind.FormatError == nullptr) return false;
  return static_cast<const entity::ItemRecord&>(*item).VersionDirUrl == url;
}

// Empty when the section is sound for a table under `baseUrl`: each role of
// each kind holds records of that kind.
inline std::string CheckSection(const entity::VersionSection& s, const std::string& baseUrl) {
  if (s.Name == "DEFAULT") return "the default section became a version";
  auto url = platform::JoinUrlPath(baseUrl, s.Name);
  if (!url) return "a version whose directory URL does not join: " + s.Name;
  for (const entity::InstallerKind& kind : entity::InstallerKinds()) {
    for (const entity::ItemRole& role : kind.Roles) {
      if (role.Script != nullptr) {
        const entity::InstallerPtr& script = s.*role.Script;
        if (!IsItemOf(script, kind, *url) || script->GetName() != role.ScriptName) {
          return std::string(role.ScriptName) + " missing or wrong in " + s.Name;
        }
        continue;
      }
      for (const auto& item : s.*role.List) {
        if (!IsItemOf(item, kind, *url)) return std::string("bad ") + kind.Label + " item in " + s.Name;
      }
    }
  }
  return {};
}

}  // namespace sections_detail

// Empty when both builds returned and their answers are sound; otherwise what broke.
inline std::string CheckVersionSections(std::string_view tableBytes) {
  config::Config cfg;
  cfg.KelvoOsUpdateUrl = "https://updates.example/os/";
  sections_detail::NoNetworkClient client;
  const platform::Logger logger;  // writes nowhere

  cfg.DevMode = false;
  auto plain = storage::BuildVersionSections(tableBytes, cfg, logger, client);
  cfg.DevMode = true;
  auto dev = storage::BuildVersionSections(tableBytes, cfg, logger, client);

  if (client.Requests != 0) return "a request was sent while building";
  if (!plain && dev) return "developer mode accepted a table that the board refuses";
  for (const auto* built : {&plain, &dev}) {
    if (!*built) continue;
    for (const auto& section : **built) {
      if (std::string broken = sections_detail::CheckSection(section, cfg.KelvoOsUpdateUrl); !broken.empty()) {
        return broken;
      }
    }
  }
  if (plain && dev) {
    // Outside developer mode only test versions drop out; the rest keep their order.
    size_t next = 0;
    for (const auto& section : *plain) {
      while (next < dev->size() && (*dev)[next].Name != section.Name) ++next;
      if (next == dev->size()) return "a version outside developer mode is missing in developer mode";
      ++next;
    }
  }
  return {};
}

}  // namespace kelvo::fuzz
