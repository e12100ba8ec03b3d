// Mounts that only one test sees: a child process with its own private mount
// namespace, for failures root cannot otherwise meet (read-only file system,
// full disk). Everything mounted there vanishes with the child.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace kelvo::testing {

// Runs `body` in a forked child inside a new private mount namespace and
// returns the text it returned ("" meaning all was well). nullopt when no
// mount namespace can be made and the test does not run as root: the caller
// should skip. As root, failing to make one is a failure text like any other.
// `body` must not use gtest assertions; it reports through its text.
std::optional<std::string> InPrivateMountNamespace(const std::function<std::string()>& body);

// Inside InPrivateMountNamespace only. Each returns "" or a failure text.
std::string BindReadOnly(const std::string& path);                         // `path` onto itself, read-only
std::string MountTmpfs(const std::string& path, const std::string& size);  // e.g. "64k"
// Writes into `path` until the file system is full.
std::string FillUp(const std::string& path);

}  // namespace kelvo::testing
