# Debian's hardening flags (dpkg-buildflags' hardening=+all, with the stack
# clash and control-flow protection dpkg 1.22 adds on amd64) for the programs
# and the module users install: overflows caught by the fortified C library
# and the stack protector, relocations read-only and bound at start, position-
# independent code. Not in the sanitized and fuzz builds, whose runtimes do the
# checking there and do not mix with the fortified calls, nor for Windows.
option(PIRV_HARDEN "Build with Debian's hardening flags (not with PIRV_SANITIZE or PIRV_FUZZ)" ON)
# pirv_hardened: whether they are, for the package tests.
set(pirv_hardened 0)
if(PIRV_HARDEN AND NOT WIN32 AND NOT PIRV_SANITIZE AND NOT PIRV_FUZZ)
  set(pirv_hardened 1)
  # The fortified calls need the optimiser, which a Debug build leaves off.
  add_compile_definitions($<$<NOT:$<CONFIG:Debug>>:_FORTIFY_SOURCE=2>)
  add_compile_options(-fstack-protector-strong -fstack-clash-protection -fcf-protection
                      -Wformat -Werror=format-security)
  add_link_options(-Wl,-z,relro -Wl,-z,now)
  set(CMAKE_POSITION_INDEPENDENT_CODE ON)
  include(CheckPIESupported)
  check_pie_supported()
endif()
