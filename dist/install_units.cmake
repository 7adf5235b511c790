# Run by cmake --install (see dist/install.cmake): writes the systemd units into
# VUQ_UNIT_DIR (under the install prefix when relative), the service's ExecStart naming
# vuqboard in the prefix's VUQ_BINDIR_IN_PREFIX.
if(IS_ABSOLUTE "${VUQ_UNIT_DIR}")
  set(dir "${VUQ_UNIT_DIR}")
else()
  set(dir "${CMAKE_INSTALL_PREFIX}/${VUQ_UNIT_DIR}")
endif()
if(IS_ABSOLUTE "${VUQ_BINDIR_IN_PREFIX}")
  set(VUQ_BINDIR "${VUQ_BINDIR_IN_PREFIX}")
else()
  set(VUQ_BINDIR "${CMAKE_INSTALL_PREFIX}/${VUQ_BINDIR_IN_PREFIX}")
endif()

file(READ "${VUQ_UNIT_SOURCES}/vuqboard-clean@.service.in" service)
string(CONFIGURE "${service}" service @ONLY)
set(target "$ENV{DESTDIR}${dir}/vuqboard-clean@.service")
message(STATUS "Installing: ${target}")
file(MAKE_DIRECTORY "$ENV{DESTDIR}${dir}")
file(WRITE "${target}" "${service}")
file(CHMOD "${target}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${dir}/vuqboard-clean@.service")

file(INSTALL DESTINATION "${dir}" TYPE FILE FILES "${VUQ_UNIT_SOURCES}/vuqboard-clean@.timer")
