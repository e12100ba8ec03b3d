# Cross build for arm64 boards on a Debian amd64 machine, against the :arm64
# -dev packages of multiarch (dpkg --add-architecture arm64):
#   cmake -S . -B build-arm64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake
# Test binaries run under qemu-aarch64-static (also for gtest discovery).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
# Multiarch: the arm64 libraries and their CMake and pkg-config files live in
# /usr/lib/aarch64-linux-gnu beside the host's, not under a separate root.
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
# Without -L: with libc6:arm64 installed the emulator finds the arm64 loader
# itself, and -L /usr/aarch64-linux-gnu makes threaded programs hang.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64-static)
