# Debian's hardening flags, as dpkg-buildflags gives them with hardening=+all,
# for the programs and the module users install: buffer overflows caught by the
# fortified C library and the stack protector, relocations read-only and bound
# at start, position-independent code. Not in the sanitized and fuzz builds,
# whose runtimes do the checking there and do not mix with the fortified
# calls, nor in the Windows build.
set(pirv_harden_default OFF)
if(NOT WIN32 AND NOT PIRV_SANITIZE AND NOT PIRV_FUZZ)
  set(pirv_harden_default ON)
endif()
option(PIRV_HARDEN "Build with Debian's hardening flags" ${pirv_harden_default})
if(PIRV_HARDEN)
  # The fortified calls need the optimiser, which a Debug build leaves off.
  add_compile_definitions($<$<NOT:$<CONFIG:Debug>>:_FORTIFY_SOURCE=2>)
  add_compile_options(-fstack-protector-strong -fstack-clash-protection -fcf-protection
                      -Wformat -Werror=format-security)
  add_link_options(-Wl,-z,relro -Wl,-z,now)
  set(CMAKE_POSITION_INDEPENDENT_CODE ON)
  include(CheckPIESupported)
  check_pie_supported()
endif()
