// Version tables and version directories shared by the end-to-end cases.
#pragma once

#include <string>

#include "e2e_sandbox.h"

namespace kelvo::e2e {

inline const std::string kInstalled = "v1.0.0_d01.01.24";
inline const std::string kV110 = "v1.1.0_d01.02.24";
inline const std::string kV120 = "v1.2.0_d01.03.24";
inline const std::string kV130 = "v1.3.0_d01.04.24";

// The URL under which the program finds a version's files.
std::string VersionDirUrl(const std::string& name);

// One section of a version table: Test, Date, Version and the extra key lines.
std::string Section(const std::string& name, const std::string& number, const std::string& keys = "",
                    bool test = false);

// A version with one item of every kind, served in full:
//   preinst, postinst, Exec setup-tool, Debs kelvo-hello_1.0_all.deb,
//   Snap hello-snap{1} (with its script), extra-snap{0} (without),
//   Apt htop{0} (with its script), curl{1} (with its script).
inline const std::string kFullKeys =
    "Exec = setup-tool\nDebs = kelvo-hello_1.0_all.deb\nSnap = hello-snap{1}, extra-snap{0}\n"
    "Apt = htop{0}, curl{1}\n";
void ServeFullVersion(BoardSandbox& board, const std::string& name);

// A version whose only items are its preinst and postinst scripts.
void ServeScriptsOnly(BoardSandbox& board, const std::string& name);

// Every `from` in `text` becomes `to` (what `to` brings is not looked at
// again): for expected texts with a mark that only a running case can fill.
void ReplaceAll(std::string& text, const std::string& from, const std::string& to);

}  // namespace kelvo::e2e
