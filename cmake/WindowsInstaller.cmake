# The Windows installer, PirvSample-<version>-win64.exe, built with makensis by
# `cpack` in the Windows build: the programs under Program Files, one Start Menu
# entry, the uninstaller and its Add/Remove Programs entry.
set(CPACK_GENERATOR NSIS)
# Values reach makensis as written here.
set(CPACK_VERBATIM_VARIABLES ON)
set(CPACK_PACKAGE_NAME PirvSample)
set(CPACK_PACKAGE_VENDOR PirvSample)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "operator program for a two-axis motorised stage controller")
set(CPACK_PACKAGE_INSTALL_DIRECTORY PirvSample)
set(CPACK_PACKAGE_INSTALL_REGISTRY_KEY PirvSample)
set(CPACK_NSIS_PACKAGE_NAME PirvSample)
set(CPACK_NSIS_DISPLAY_NAME PirvSample)
# A 64-bit installer for 64-bit programs: it installs into the 64-bit Program
# Files and registry, and it runs where only 64-bit Windows code can (Wine
# without its 32-bit half).
# makensis takes the script command "Target amd64-unicode" as one argument;
# CPack splits its command line at blanks unless one is escaped.
set(CPACK_NSIS_EXECUTABLE_PRE_ARGUMENTS "-XTarget\\ amd64-unicode")
set(CPACK_NSIS_INSTALL_ROOT "$PROGRAMFILES64")
set(CPACK_NSIS_IGNORE_LICENSE_PAGE ON)
# The installer, its uninstaller and the Add/Remove Programs entry show icon 128.
get_target_property(pirv_icon_file pirv_resources_rc PIRV_ICON_FILE)
set(CPACK_NSIS_MUI_ICON ${pirv_icon_file})
set(CPACK_NSIS_MUI_UNIICON ${pirv_icon_file})
if(TARGET pirvsample)
  set(CPACK_PACKAGE_EXECUTABLES pirvsample PirvSample)
  set(CPACK_NSIS_INSTALLED_ICON_NAME "bin\\pirvsample.exe")
else()
  set(CPACK_NSIS_INSTALLED_ICON_NAME Uninstall.exe)
endif()
# Windows finds the uninstaller through Add/Remove Programs; the Start Menu
# keeps the program's own entry only.
set(CPACK_NSIS_EXTRA_INSTALL_COMMANDS "Delete \"$SMPROGRAMS\\$STARTMENU_FOLDER\\Uninstall.lnk\"")
# The uninstaller takes away the key under Software it made, not only its
# subkey (the hook runs after the subkey has gone).
set(CPACK_NSIS_DELETE_ICONS_EXTRA "DeleteRegKey /ifempty SHCTX \"Software\\${CPACK_PACKAGE_VENDOR}\"")
# The uninstaller works from a copy of itself, started by the original, which
# may not have ended yet when the copy comes to delete it: a running program
# cannot be deleted, and the folder would stay. The copy tries again, 5 s at most.
set(CPACK_NSIS_EXTRA_UNINSTALL_COMMANDS "
  StrCpy $0 0
  pirvDeleteUninstaller:
    ClearErrors
    Delete \"$INSTDIR\\Uninstall.exe\"
    IfErrors 0 pirvUninstallerDeleted
    IntOp $0 $0 + 1
    IntCmp $0 50 pirvUninstallerDeleted
    Sleep 100
    Goto pirvDeleteUninstaller
  pirvUninstallerDeleted:")
set(CPACK_STRIP_FILES ON)
# Only the programs' own files: no test component ends up inside.
set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};${PROJECT_NAME};ALL;/")
include(CPack)
