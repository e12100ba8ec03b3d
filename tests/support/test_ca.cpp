/*
 * Writes openssl config files and runs the openssl tool on them to make a self-signed CA and the
 * leaves it signs. The constructor leaves the CA's key and certificate on disk, and issuing a leaf
 * reads them back from there: config, key, request, then signed certificate. Paths are built from
 * the directory and the leaf's name, so issuing a name again overwrites its files. One helper runs
 * each command, waits for it and turns a failure into an exception.
 */
#include "support/test_ca.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <random>
#include <stdexcept>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "support/temp_dir.h"

extern char** environ;

namespace kelvo::testing {
namespace {

// Runs openssl with its chatter in `log`; throws with that chatter on failure.
void RunOpenssl(const std::vector<std::string>& args, const std::string& log) {
  std::vector<std::string> argvStore = {"openssl"};
  argvStore.insert(argvStore.end(), args.begin(), args.end());
  // These pointers go into argvStore's strings, so argvStore must be complete before they are
  // taken and must stay unchanged until the spawn.
  std::vector<char*> argv;
  for (auto& a : argvStore) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Stdout is opened first and stderr then duplicated from it, so both write to one file in order.
  // O_TRUNC keeps just the latest run's output, so the log must be read before the next run.
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, "openssl", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("cannot start openssl");
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A child ended by a signal has no exit status, so it is tested for first and counts as a
  // failure too.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    throw std::runtime_error(fmt::format("openssl {} failed: {}", args.front(), ReadFile(log)));
  }
}

void NewKey(const std::string& path, const std::string& log) {
  RunOpenssl({"genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-out", path}, log);
}

std::string RandomSerial() {
  std::random_device rd;
  // Setting bit 28 keeps the leading digits from being zero: a draw of 0x00000005 becomes
  // 0x10000005, so the serial has 16 significant hex digits and is never 0.
  return fmt::format("0x{:08x}{:08x}", rd() | 0x10000000u, rd());
}

}  // namespace

TestCa::TestCa(std::string dir, std::string commonName)
    : dir_(std::move(dir)), cert_(dir_ + "/ca.crt"), key_(dir_ + "/ca.key") {
  const std::string log = dir_ + "/ca.log";
  const std::string config = dir_ + "/ca.cnf";
  WriteFile(config, fmt::format("[req]\ndistinguished_name = dn\nx509_extensions = ext\nprompt = no\n"
                                "[dn]\nCN = {}\n"
                                "[ext]\nbasicConstraints = critical,CA:TRUE\n"
                                "keyUsage = critical,keyCertSign,cRLSign\nsubjectKeyIdentifier = hash\n",
                                commonName));
  NewKey(key_, log);
  RunOpenssl(
      {"req", "-x509", "-config", config, "-key", key_, "-days", "3650", "-set_serial", RandomSerial(), "-out", cert_},
      log);
}

CertFiles TestCa::IssueLeaf(const std::string& name, const LeafOptions& options) const {
  // The name "ca" is taken: a leaf called that would write over the CA's own key and certificate.
  const std::string base = dir_ + "/" + name;
  const std::string log = base + ".log";
  CertFiles files{base + ".crt", base + ".key"};
  // The request does not use the [ext] section; the signing command brings it in through -extfile
  // and -extensions. authorityKeyIdentifier is copied from the subjectKeyIdentifier that the CA's
  // config asks for.
  WriteFile(base + ".cnf", fmt::format("[req]\ndistinguished_name = dn\nprompt = no\n"
                                       "[dn]\nCN = {}\n"
                                       "[ext]\nbasicConstraints = CA:FALSE\n"
                                       "keyUsage = critical,digitalSignature\n"
                                       "extendedKeyUsage = serverAuth\n"
                                       "subjectAltName = {}\nauthorityKeyIdentifier = keyid\n",
                                       name, options.SubjectAltName));
  NewKey(files.Key, log);
  RunOpenssl({"req", "-new", "-config", base + ".cnf", "-key", files.Key, "-out", base + ".csr"}, log);
  // Tested before Expired, so with both flags set the leaf is the one from 2099.
  if (options.NotYetValid) {
    // Only "ca" sets a start date; it wants a database of what it issued.
    WriteFile(base + ".index", "");
    WriteFile(base + ".ca.cnf", fmt::format("[ca]\ndefault_ca = issuer\n"
                                            "[issuer]\ndatabase = {0}.index\nnew_certs_dir = {1}\n"
                                            "rand_serial = yes\ndefault_md = sha256\npolicy = any\n"
                                            "[any]\ncommonName = supplied\n",
                                            base, dir_));
    // -batch keeps openssl from asking for confirmation, which would block a test. The dates make
    // the leaf valid for January 2099.
    RunOpenssl({"ca",          "-batch",
                "-config",     base + ".ca.cnf",
                "-cert",       cert_,
                "-keyfile",    key_,
                "-in",         base + ".csr",
                "-startdate",  "20990101000000Z",
                "-enddate",    "20990201000000Z",
                "-extfile",    base + ".cnf",
                "-extensions", "ext",
                "-notext",     "-out",
                files.Cert},
               log);
    return files;
  }
  // "x509 -req" rather than "req -x509": only it accepts a negative validity.
  RunOpenssl(
      {"x509", "-req", "-in", base + ".csr", "-CA", cert_, "-CAkey", key_, "-set_serial", RandomSerial(), "-days",
       options.Expired ? "-1" : "30", "-extfile", base + ".cnf", "-extensions", "ext", "-out", files.Cert},
      log);
  return files;
}

}  // namespace kelvo::testing
