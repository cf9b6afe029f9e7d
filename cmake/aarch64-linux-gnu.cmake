# Cross-builds for 64-bit Arm Linux on a Debian machine of another
# architecture, with Debian's cross compilers and the arm64 libraries
# installed beside the native ones (multiarch, packaging/cross-packages.txt):
#
#   cmake -B build-arm64 --toolchain cmake/aarch64-linux-gnu.cmake
#
# Headers and libraries come from the machine's own directories: the
# compilers search the aarch64-linux-gnu ones, find_library and find_package
# look in lib/aarch64-linux-gnu, and pkg-config reads only the arm64 and the
# architecture-independent .pc files.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_STRIP aarch64-linux-gnu-strip)

set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")

# Where binfmt_misc runs arm64 programs through qemu, test programs built
# during configuration can run too.
find_program(WENDRAKE_QEMU_AARCH64 qemu-aarch64-static)
if(WENDRAKE_QEMU_AARCH64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${WENDRAKE_QEMU_AARCH64})
endif()
