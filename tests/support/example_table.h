// The example version table of the maker's documentation (README.md), for
// tests of every part that reads it.
#pragma once

namespace kelvo::testing {

inline constexpr const char kExampleTable[] = R"(; versions published for the board
[v1.3.0_d20.01.24]
Test    = false
Date    = 20.01.24
Version = 1.3.0
Debs    = desktop-theme_1.3.0_arm64.deb, board-tools_2.1_arm64.deb
Exec    = fix-boot-config
Apt     = htop{0}, curl{1}
Snap    =

[v1.4.0_d15.03.24]
Test    = no
Date    = 15.03.24
Version = 1.4.0
Debs    = desktop-theme_1.4.0_arm64.deb   ; the new theme
Snap    = chromium{0}

[v1.5.0_d02.05.24]
Test    = true
Date    = 02.05.24
Version = 1.5.0
Apt     = gimp{0}
)";

}  // namespace kelvo::testing
