# The install (cmake --install build/release --prefix DIR) and the Debian package
# (scripts/package: VUQ_DEBIAN=ON, prefix /usr, then cpack -G DEB):
#   bin/                                 vuqmhsfx, btrutil, vuqboard, mkboard
#   share/man/man1/                      their manual pages, gzip -9n
#   share/bash-completion/completions/   vuqboard, btrutil
#   lib/systemd/system/                  vuqboard-clean@.service and .timer (/lib/systemd/system
#                                        in the package), ExecStart naming the installed vuqboard
#   share/doc/vuqmhsfx/                  copyright, changelog.Debian.gz (the package only)
option(VUQ_DEBIAN "Install in the Debian package's layout and set up CPack (scripts/package)" OFF)

set(vuq_programs vuqmhsfx btrutil vuqboard mkboard)
install(TARGETS ${vuq_programs} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# FILE compressed as Debian wants it (gzip -9n: no name, no time stamp) into OUT.
function(vuq_gzip file out)
  get_filename_component(dir ${out} DIRECTORY)
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
    COMMAND sh -c "gzip -9n -c \"$0\" > \"$1.part\" && mv \"$1.part\" \"$1\"" ${file} ${out}
    DEPENDS ${file} VERBATIM)
endfunction()

set(pages)
foreach(program ${vuq_programs})
  vuq_gzip(${PROJECT_SOURCE_DIR}/man/${program}.1 ${PROJECT_BINARY_DIR}/man/${program}.1.gz)
  list(APPEND pages ${PROJECT_BINARY_DIR}/man/${program}.1.gz)
endforeach()
add_custom_target(vuq_manpages ALL DEPENDS ${pages})
install(FILES ${pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

install(FILES ${PROJECT_SOURCE_DIR}/dist/bash-completion/vuqboard
              ${PROJECT_SOURCE_DIR}/dist/bash-completion/btrutil
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)

# The units are written when installing, so that ExecStart names vuqboard under the prefix
# the install is given (cmake --install --prefix), which the configure step cannot know.
if(VUQ_DEBIAN)
  set(unit_dir /lib/systemd/system)
else()
  set(unit_dir lib/systemd/system)
endif()
install(CODE "set(VUQ_UNIT_SOURCES \"${PROJECT_SOURCE_DIR}/dist/systemd\")
set(VUQ_UNIT_DIR \"${unit_dir}\")
set(VUQ_BINDIR_IN_PREFIX \"${CMAKE_INSTALL_BINDIR}\")")
install(SCRIPT ${PROJECT_SOURCE_DIR}/dist/install_units.cmake)

if(NOT VUQ_DEBIAN)
  return()
endif()

if(NOT CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  message(FATAL_ERROR "VUQ_DEBIAN needs CMAKE_INSTALL_PREFIX=/usr (scripts/package sets it)")
endif()
vuq_gzip(${PROJECT_SOURCE_DIR}/dist/debian/changelog ${PROJECT_BINARY_DIR}/dist/changelog.Debian.gz)
add_custom_target(vuq_changelog ALL DEPENDS ${PROJECT_BINARY_DIR}/dist/changelog.Debian.gz)
install(FILES ${PROJECT_SOURCE_DIR}/dist/debian/copyright
              ${PROJECT_BINARY_DIR}/dist/changelog.Debian.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The package's version and maintainer are those of the changelog's latest entry:
#   vuqmhsfx (1.0-1) unstable; urgency=medium
#    -- NAME <ADDRESS>  DATE
file(STRINGS ${PROJECT_SOURCE_DIR}/dist/debian/changelog changelog)
list(GET changelog 0 top)
if(NOT top MATCHES "^vuqmhsfx \\(([0-9][0-9.]*)-([0-9]+)\\) ")
  message(FATAL_ERROR "dist/debian/changelog: the first line is not 'vuqmhsfx (VERSION-REVISION) ...'")
endif()
set(CPACK_PACKAGE_VERSION ${CMAKE_MATCH_1})
set(CPACK_DEBIAN_PACKAGE_RELEASE ${CMAKE_MATCH_2})
foreach(line ${changelog})
  if(line MATCHES "^ -- (.+ <[^>]+>)  ")
    set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CMAKE_MATCH_1}")
    break()
  endif()
endforeach()
if(NOT CPACK_DEBIAN_PACKAGE_MAINTAINER)
  message(FATAL_ERROR "dist/debian/changelog: no ' -- NAME <ADDRESS>  DATE' line")
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vuqmhsfx)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "bulletin board message base clean-up tools")
# The long description (CPack puts the summary above it).
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "The operator's tools for a bulletin board's message base, rebuilt for Linux
from the DOS maintenance tool: vuqmhsfx builds a clean header history from the
board's files, lists what the clean copy lacks, marks expired messages and
counts the messages, as it did on DOS. vuqboard does the whole clean-up in one
safe step (checks, backup, swap, under a lock), restores a backup, lists the
backups and reports on the board; a systemd timer runs it every night.
btrutil creates, inspects, loads, saves, converts, checks and recovers the
record manager's data files, in its own format or the DOS record manager's
5.x files; mkboard makes a demo board to rehearse on.")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SUGGESTS bash-completion)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${PROJECT_SOURCE_DIR}/dist/debian/postinst
    ${PROJECT_SOURCE_DIR}/dist/debian/prerm
    ${PROJECT_SOURCE_DIR}/dist/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
set(CPACK_STRIP_FILES ON)
set(CPACK_SET_DESTDIR ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
include(CPack)
