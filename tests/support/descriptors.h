// What a child process holds open: for the tests that no descriptor of ours
// reaches the programs the updater starts.
#pragma once

#include <map>
#include <set>
#include <string>

namespace kelvo::testing {

// A shell script that writes `ls -l /proc/self/fd` to `path`.
std::string FdListingScript(const std::string& path);

// The descriptors that an `ls -l /proc/self/fd` listing shows above 2, with
// what each is ("socket:[123]"), but the listing's own (its directory under
// /proc) and those in `inherited`.
std::map<int, std::string> ListedDescriptors(const std::string& listing, const std::set<int>& inherited);

// This process's descriptors without FD_CLOEXEC: what the test runner (a CI
// job's shell, for one) handed down, which every child inherits whatever the
// code under test does.
std::set<int> InheritableDescriptors();

}  // namespace kelvo::testing
