# Cross-compiles for 64-bit ARM Linux with Debian's cross toolchain
# (g++-aarch64-linux-gnu), against the arm64 libraries of Debian's
# multi-arch packages (libssl-dev:arm64, zlib1g-dev:arm64).
#   cmake -S . -B build-arm64 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/aarch64-linux-gnu.cmake
# scripts/release does this, with a static libcurl, for self-contained programs.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(TARN_CROSS_TRIPLE aarch64-linux-gnu)
set(CMAKE_C_COMPILER ${TARN_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${TARN_CROSS_TRIPLE}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${TARN_CROSS_TRIPLE})

# pkg-config must hint at the arm64 libraries, never at the build machine's.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/${TARN_CROSS_TRIPLE}/pkgconfig:/usr/share/pkgconfig)

# Programs built for the target run under qemu-user where CMake needs to.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64)
