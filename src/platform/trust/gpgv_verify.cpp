/*
 * Turns a gpgv run into a verdict on a signature file. VerifyDetachedSignature calls RunGpgv,
 * which checks the paths, starts gpgv and collects what it writes to the status descriptor, then
 * hands that text to JudgeGpgvStatus. There ParseStatus cuts it into one Block per signature,
 * ReadLine fills the blocks, and the judge sorts them into good and skipped ones or picks the
 * error to report. Parsing works on text alone, so the judge can be used without starting a
 * process.
 */
#include "platform/trust/gpgv_verify.h"

#include <sys/stat.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <optional>

#include <fmt/format.h>

#include "platform/process/child_process.h"
#include "platform/process/spawn_setup.h"

namespace kelvo::platform {
namespace {

// gpgv writes its status lines to this descriptor of its own.
constexpr int kStatusFd = 3;

// What the status lines of one signature said (see doc/DETAILS of GnuPG).
struct Block {
  bool Good = false;                      // GOODSIG
  std::optional<GoodSignature> Valid;     // VALIDSIG
  bool Bad = false;                       // BADSIG
  std::optional<std::string> MissingKey;  // NO_PUBKEY, or ERRSIG with code 9
  std::optional<std::string> ErrsigCode;  // any other ERRSIG
  bool ExpiredKey = false;                // EXPKEYSIG
  bool ExpiredSig = false;                // EXPSIG
  bool RevokedKey = false;                // REVKEYSIG
  bool BadTime = false;                   // VALIDSIG with a time we cannot read
  std::string Key;                        // whichever key id a line named first
  std::vector<SignatureNotation> Notations;

