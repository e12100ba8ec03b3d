// How every child of the updater is found and prepared, shared by the
// starters of child programs so that they cannot drift apart.
#pragma once

#include <spawn.h>

#include <optional>
#include <string>

namespace kelvo::platform {

// The path of the executable `name` (a bare name, no "/") on PATH, or nothing.
// Empty and relative PATH entries are skipped: a root tool must never be taken
// from whatever directory the run was started in. An unset or empty PATH
// means /usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin.
std::optional<std::string> LookPath(const std::string& name);

// Rewrites PATH, in the program's own environment so that every child
// inherits it: empty and relative entries are dropped, the absolute ones keep
// their order, and the directories of the default search path that are
// missing follow them (all of them when none is left), in their usual order.
void CompleteSearchPath();

// Spawn attributes that start a child as a fresh process would be: default
// dispositions for every signal (we ignore SIGPIPE ourselves, and an ignored
// signal survives exec) and nothing blocked.
class SpawnAttributes {
 public:
  SpawnAttributes();
  ~SpawnAttributes();
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;

  bool Ok() const { return ok_; }
  const posix_spawnattr_t* Get() const { return &attr_; }
  // The child leads a session of its own: no signal the user's terminal
  // sends to the program's process group reaches it.
  bool NewSession();

 private:
  posix_spawnattr_t attr_{};
  bool ok_ = false;
};

}  // namespace kelvo::platform
