# Installation and the Debian package. Every program in ENVOBENCH_PROGRAMS
# goes to /usr/bin with
#   docs/<program>.1                  its manual page, compressed, in
#                                     /usr/share/man/man1
#   tools/<program>/completion.bash   its bash completion, in
#                                     /usr/share/bash-completion/completions
#                                     (with tools/completion/common.bash,
#                                     which envobench's and re300-diag's
#                                     source, in .../helpers)
# so a new program is one more name in the list. packaging/changelog gives the
# package's version and maintainer, packaging/copyright the licences of what
# the programs are made of. `cpack -G DEB` in a build directory (or the
# package presets) makes envobench_<version>_<arch>.deb for the architecture
# the build targets, so a cross build for aarch64 gives the arm64 package.

include(GNUInstallDirs)

set(ENVOBENCH_PROGRAMS envobench re300-sim re300-diag)

find_program(GZIP_EXECUTABLE gzip REQUIRED)
find_program(GROFF_EXECUTABLE groff)
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# envobench_gzip(SOURCE OUTPUT): OUTPUT is SOURCE compressed as Debian wants
# (best compression, no name or time stamp inside).
function(envobench_gzip source output)
  add_custom_command(OUTPUT ${output}
    COMMAND ${GZIP_EXECUTABLE} -9 -n -c ${source} > ${output}
    DEPENDS ${source}
    VERBATIM)
endfunction()

set(manpages)
set(compressed)
foreach(program IN LISTS ENVOBENCH_PROGRAMS)
  set(page ${CMAKE_SOURCE_DIR}/docs/${program}.1)
  set(completion ${CMAKE_SOURCE_DIR}/tools/${program}/completion.bash)
  foreach(file IN ITEMS ${page} ${completion})
    if(NOT EXISTS ${file})
      message(FATAL_ERROR "${program} ships with ${file}, which is missing")
    endif()
  endforeach()
  install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  envobench_gzip(${page} ${CMAKE_BINARY_DIR}/${program}.1.gz)
  install(FILES ${CMAKE_BINARY_DIR}/${program}.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES ${completion}
    DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME ${program})
  list(APPEND manpages ${page})
  list(APPEND compressed ${CMAKE_BINARY_DIR}/${program}.1.gz)

  if(ENVOBENCH_TESTS AND NOT CMAKE_CROSSCOMPILING)
    # The completion offers the program's flags and values (bash and the
    # program run on the build machine).
    add_test(NAME Completion.${program}
      COMMAND bash ${CMAKE_SOURCE_DIR}/scripts/completion_test.sh
        ${program} $<TARGET_FILE:${program}> ${completion} ${page})
  endif()
  envobench_link_test(${program})
endforeach()

# The commission report's HTML template, found by envobench in
# ../share/envobench beside /usr/bin.
install(FILES ${CMAKE_SOURCE_DIR}/tools/envobench/commission-report.html.mustache
  DESTINATION ${CMAKE_INSTALL_DATADIR}/envobench)

# The part of the completions that envobench's and re300-diag's share: each
# sources it from ../helpers beside the installed completions.
install(FILES ${CMAKE_SOURCE_DIR}/tools/completion/common.bash
  DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/helpers RENAME envobench-common.bash)
if(ENVOBENCH_TESTS AND NOT CMAKE_CROSSCOMPILING)
  add_test(NAME Completion.Installed
    COMMAND bash ${CMAKE_SOURCE_DIR}/scripts/completion_install_test.sh ${CMAKE_BINARY_DIR})
endif()

# The boot's hand-back of what a killed or cut-off test left under manual
# control (envobench recover -all), enabled by the package's postinst, which
# also makes the records' directory /var/lib/envobench (mode 0700). Debian 12
# keeps system units in /lib/systemd/system.
install(FILES ${CMAKE_SOURCE_DIR}/packaging/envobench-recover.service DESTINATION /lib/systemd/system)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
  ${CMAKE_SOURCE_DIR}/packaging/postinst ${CMAKE_SOURCE_DIR}/packaging/postrm)

set(changelog ${CMAKE_SOURCE_DIR}/packaging/changelog)
envobench_gzip(${changelog} ${CMAKE_BINARY_DIR}/changelog.gz)
list(APPEND compressed ${CMAKE_BINARY_DIR}/changelog.gz)
add_custom_target(envobench_docs ALL DEPENDS ${compressed})
set(docdir ${CMAKE_INSTALL_DATADIR}/doc/envobench)
# The schema of status -json goes with the package, for the scripts that read it.
install(FILES ${CMAKE_BINARY_DIR}/changelog.gz ${CMAKE_SOURCE_DIR}/packaging/copyright
  ${CMAKE_SOURCE_DIR}/docs/status.schema.json DESTINATION ${docdir})

# Every page must format without a single groff warning.
if(ENVOBENCH_TESTS AND GROFF_EXECUTABLE)
  add_test(NAME ManPage.FormatsWithoutWarnings COMMAND ${GROFF_EXECUTABLE} -man -ww -z ${manpages})
  set_tests_properties(ManPage.FormatsWithoutWarnings PROPERTIES FAIL_REGULAR_EXPRESSION ".")
endif()

# The version (cmake/version.cmake) and the maintainer are those of the
# changelog's latest entry:
#   envobench (VERSION) unstable; urgency=medium
#   ...
#    -- NAME <ADDRESS>  DATE
file(STRINGS ${changelog} changelog_lines)
foreach(line IN LISTS changelog_lines)
  if(line MATCHES "^ -- (.+ <[^>]+>)  ")
    set(ENVOBENCH_MAINTAINER ${CMAKE_MATCH_1})
    break()
  endif()
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME envobench)
set(CPACK_PACKAGE_VERSION ${ENVOBENCH_VERSION})
set(CPACK_PACKAGE_CONTACT ${ENVOBENCH_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${ENVOBENCH_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "bench tool for the RE300 environmental control card of a display totem")
set(CPACK_PACKAGE_DESCRIPTION [=[
envobench reads the monitoring agent's YAML configuration, reaches the RE300
card over a USB serial adapter and offers its commands: status,
relay-temporary, fan-temporary, fan-sweep, watch-inputs and recover, which
(also at boot, by the envobench-recover unit) hands back what a test that
never ended in order left under manual control.
The package also carries re300-diag, which reads the card by message name
without being able to change it, and re300-sim, a simulated RE300 card on a
pseudo-terminal.]=])
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The dependencies are found by dpkg-shlibdeps from the binaries themselves,
# for the package's architecture, so they follow how each program is linked.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
if(CMAKE_CROSSCOMPILING AND CMAKE_SYSTEM_PROCESSOR STREQUAL "aarch64")
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE arm64)
endif()

include(CPack)