  // One adverse line is enough, whatever else the block holds: an expired key still comes with a
  // VALIDSIG, which must not rescue it.
  bool Spoiled() const { return Bad || MissingKey || ErrsigCode || ExpiredKey || ExpiredSig || RevokedKey || BadTime; }
  bool Passes() const { return Good && Valid && !Spoiled(); }
};

// Splits at spaces, and a run of several gives no empty fields. The views point into `line`, so
// they live no longer than the status text.
std::vector<std::string_view> Fields(std::string_view line) {
  std::vector<std::string_view> fields;
  size_t start = 0;
  while (start < line.size()) {
    size_t end = line.find(' ', start);
    if (end == std::string_view::npos) end = line.size();
    if (end > start) fields.push_back(line.substr(start, end - start));
    start = end + 1;
  }
  return fields;
}

// The whole field must be a number: "20261216T000000" stops at the T and gives nothing. from_chars
// takes a leading minus, hence the test for negative values.
std::optional<std::chrono::sys_seconds> Seconds(std::string_view digits) {
  long long value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc() || end != digits.data() + digits.size() || value < 0) return std::nullopt;
  return std::chrono::sys_seconds(std::chrono::seconds(value));
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// gpgv writes a notation's value with %XX for spaces, '%' and bytes that are
// not printable; a '%' not followed by two hex digits stays as it is.
std::string Unescape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Both digits must lie inside the text: in "-table%2" the '%' has one character after it, so
    // it is copied as it stands.
    if (text[i] == '%' && i + 2 < text.size()) {
      const int hi = HexDigit(text[i + 1]);
      const int lo = HexDigit(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        // "%76" gives 7 * 16 + 6 = 118, the letter 'v'. Skipping two more characters keeps the
        // digits out of the output.
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

// Needs at least one field, which ParseStatus makes sure of. Keywords not named here, and known
// ones with too few fields, change none of the verdict flags.
void ReadLine(const std::vector<std::string_view>& f, Block& block) {
  const std::string_view keyword = f[0];
  if (block.Key.empty() && f.size() > 1 && keyword != "NEWSIG") block.Key = std::string(f[1]);
  if (keyword == "GOODSIG") {
    block.Good = true;
  } else if (keyword == "VALIDSIG" && f.size() > 3) {
    // VALIDSIG <fpr> <date> <timestamp> <expire> <version> <reserved>
    //          <pubkey algo> <hash algo> <sig class> <primary key fpr>
    auto created = Seconds(f[3]);
    // An unreadable time spoils the block even when an earlier VALIDSIG in it was read; of several
    // readable ones the first is kept.
    if (!created) {
      block.BadTime = true;
    } else if (!block.Valid) {
      // f[0] is the keyword, so the primary key's fingerprint is f[10]. A shorter line falls back
      // to the signing key's own.
      block.Valid = GoodSignature{.Fingerprint = std::string(f[1]),
                                  .PrimaryFingerprint = std::string(f.size() > 10 ? f[10] : f[1]),
                                  .Created = *created,
                                  .Notations = {}};
    }
  } else if (keyword == "BADSIG") {
    block.Bad = true;
  } else if (keyword == "NO_PUBKEY" && f.size() > 1) {
    block.MissingKey = std::string(f[1]);
  } else if (keyword == "ERRSIG" && f.size() > 6) {
    // ERRSIG <keyid> <pkalgo> <hashalgo> <sig_class> <time> <rc> [<fpr>]
    if (f[6] == "9") {
      // gpgv may name the same missing key in a NO_PUBKEY line as well; a key already noted is
      // kept.
      if (!block.MissingKey) block.MissingKey = std::string(f[1]);
    } else {
      block.ErrsigCode = std::string(f[6]);
    }
  } else if (keyword == "EXPKEYSIG") {
    block.ExpiredKey = true;
  } else if (keyword == "EXPSIG") {
    block.ExpiredSig = true;
  } else if (keyword == "REVKEYSIG") {
    block.RevokedKey = true;
  } else if (keyword == "NOTATION_NAME" && f.size() > 1) {
    // Opens a new notation with an empty value; the NOTATION_DATA lines that follow add to the
    // last one opened.
    block.Notations.push_back(SignatureNotation{.Name = std::string(f[1]), .Value = ""});
  } else if (keyword == "NOTATION_DATA" && f.size() > 1 && !block.Notations.empty()) {
    // A long value comes in several lines; escaped, it holds no space.
    block.Notations.back().Value += Unescape(f[1]);
  }
}

struct StatusLines {
  std::vector<Block> Blocks;
  bool NoData = false;  // NODATA: no OpenPGP packet at all
};

StatusLines ParseStatus(std::string_view text) {
  constexpr std::string_view kPrefix = "[GNUPG:] ";
  StatusLines status;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // A last line without a newline has no end position; the text is then emptied at once, so the
    // loop ends after reading it.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (!line.starts_with(kPrefix)) continue;
    const auto f = Fields(line.substr(kPrefix.size()));
    if (f.empty()) continue;
    if (f[0] == "NODATA") {
      // Opens no block, so that a file without any signature can be told from one whose signature
      // failed.
      status.NoData = true;
      continue;
    }
    // Without a leading NEWSIG the first status line opens the block itself, so the back() below
    // always has an element.
    if (f[0] == "NEWSIG" || status.Blocks.empty()) status.Blocks.emplace_back();
    ReadLine(f, status.Blocks.back());
  }
  return status;
}

// Why a block that did not pass is left out, for the log.
std::string SkipReason(const Block& b) {
  if (b.MissingKey) return "ключа нет в связке ключей";
  if (b.RevokedKey) return "ключ отозван";
  if (b.ExpiredKey) return "срок действия ключа истёк";
  if (b.ExpiredSig) return "срок действия подписи истёк";
  if (b.ErrsigCode) return fmt::format("ERRSIG с кодом {}", *b.ErrsigCode);
  if (b.BadTime) return "время подписи не читается";
  return "нет GOODSIG и VALIDSIG";
}

// c_str() would end at an embedded NUL, and a different path from the one in the messages would be
// opened.
bool AnyNul(const std::string& s) { return s.find('\0') != std::string::npos; }

std::string Absolute(const std::string& path) {
  std::error_code ec;
  auto absolute = std::filesystem::absolute(path, ec);
  // Falls back to the path as given when the working directory cannot be resolved.
  return ec ? path : absolute.string();
}

}  // namespace

Result<SignatureCheck> JudgeGpgvStatus(std::string_view statusText, const std::string& keyring,
                                       const std::string& signature, const std::string& data) {
  const StatusLines status = ParseStatus(statusText);
  SignatureCheck check;
  const Block* firstFailed = nullptr;
  for (const Block& block : status.Blocks) {
    // Ends the whole check, even when an earlier block has already passed.
    if (block.Bad) return Fail(Error::New(fmt::format("подпись {} не соответствует файлу {}", signature, data)));
    if (block.Passes()) {
      check.Good.push_back(*block.Valid);
      // The notations are collected on the block, not in Valid, because their lines may come
      // before VALIDSIG.
      check.Good.back().Notations = block.Notations;
      continue;
    }
    // `status` is const and outlives this pointer, so it stays valid until the error is built
    // below.
    if (firstFailed == nullptr) firstFailed = &block;
    check.Skipped.push_back(SkippedSignature{.Key = block.Key, .Reason = SkipReason(block)});
  }
  if (!check.Good.empty()) return check;

  if (firstFailed == nullptr) {
    if (status.NoData) return Fail(Error::New(fmt::format("файл подписи {} не является подписью OpenPGP", signature)));
    return Fail(
        Error::New(fmt::format("подпись {} не удалось проверить: gpgv не сообщил ни одной подписи", signature)));
  }
  // Tested in the same order as in SkipReason, so an error and a skipped entry name the same
  // cause.
  const Block& b = *firstFailed;
  if (b.MissingKey) {
    return Fail(Error::New(fmt::format("подпись {} сделана ключом {}, которого нет в связке ключей {}", signature,
                                       *b.MissingKey, keyring)));
  }
  if (b.RevokedKey) return Fail(Error::New(fmt::format("подпись {} сделана отозванным ключом", signature)));
  if (b.ExpiredKey) {
    return Fail(Error::New(fmt::format("подпись {} сделана ключом, срок действия которого истёк", signature)));
  }
  if (b.ExpiredSig) return Fail(Error::New(fmt::format("срок действия подписи {} истёк", signature)));
  return Fail(Error::New(fmt::format("подпись {} не удалось проверить: {}", signature, SkipReason(b))));
}

Result<SignatureCheck> VerifyDetachedSignature(const std::string& keyring, const std::string& signature,
                                               const std::string& data, std::chrono::milliseconds timeLimit) {
  auto status = RunGpgv(keyring, signature, data, timeLimit);
  if (!status) return Fail(status.error());
  return JudgeGpgvStatus(*status, keyring, signature, data);
}

Result<std::string> RunGpgv(const std::string& keyring, const std::string& signature, const std::string& data,
                            std::chrono::milliseconds timeLimit) {
  const auto unverified = [&](const std::string& detail) {
    return Fail(Error::New(fmt::format("подпись {} не удалось проверить: {}", signature, detail)));
  };
  if (AnyNul(keyring) || AnyNul(signature) || AnyNul(data)) return unverified("нулевой байт в пути");

  struct stat st {};
  if (::stat(keyring.c_str(), &st) != 0) {
    return Fail(Error::New(fmt::format("связка ключей {} недоступна: {}", keyring, std::strerror(errno))));
  }
  // stat() follows symbolic links, so a link to a regular file passes while a directory does not.
  if (!S_ISREG(st.st_mode)) {
    return Fail(Error::New(fmt::format("связка ключей {} недоступна: это не обычный файл", keyring)));
  }
  const auto gpgv = LookPath("gpgv");
  if (!gpgv) return Fail(Error::New("проверить подпись невозможно: программа gpgv не найдена в PATH"));
  // Checked ahead so that a missing signature gets its own message. The data file is left to gpgv,
  // which then reports no signature.
  if (::stat(signature.c_str(), &st) != 0) {
    return Fail(Error::New(fmt::format("файл подписи {} недоступен: {}", signature, std::strerror(errno))));
  }

  std::string statusText;
  ChildOptions options;
  options.Quiet = true;
  options.StatusFd = kStatusFd;
  // RunChild gets a pointer to this local string, so it must live until the call returns.
  options.StatusText = &statusText;
  options.TimeLimit = timeLimit;
  // Absolute paths: gpgv reads a keyring named without a "/" from its home
  // directory, and "-" as a file would be standard input.
  auto ran = RunChild(*gpgv,
                      {"--keyring", Absolute(keyring), "--status-fd", std::to_string(kStatusFd), "--",
                       Absolute(signature), Absolute(data)},
                      options);
  // A clean ending with any status leaves the verdict to the status lines.
  if (!ran && !ran.error().Text().starts_with("exit status ")) return unverified("gpgv: " + ran.error().Text());
  return statusText;
}

}  // namespace kelvo::platform
