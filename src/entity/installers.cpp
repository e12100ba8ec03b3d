#include "entity/installers.h"

#include <array>
#include <cstddef>
#include <iterator>
#include <memory>
#include <utility>

namespace kelvo::entity {
namespace {

using Start = InstallStep::StartKind;

// The message of every request failure but the deb package's.
constexpr const char* kGetRequestFailure = "во время GET-запроса по адресу {url} произошла ошибка: {cause}";

// Debs and executables are named in the version table, so a missing one is an
// error and its file is opened before asking; the scripts are optional, so
// only a server in trouble fails them. The rows are in the order of
// InstallerKindId, each naming its kind; a role's Place is its place in the
// installation order.
constexpr InstallerKind kKinds[] = {
    {
        .Kind = InstallerKindId::kDeb,
        .TableKey = "Debs",
        .Label = "deb",
        .Roles = {{.Place = 2, .List = &VersionSection::DebList}},
        .NameField = "deb_name",
        .LogsOptional = false,
        .Variant = DownloadVariant::kCreateFirst,
        .UrlFailure = "во время формирование ссылки для скачивания deb-пакета {name} произошла ошибка: {cause}",
        .RequestFailure = "во время запроса по адресу {url} для получения deb-пакета {name} произошла ошибка: {cause}",
        .Description = "Скачивание {name}",
        .Install = {{.Start = Start::kToolOnFile,
                     .Tool = "dpkg",
                     .Args = {"--install"},
                     .Use = PackageUse::kDpkg,
                     .Failure = "во время установки deb-пакета {name} произошла ошибка: {cause}"}},
    },
    {
        .Kind = InstallerKindId::kExec,
        .TableKey = "Exec",
        .Label = "exec",
        .Roles = {{.Place = 1, .List = &VersionSection::ExecList}},
        .NameField = "exec_name",
        .LogsOptional = false,
        .Variant = DownloadVariant::kCreateFirst,
        .UrlFailure = "во время формирования url для запроса исполняемого файла {name} произошла ошибка: {cause}",
        .RequestFailure = kGetRequestFailure,
        .Description = "Скачивание {name}",
        .Install = {{.Start = Start::kItemFile,
                     .Failure = "во время выполнения исполняемого файла {name} произошла ошибка: {cause}"}},
    },
    {
        .Kind = InstallerKindId::kApt,
        .TableKey = "Apt",
        .FormatError = &IncorrectAptNameFormat,
        .Label = "apt",
        .Roles = {{.Place = 4, .List = &VersionSection::AptList}},
        .NameField = "apt_name",
        .LogsOptional = true,
        .Variant = DownloadVariant::kStatusChecking,
        .UrlFailure = "во время формирования url для запроса preinst-скрипта для apt-приложения {name} произошла "
                      "ошибка: {cause}",
        .RequestFailure = kGetRequestFailure,
        .Description = "Скачивание preinst-скрипта для {name}",
        .Install = {{.Start = Start::kItemFileIfPresent,
                     .Failure = "во время выполнения скрипта перед установкой apt-приложения {name} произошла "
                                "ошибка: {cause}"},
                    {.Start = Start::kToolOnName,
                     .Tool = "apt",
                     .Args = {"-y", "install"},
                     .Use = PackageUse::kApt,
                     .Failure = "во время установки apt-приложения {name} произошла ошибка: {cause}"}},
    },
    {
        .Kind = InstallerKindId::kSnap,
        .TableKey = "Snap",
        .FormatError = &IncorrectSnapNameFormat,
        .Label = "snap",
        .Roles = {{.Place = 3, .List = &VersionSection::SnapList}},
        .NameField = "snap_name",
        .LogsOptional = true,
        .Variant = DownloadVariant::kStatusChecking,
        .UrlFailure =
            "во время формирования url для запроса preinst-скрипта для snap-пакета {name} произошла ошибка: {cause}",
        .RequestFailure = kGetRequestFailure,
        .Description = "Скачивание {name}",
        .Install = {{.Start = Start::kItemFileIfPresent,
                     .Failure = "во время выполнения скрипта перед установкой snap-пакета {name} произошла "
                                "ошибка: {cause}"},
                    {.Start = Start::kToolOnName,
                     .Tool = "snap",
                     .Args = {"install"},
                     .Failure = "во время установки snap-пакета {name} произошла ошибка: {cause}"}},
    },
    {
        // The version's own two scripts: no key, no label, two roles.
        .Kind = InstallerKindId::kPreinst,
        .Roles = {{.Place = 0, .Script = &VersionSection::Preinst, .ScriptName = "preinst"},
                  {.Place = 5, .Script = &VersionSection::Postisnt, .ScriptName = "postinst"}},
        .NameField = "preinst_name",
        .LogsOptional = false,
        .Variant = DownloadVariant::kStatusChecking,
        // Names the postinst script for both scripts: the maker's texts read so.
        .UrlFailure = "во время формирования url для запроса postinst-скрипта произошла ошибка: {cause}",
        .RequestFailure = kGetRequestFailure,
        .Description = "Скачивание {name}",
        .Install = {{.Start = Start::kItemFileIfPresent,
                     .Failure = "во время выполнения preinst-скрипта {name} произошла ошибка: {cause}"}},
    },
};

constexpr bool OneRowPerKindInOrder() {
  if (std::size(kKinds) != kInstallerKindCount) return false;
  for (std::size_t i = 0; i < std::size(kKinds); ++i) {
    if (kKinds[i].Kind != static_cast<InstallerKindId>(i)) return false;
  }
  return true;
}
static_assert(OneRowPerKindInOrder(), "one row per installer kind, in the order of InstallerKindId");

// A key's items need a list to go to, a list is filled only from a key, and a
// kind no role places is never built: each gap would lose items without a
// word. A role is a list or one named script. (That only a key's names
// carry flags is a test's: a sanitizer build does not take the address of a
// format error as a constant.)
constexpr bool RolesFitTheKeys() {
  for (const InstallerKind& kind : kKinds) {
    std::size_t lists = 0;
    for (const ItemRole& role : kind.Roles) {
      if ((role.List == nullptr) == (role.Script == nullptr)) return false;
      if ((role.Script == nullptr) != (role.ScriptName == nullptr)) return false;
      lists += role.List != nullptr;
    }
    if (kind.Roles.Empty() || lists != (kind.TableKey != nullptr ? 1 : 0)) return false;
    if ((kind.Label == nullptr) != (kind.TableKey == nullptr)) return false;
  }
  return true;
}
static_assert(RolesFitTheKeys(), "a kind with a key has one list role, a kind without one only scripts");

constexpr std::size_t CountRoles() {
  std::size_t count = 0;
  for (const InstallerKind& kind : kKinds) count += kind.Roles.Size();
  return count;
}
constexpr std::size_t kRoleCount = CountRoles();

// The places are 0 to kRoleCount - 1, each taken once: an order with no gap
// and no tie.
constexpr bool PlacesAreAnOrder() {
  std::array<bool, kRoleCount> taken{};
  for (const InstallerKind& kind : kKinds) {
    for (const ItemRole& role : kind.Roles) {
      if (role.Place >= kRoleCount || taken[role.Place]) return false;
      taken[role.Place] = true;
    }
  }
  return true;
}
static_assert(PlacesAreAnOrder(), "the roles' places are 0 to one less than their number, each once");

constexpr std::array<PlacedRole, kRoleCount> kInstallationOrder = [] {
  std::array<PlacedRole, kRoleCount> order{};
  for (const InstallerKind& kind : kKinds) {
    for (const ItemRole& role : kind.Roles) order[role.Place] = {&kind, &role};
  }
  return order;
}();

}  // namespace

std::span<const InstallerKind> InstallerKinds() { return kKinds; }

const InstallerKind& KindOf(InstallerKindId id) { return kKinds[std::to_underlying(id)]; }

std::span<const PlacedRole> RolesInInstallationOrder() { return kInstallationOrder; }

bool FileRequired(InstallerKindId id) { return KindOf(id).Variant == DownloadVariant::kCreateFirst; }

InstallerPtr NewInstaller(InstallerKindId id, platform::Logger logger, std::string name, std::string versionDirUrl,
                          bool optional, platform::HttpClient& client) {
  return std::make_shared<const ItemRecord>(KindOf(id), std::move(logger), std::move(name), std::move(versionDirUrl),
                                            optional, client);
}

const InstallerKind* KindOfItem(const Installer& item) {
  const auto* record = dynamic_cast<const ItemRecord*>(&item);
  return record != nullptr ? &record->Kind() : nullptr;
}

InstallerPtr NewDeb(platform::Logger logger, std::string name, std::string versionDirUrl,
                    platform::HttpClient& client) {
  return NewInstaller(InstallerKindId::kDeb, std::move(logger), std::move(name), std::move(versionDirUrl), false,
                      client);
}

InstallerPtr NewExec(platform::Logger logger, std::string name, std::string versionDirUrl,
                     platform::HttpClient& client) {
  return NewInstaller(InstallerKindId::kExec, std::move(logger), std::move(name), std::move(versionDirUrl), false,
                      client);
}

InstallerPtr NewPreinst(platform::Logger logger, std::string name, std::string versionDirUrl,
                        platform::HttpClient& client) {
  return NewInstaller(InstallerKindId::kPreinst, std::move(logger), std::move(name), std::move(versionDirUrl), false,
                      client);
}

InstallerPtr NewApt(platform::Logger logger, std::string name, std::string versionDirUrl, bool optional,
                    platform::HttpClient& client) {
  return NewInstaller(InstallerKindId::kApt, std::move(logger), std::move(name), std::move(versionDirUrl), optional,
                      client);
}

InstallerPtr NewSnap(platform::Logger logger, std::string name, std::string versionDirUrl, bool optional,
                     platform::HttpClient& client) {
  return NewInstaller(InstallerKindId::kSnap, std::move(logger), std::move(name), std::move(versionDirUrl), optional,
                      client);
}

}  // namespace kelvo::entity
