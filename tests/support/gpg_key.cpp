/*
 * Drives the gpg command line to make a key, export it and sign with it. Each operation builds an
 * argument list and passes it to one runner, which spawns the program, waits for it and throws
 * with the logged output on failure. The constructor runs gpg twice, to generate the key and then
 * to list it, and keeps the fingerprint that later calls use to select the key. The destructor
 * stops the agent while the home directory still exists, because members are destroyed after its
 * body.
 */
#include "support/gpg_key.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstring>
#include <sstream>
#include <stdexcept>

#include <fmt/format.h>
#include <fmt/ranges.h>

extern char** environ;

namespace kelvo::testing {

// gpg runs with GNUPGHOME pointing at the key's home, set for the child only,
// and its chatter in a log that a failure quotes.
void GpgKey::gpg(const std::vector<std::string>& args, const std::string& program) const {
  std::vector<std::string> envStore = {"GNUPGHOME=" + home_.Path()};
  for (char** e = environ; *e != nullptr; ++e) {
    // An inherited GNUPGHOME is dropped, since with two entries of one name it is not certain
    // which the child would see.
    if (std::strncmp(*e, "GNUPGHOME=", 10) != 0) envStore.emplace_back(*e);
  }
  std::vector<char*> envp;
  // Pointers are taken only once the vector is complete: growing it could move the strings and
  // leave them dangling. The argument list below follows the same order.
  for (auto& e : envStore) envp.push_back(e.data());
  envp.push_back(nullptr);

  std::vector<std::string> argvStore = {program, "--batch", "--no-tty", "--quiet"};
  // The three options are gpg's own; another program, such as gpgconf, keeps just its name in
  // front of the arguments.
  if (program != "gpg") argvStore.resize(1);
  argvStore.insert(argvStore.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argvStore) argv.push_back(a.data());
  argv.push_back(nullptr);

  // Each run truncates this one log, so its contents belong to the latest command alone.
  const std::string log = home_.Sub("gpg.log");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // Must follow the opening of descriptor 1, so that errors land in the same log as the output.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawnp returns the error number itself, so errno is not consulted.
  if (rc != 0) throw std::runtime_error(fmt::format("cannot start {}: {}", program, std::strerror(rc)));
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    throw std::runtime_error(fmt::format("{} {} failed: {}", program, fmt::join(args, " "), ReadFile(log)));
  }
}

std::string GpgTime(std::chrono::seconds offset) {
  // Whole seconds, as the option takes no fraction; a negative offset gives a moment in the past.
  const auto t = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()) + offset;
  return std::to_string(t.time_since_epoch().count());
}

GpgKey::GpgKey(const std::string& userId, const std::string& expire, const std::string& madeAt) {
  std::vector<std::string> args = {"--passphrase", "", "--quick-gen-key", userId, "ed25519", "sign", expire};
  // Options go in front of the command, here and in Sign.
  if (!madeAt.empty()) args.insert(args.begin(), {"--faked-system-time", madeAt});
  gpg(args);
  gpg({"--with-colons", "--list-keys", userId});
  // The listing was written to the run log, so it must be read before gpg runs again.
  const std::string listing = home_.Sub("gpg.log");
  // The first "fpr" record after the "pub" record holds the primary key's fingerprint.
  std::istringstream in(ReadFile(listing));
  for (std::string line; std::getline(in, line);) {
    if (!line.starts_with("fpr:")) continue;
    std::vector<std::string> fields;
    std::istringstream record(line);
    for (std::string field; std::getline(record, field, ':');) fields.push_back(field);
    // Fields count from 0: "fpr:::::::::ABCD:" splits into "fpr", eight empty fields and "ABCD" at
    // index 9.
    if (fields.size() > 9) fingerprint_ = fields[9];
    break;
  }
  // Also catches a listing with no usable record, and guarantees KeyId the 16 digits it cuts off.
  if (fingerprint_.size() != 40) throw std::runtime_error("no fingerprint in gpg's listing: " + ReadFile(listing));
}

GpgKey::~GpgKey() {
  try {
    // A destructor must not let an exception out, hence the catch around a runner that throws.
    gpg({"--kill", "gpg-agent"}, "gpgconf");
  } catch (const std::exception&) {
    // An agent that is gone already is what we want.
  }
}

void GpgKey::ExportKeyring(const std::string& path, bool armor) const {
  std::vector<std::string> args = {"--yes", "--output", path};
  if (armor) args.push_back("--armor");
  args.insert(args.end(), {"--export", fingerprint_});
  gpg(args);
}

void GpgKey::Sign(const std::string& file, const std::string& signature, bool armor, const std::string& at,
                  const std::string& signedFile) const {
  std::vector<std::string> args = {"--yes", "--local-user", fingerprint_, "--output", signature};
  if (!at.empty()) args.insert(args.begin(), {"--faked-system-time", at});
  // The notation becomes part of the signed data, so it cannot be changed afterwards without
  // breaking the signature.
  if (!signedFile.empty()) args.insert(args.end(), {"--sig-notation", kSignedFileNotation + "=" + signedFile});
  if (armor) args.push_back("--armor");
  args.insert(args.end(), {"--detach-sign", file});
  gpg(args);
}

}  // namespace kelvo::testing
