/*
 * Fetches the version table and a version's checksum list over HTTP and, when a release keyring is
 * configured, accepts them only after checking them. GetVersionList verifies the table's
 * signature, then its age against remembered signature times, then its expiry, and records new
 * times only once the sections have been built. GetVersionSums continues the chain: the section's
 * own sum must match the checksum list before that list is parsed. Without a keyring both skip
 * these checks. The remembered times are shared through remembered_, which loading fills and
 * saving compares against.
 */
#include "storage/remote_storage.h"

#include <algorithm>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "config/release_files.h"
#include "platform/http/url_join.h"
#include "platform/text/go_quote.h"
#include "platform/trust/sha256.h"
#include "platform/trust/signature_packets.h"
#include "platform/utc_time.h"
#include "storage/release_signature.h"
#include "storage/version_sections.h"
#include "version_table/table_values.h"

namespace kelvo::storage {
namespace {

using platform::Error;
using platform::Fail;
using platform::FormatUtcTime;
using platform::Result;
using platform::Status;
using std::chrono::sys_seconds;

// The answer to a GET: its status and, for 200 alone, its whole body.
struct Fetched {
  int Status = 0;
  std::string Body;
};

// A body beyond `limit` is refused with `tooLarge`: a declared length at
// once, an undeclared one as it arrives.
Result<Fetched> FetchWhole(platform::HttpClient& client, const platform::HttpRequest& request, std::int64_t limit,
                           const Error& tooLarge) {
  auto response = client.Do(request);
  if (!response) return Fail(response.error());
  Fetched fetched;
  fetched.Status = (*response)->StatusCode();
  // Another status is no error here: it goes back with an empty body, and the caller words the
  // refusal.
  if (fetched.Status != 200) return fetched;
  const std::int64_t declared = (*response)->ContentLength();
  if (declared > limit) return Fail(tooLarge);

  std::string& body = fetched.Body;
  // The declared length has already been held to `limit`, so a server cannot cause a larger
  // reservation. Zero or a negative length reserves nothing, and the loop finds the end by itself.
  if (declared > 0) body.reserve(static_cast<std::size_t>(declared));
  char piece[64 * 1024];
  while (true) {
    auto n = (*response)->Read(piece, sizeof piece);
    if (!n) return Fail(n.error());
    if (*n == 0) break;
    // Tested before appending, so the body never grows past `limit` even if the declared length
    // was too small. A body of exactly `limit` bytes is accepted.
    if (body.size() + *n > static_cast<std::size_t>(limit)) return Fail(tooLarge);
    body.append(piece, *n);
  }
  return fetched;
}

Error TableRefused(const std::string& tableUrl, const std::string& cause) {
  return Error::New(fmt::format("список версий {} не принят: {}", tableUrl, cause));
}

// A file of a signed release: only its whole body, fetched with 200, counts.
Result<std::string> FetchReleaseFile(platform::HttpClient& client, const std::string& url, std::int64_t limit,
                                     const std::string& limitText) {
  auto request = platform::NewGetRequest(url);
  if (!request) return Fail(request.error());
  auto fetched = FetchWhole(client, *request, limit, Error::New(fmt::format("файл {} больше {}", url, limitText)));
  if (!fetched) return Fail(fetched.error());
  if (fetched->Status != 200) {
    return Fail(Error::New(fmt::format("файл {} недоступен: статус-код {} отличный от 200", url, fetched->Status)));
  }
  return std::move(fetched->Body);
}

}  // namespace

// An empty `now` falls back to the system clock, so a caller with no clock of its own can pass
// Clock{}. The client is kept as a pointer and must outlive this object.
RemoteStorage::RemoteStorage(config::Config cfg, platform::Logger logger, platform::HttpClient& client, Clock now,
                             SignatureTimes times)
    : cfg_(std::move(cfg)),
      logger_(std::move(logger)),
      client_(&client),
      now_(now ? std::move(now) : Clock([] { return std::chrono::system_clock::now(); })),
      times_(times) {}

std::unique_ptr<RemoteStorage> NewRemoteStorage(config::Config cfg, platform::Logger logger,
                                                platform::HttpClient& httpClient, SignatureTimes times) {
  return std::make_unique<RemoteStorage>(std::move(cfg), std::move(logger), httpClient, RemoteStorage::Clock{}, times);
}

Result<platform::HttpRequest> RemoteStorage::createRequest() const {
  auto url = platform::JoinUrlPath(cfg_.KelvoOsUpdateUrl, cfg_.VersionListFile);
  if (!url) return Fail(url.error());
  return platform::NewGetRequest(*url);
}

// The body is fetched once and the same bytes are verified, read and built into sections, so what
// is used is what was signed. The steps run from signature to content to time, and any failure
// ends the call before the record of signature times is touched.
Result<std::vector<entity::VersionSection>> RemoteStorage::GetVersionList() {
  auto request = createRequest();
  if (!request) return Fail(request.error());
  auto fetched = FetchWhole(*client_, *request, kMaxVersionListSize, VersionListFileTooLarge);
  if (!fetched) return Fail(fetched.error());
  if (fetched->Status != 200) return Fail(VersionListFileStatusCodeNotOk);
  // With no keyring there is no signature to judge, so neither expiry nor replay is checked and no
  // record is read or written.
  if (cfg_.ReleaseKeyring.empty()) return BuildVersionSections(fetched->Body, cfg_, logger_, *client_);

  auto check = verifyTable(request->Url, fetched->Body);
  if (!check) return Fail(check.error());
  auto table = version_table::VersionTable::Read(fetched->Body);
  if (!table) return Fail(table.error());
  // Counted before developer mode leaves test versions out: a signed file
  // with no version at all (a list of sums, say) is no table.
  const auto names = table->SectionNames();
  // SectionNames can include "DEFAULT", which holds common values and is no version, so a table
  // with that section alone counts as empty.
  if (std::none_of(names.begin(), names.end(), [](const std::string& name) { return name != "DEFAULT"; })) {
    return Fail(TableRefused(request->Url, "в нём нет ни одного раздела версии"));
  }
  auto times = checkTableTime(request->Url, *check, *table);
  if (!times) return Fail(times.error());
  auto sections = BuildVersionSections(*table, cfg_, logger_, *client_);
  if (!sections) return Fail(sections.error());
  // Comes last on purpose: a table whose sections cannot be built must not raise the remembered
  // times, or an older table that works would then be refused as a replay.
  rememberTableTime(*times);
  return sections;
}

// Every failure, from fetching the signature to judging it, is wrapped in one message that names
// the table. Counted and skipped signatures are both logged, so a key missing from the keyring can
// be seen even when another signature suffices.
Result<platform::SignatureCheck> RemoteStorage::verifyTable(const std::string& tableUrl, const std::string& table) {
  auto refused = [&](const Error& cause) {
    return Fail(Error::New(fmt::format("подпись списка версий {} не прошла проверку: {}", tableUrl, cause.Text())));
  };
  const std::string signatureUrl = tableUrl + std::string(config::kRelease.SignatureSuffix);
  auto signature = FetchReleaseFile(*client_, signatureUrl, platform::kMaxSignatureFile,
                                    fmt::format("{} КиБ", platform::kMaxSignatureFile / 1024));
  if (!signature) return refused(signature.error());
  // TableSignedFile is the name the signature's notation must carry, so a good signature made for
  // some other release file does not pass as the table's.
  auto check = VerifySignedBytes(cfg_.ReleaseKeyring, table, tableUrl, *signature, signatureUrl,
                                 config::kRelease.TableSignedFile);
  if (!check) return refused(check.error());
  for (const auto& good : check->Good) {
    logger_.Info().Str("signed_file", tableUrl).Str("fingerprint", good.Fingerprint).Msg("Подпись проверена");
  }
  for (const auto& skipped : check->Skipped) {
    logger_.Info()
        .Str("signed_file", tableUrl)
        .Str("key", skipped.Key)
        .Str("reason", skipped.Reason)
        .Msg("Подпись не учтена");
  }
  return check;
}

// The replay check needs no clock and comes first; the expiry check depends on whether the clock
// can be believed. The result is the record to be saved later, and nothing is written here.
Result<TableSignatureTimes> RemoteStorage::checkTableTime(const std::string& tableUrl,
                                                          const platform::SignatureCheck& check,
                                                          const version_table::VersionTable& table) {
  const TableSignatureTimes known = loadRememberedTimes();
  KELVO_TRY(refuseReplay(tableUrl, check, known));
  const sys_seconds now = std::chrono::floor<std::chrono::seconds>(now_());
  // The build time and every remembered signature lie in the past of a correct clock. With a build
  // in March and a signature remembered from May, a clock showing April is behind and is not
  // trusted, while one equal to the newest time is.
  sys_seconds newestKnown = cfg_.BuildTime;
  for (const auto& [key, time] : known) newestKnown = std::max(newestKnown, time);
  // A board without a battery-backed clock starts in 1970 until time sync.
  const bool clockTrusted = now >= newestKnown;
  KELVO_TRY(checkValidUntil(tableUrl, table, now, clockTrusted));
  // Nothing to work out, nor to log about, for a record that is not written.
  if (times_ == SignatureTimes::kReadOnly) return known;
  return timesToRemember(check, known, now, clockTrusted);
}

TableSignatureTimes RemoteStorage::loadRememberedTimes() {
  auto loaded = LoadTableSignatures(cfg_.TableSignaturesPath);
  if (!loaded) {
    // A damaged record must not stop updates for good; it is written anew.
    logger_.Info()
        .Str("file", cfg_.TableSignaturesPath)
        .Str("error", loaded.error().Text())
        .Msg("Запомненные подписи списка версий не прочитаны");
    // Empty, as opposed to an empty map, means that no readable record exists. rememberTableTime
    // then has nothing to compare with and writes the file whatever the times are.
    remembered_.reset();
  } else {
    remembered_ = *loaded;
  }
  return remembered_.value_or(TableSignatureTimes{});
}

Status RemoteStorage::refuseReplay(const std::string& tableUrl, const platform::SignatureCheck& check,
                                   const TableSignatureTimes& known) const {
  // Every counted signature must be as new as what its key signed before:
  // a second key whose time the board does not know yet must not carry an
  // old signature of the first past its record.
  for (const auto& good : check.Good) {
    // Times are held per primary key, so signatures by different subkeys of one key share an
    // entry. An equal time passes, because the same table is fetched again on later runs.
    auto seen = known.find(good.PrimaryFingerprint);
    if (seen != known.end() && good.Created < seen->second) {
      return Fail(TableRefused(
          tableUrl, fmt::format("он подписан ключом {} в {}, а это устройство уже приняло список, подписанный этим "
                                "ключом в {}: сервер отдаёт устаревший список",
                                good.PrimaryFingerprint, FormatUtcTime(good.Created), FormatUtcTime(seen->second))));
    }
  }
  // And the table as a whole must be as new as any the board accepted, by
  // whichever key, even one since dropped from the keyring.
  auto newest = std::max_element(check.Good.begin(), check.Good.end(),
                                 [](const auto& a, const auto& b) { return a.Created < b.Created; });
  auto newestKnown =
      std::max_element(known.begin(), known.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
  // Example: the board knows key A at 10 and key B at 20. A table signed by A alone at 15 passes
  // the loop, as 15 is not before 10, but is refused here because 15 is before 20. With nothing
  // remembered there is nothing to compare.
  if (newest != check.Good.end() && newestKnown != known.end() && newest->Created < newestKnown->second) {
    return Fail(TableRefused(
        tableUrl, fmt::format("его самая новая подпись сделана в {}, а это устройство уже приняло список, "
                              "подписанный ключом {} в {}: сервер отдаёт устаревший список",
                              FormatUtcTime(newest->Created), newestKnown->first, FormatUtcTime(newestKnown->second))));
  }
  return {};
}

Status RemoteStorage::checkValidUntil(const std::string& tableUrl, const version_table::VersionTable& table,
                                      sys_seconds now, bool clockTrusted) const {
  auto validUntil = table.GetString("DEFAULT", config::kRelease.ValidUntilKey);
  if (!validUntil) return Fail(validUntil.error());
  if (validUntil->empty()) {
    // Without an end, a table once signed could be served instead of every
    // later one for ever.
    return Fail(TableRefused(tableUrl, fmt::format("в нём нет ключа {}: подписанный список должен называть срок "
                                                   "своего действия",
                                                   config::kRelease.ValidUntilKey)));
  }
  // Parsed before the clock is considered, so a malformed date is refused even on a board whose
  // clock lags.
  auto expiry = platform::ParseUtcTime(*validUntil);
  if (!expiry) {
    return Fail(
        TableRefused(tableUrl, fmt::format("значение {}: {}", config::kRelease.ValidUntilKey, expiry.error().Text())));
  }
  // A lagging clock cannot prove that a table is still valid, and refusing would leave the board
  // without updates until its time is set; the skipped check is logged instead. With a trusted
  // clock, the second named as the expiry still counts as valid.
  if (!clockTrusted) {
    logger_.Info()
        .Str("signed_file", tableUrl)
        .Str("clock", FormatUtcTime(now))
        .Str("valid_until", FormatUtcTime(*expiry))
        .Msg("Срок действия списка версий не проверен: часы устройства отстают");
  } else if (now > *expiry) {
    return Fail(TableRefused(tableUrl,
                             fmt::format("срок его действия истёк {} ({}), а часы устройства показывают {}",
                                         FormatUtcTime(*expiry), config::kRelease.ValidUntilKey, FormatUtcTime(now))));
  }
  return {};
}

// Starts from what is known and only raises times, so keys that did not sign this table keep their
// entries.
TableSignatureTimes RemoteStorage::timesToRemember(const platform::SignatureCheck& check,
                                                   const TableSignatureTimes& known, sys_seconds now,
                                                   bool clockTrusted) const {
  TableSignatureTimes times = known;
  for (const auto& good : check.Good) {
    auto previous = known.find(good.PrimaryFingerprint);
    sys_seconds remember = good.Created;
    // A time ahead of a trusted clock by more than the allowed skew is left out, since remembering
    // it would make later correct tables look old. The table itself is still accepted, and the key
    // keeps any earlier time.
    if (clockTrusted && good.Created > now + kSignatureClockSkew) {
      logger_.Info()
          .Str("fingerprint", good.PrimaryFingerprint)
          .Str("signature_time", FormatUtcTime(good.Created))
          .Str("clock", FormatUtcTime(now))
          .Msg("Время подписи не запомнено: оно впереди часов устройства");
      continue;
    }
    if (!clockTrusted) {
      // Without a clock to judge by, a time may move only a little past what
      // is known already, so a signature from a clock far ahead cannot lock
      // out every correct table until that time comes.
      const sys_seconds base = previous == known.end() ? cfg_.BuildTime : std::max(previous->second, cfg_.BuildTime);
      if (remember > base + kSignatureClockSkew) {
        remember = base + kSignatureClockSkew;
        logger_.Info()
            .Str("fingerprint", good.PrimaryFingerprint)
            .Str("signature_time", FormatUtcTime(good.Created))
            .Str("remembered_time", FormatUtcTime(remember))
            .Msg("Время подписи запомнено не полностью: часы устройства отстают");
      }
    }
    // emplace leaves an existing entry alone, so the maximum is taken by hand. It also settles two
    // signatures under one primary key: the later time wins in either order, because the limit
    // above is worked out from `known` and not from `times`.
    auto [at, inserted] = times.emplace(good.PrimaryFingerprint, remember);
    if (!inserted) at->second = std::max(at->second, remember);
  }
  return times;
}

void RemoteStorage::rememberTableTime(const TableSignatureTimes& times) {
  if (times_ == SignatureTimes::kReadOnly) return;
  // Saves rewriting the file on each run that brings the same table.
  if (remembered_ && *remembered_ == times) return;
  // Not remembering weakens the next run's check, but must not stop this one.
  if (auto saved = SaveTableSignatures(cfg_.TableSignaturesPath, times); !saved) {
    logger_.Info()
        .Str("file", cfg_.TableSignaturesPath)
        .Str("error", saved.error().Text())
        .Msg("Подписи списка версий не запомнены");
    return;
  }
  // Set only after a successful save, so that after a failed one the next call does not take the
  // times for stored.
  remembered_ = times;
}

// A malformed Size fails in both modes, but a missing one only with a keyring. The sums are
// fetched in signed mode alone; otherwise the result carries at most the size.
Result<entity::VersionFiles> RemoteStorage::GetVersionSums(const entity::VersionSection& section) {
  entity::VersionFiles files;
  if (!section.Size.empty()) {
    auto size = version_table::ParseByteCount(section.Size);
    if (!size) {
      return Fail(Error::New(
          fmt::format("ключ {} раздела [{}]: {}", config::kRelease.SizeKey, section.Name, size.error().Text())));
    }
    files.Size = *size;
  }
  if (cfg_.ReleaseKeyring.empty()) return files;
  if (!files.Size) {
    return Fail(Error::New(fmt::format("в разделе [{}] списка версий нет ключа {} с суммой длин его файлов",
                                       section.Name, config::kRelease.SizeKey)));
  }

  // The list lies at <update URL>/<section name>/<SumsFile>, and each step is joined separately so
  // that either can report a bad URL.
  auto dirUrl = platform::JoinUrlPath(cfg_.KelvoOsUpdateUrl, section.Name);
  if (!dirUrl) return Fail(dirUrl.error());
  auto sumsUrl = platform::JoinUrlPath(*dirUrl, std::string(config::kRelease.SumsFile));
  if (!sumsUrl) return Fail(sumsUrl.error());
  auto refused = [&](const std::string& cause) {
    return Fail(Error::New(fmt::format("список контрольных сумм {} не прошёл проверку: {}", *sumsUrl, cause)));
  };
  // A missing or malformed sum is refused before anything is fetched, since no downloaded list
  // could be compared with it.
  if (section.Sums.empty()) {
    return refused(fmt::format("в разделе [{}] списка версий нет ключа {} с его суммой SHA-256", section.Name,
                               config::kRelease.SumsKey));
  }
  auto expected = platform::ParseSha256Hex(section.Sums);
  if (!expected) {
    return refused(fmt::format("ключ {} раздела [{}] должен состоять из 64 шестнадцатеричных цифр, а в нём {}",
                               config::kRelease.SumsKey, section.Name, platform::GoQuote(section.Sums)));
  }
  // Shares the version table's size limit; the shift turns bytes into MiB for the message.
  auto sums =
      FetchReleaseFile(*client_, *sumsUrl, kMaxVersionListSize, fmt::format("{} МиБ", kMaxVersionListSize >> 20));
  if (!sums) return refused(sums.error().Text());
  auto actual = platform::Sha256Hex(*sums);
  if (!actual) return refused(actual.error().Text());
  // The hash covers the bytes as received and is compared before parsing, so a list that does not
  // belong to this section never reaches the parser. Even a changed line ending makes it a
  // different list.
  if (*actual != *expected) {
    return refused(fmt::format("его SHA-256 {}, а ключ {} раздела [{}] называет {}: это список другого выпуска",
                               *actual, config::kRelease.SumsKey, section.Name, *expected));
  }
  auto parsed = platform::ParseSha256Sums(*sums);
  if (!parsed) return refused(parsed.error().Text());
  logger_.Info().Str("sums_file", *sumsUrl).Str("sha256", *actual).Msg("Список контрольных сумм проверен");
  // Filled only after every check has passed, so returned sums are ones the section vouches for.
  files.Sums = std::move(*parsed);
  return files;
}

}  // namespace kelvo::storage
