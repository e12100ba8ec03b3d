#include "entity/installers.h"

#include <array>
#include <memory>
#include <utility>

namespace kelvo::entity {
namespace {

using Start = InstallStep::StartKind;

// The message of every request failure but the deb package's.
constexpr const char* kGetRequestFailure = "во время GET-запроса по адресу {url} произошла ошибка: {cause}";

template <InstallerKindId Id>
InstallerPtr Make(platform::Logger logger, std::string name, std::string versionDirUrl, bool optional,
                  platform::HttpClient& client) {
  return std::make_shared<const KindRecord<Id>>(std::move(logger), std::move(name), std::move(versionDirUrl), optional,
                                                client);
}

// Make of each kind, in the order of InstallerKindId.
template <std::size_t... I>
constexpr auto MakersOf(std::index_sequence<I...>) {
  return std::array{&Make<static_cast<InstallerKindId>(I)>...};
}

}  // namespace

const InstallerKind& KindOf(InstallerKindId id) {
  // In the order of InstallerKindId; built on first use, so nothing run at
  // start-up meets it unbuilt. Debs and executables are named in the version
  // table, so a missing one is an error and its file is opened before asking;
  // the scripts are optional, so only a server in trouble fails them.
  static const InstallerKind kinds[] = {
      {
          // kDeb
          .NameField = "deb_name",
          .LogsOptional = false,
          .Variant = DownloadVariant::kCreateFirst,
          .UrlFailure = "во время формирование ссылки для скачивания deb-пакета {name} произошла ошибка: {cause}",
          .RequestFailure =
              "во время запроса по адресу {url} для получения deb-пакета {name} произошла ошибка: {cause}",
          .Description = "Скачивание {name}",
          .Install = {{.Start = Start::kToolOnFile,
                       .Tool = "dpkg",
                       .Args = {"--install"},
                       .Use = PackageUse::kDpkg,
                       .Failure = "во время установки deb-пакета {name} произошла ошибка: {cause}"}},
      },
      {
          // kExec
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
          // kApt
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
          // kSnap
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
          // kPreinst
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
  static_assert(sizeof kinds / sizeof kinds[0] == kInstallerKindCount, "one row per installer kind");
  return kinds[std::to_underlying(id)];
}

bool FileRequired(InstallerKindId id) { return KindOf(id).Variant == DownloadVariant::kCreateFirst; }

InstallerPtr NewInstaller(InstallerKindId id, platform::Logger logger, std::string name, std::string versionDirUrl,
                          bool optional, platform::HttpClient& client) {
  static constexpr auto makers = MakersOf(std::make_index_sequence<kInstallerKindCount>{});
  return makers[std::to_underlying(id)](std::move(logger), std::move(name), std::move(versionDirUrl), optional, client);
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
