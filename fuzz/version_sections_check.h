// Any bytes as a version table built into version sections, in both modes,
// with what must hold for the answers: the check of the version_sections
// harness and of its corpus replay. Building constructs installers and
// fetches nothing.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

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

template <class Item>
bool HasUrl(const entity::InstallerPtr& item, const std::string& url) {
  auto* typed = dynamic_cast<const Item*>(item.get());
  return typed != nullptr && typed->VersionDirUrl == url;
}

// Empty when the section is sound for a table under `baseUrl`.
inline std::string CheckSection(const entity::VersionSection& s, const std::string& baseUrl) {
  if (s.Name == "DEFAULT") return "the default section became a version";
  auto url = platform::JoinUrlPath(baseUrl, s.Name);
  if (!url) return "a version whose directory URL does not join: " + s.Name;
  if (!s.Preinst || s.Preinst->GetName() != "preinst" || !HasUrl<entity::Preinst>(s.Preinst, *url)) {
    return "preinst missing or wrong in " + s.Name;
  }
  if (!s.Postisnt || s.Postisnt->GetName() != "postinst" || !HasUrl<entity::Preinst>(s.Postisnt, *url)) {
    return "postinst missing or wrong in " + s.Name;
  }
  for (const auto& item : s.DebList) {
    if (!HasUrl<entity::Deb>(item, *url) || item->IsOptional()) return "bad deb item in " + s.Name;
  }
  for (const auto& item : s.ExecList) {
    if (!HasUrl<entity::Exec>(item, *url) || item->IsOptional()) return "bad exec item in " + s.Name;
  }
  for (const auto& item : s.AptList) {
    if (!HasUrl<entity::Apt>(item, *url)) return "bad apt item in " + s.Name;
  }
  for (const auto& item : s.SnapList) {
    if (!HasUrl<entity::Snap>(item, *url)) return "bad snap item in " + s.Name;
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
