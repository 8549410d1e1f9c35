# Installation and the Debian package: envobench and re300-sim go to
# /usr/bin, the manual page to /usr/share/man/man1 (compressed, as Debian
# keeps manual pages). `cpack -G DEB` in a build directory makes
# envobench_<version>_<arch>.deb for the architecture the build targets, so a
# cross build for aarch64 gives the arm64 package.

include(GNUInstallDirs)

install(TARGETS envobench RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(TARGET re300-sim)
  install(TARGETS re300-sim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

# Each manual page is installed compressed and must format without a single
# groff warning.
find_program(GZIP_EXECUTABLE gzip REQUIRED)
find_program(GROFF_EXECUTABLE groff)
# envobench_manpage(PAGE TEST): docs/PAGE installed as PAGE.gz, checked by the
# test TEST.
function(envobench_manpage page test)
  set(source ${CMAKE_SOURCE_DIR}/docs/${page})
  if(NOT EXISTS ${source})
    return()
  endif()
  set(manpage_gz ${CMAKE_BINARY_DIR}/${page}.gz)
  add_custom_command(OUTPUT ${manpage_gz}
    COMMAND ${GZIP_EXECUTABLE} -9 -n -c ${source} > ${manpage_gz}
    DEPENDS ${source}
    COMMENT "Compressing the manual page ${page}"
    VERBATIM)
  string(MAKE_C_IDENTIFIER "manpage_${page}" target)
  add_custom_target(${target} ALL DEPENDS ${manpage_gz})
  install(FILES ${manpage_gz} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  if(ENVOBENCH_TESTS AND GROFF_EXECUTABLE)
    add_test(NAME ${test} COMMAND ${GROFF_EXECUTABLE} -man -ww -z ${source})
    set_tests_properties(${test} PROPERTIES FAIL_REGULAR_EXPRESSION ".")
  endif()
endfunction()
envobench_manpage(envobench.1 ManPage.FormatsWithoutWarnings)
envobench_manpage(re300-diag.1 ManPage.Re300DiagFormatsWithoutWarnings)

set(ENVOBENCH_VERSION "0.1.0" CACHE STRING "Version of the envobench package")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME envobench)
set(CPACK_PACKAGE_VERSION ${ENVOBENCH_VERSION})
set(CPACK_PACKAGE_CONTACT "envobench maintainers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "bench tool for the RE300 environmental control card of a display totem")
set(CPACK_PACKAGE_DESCRIPTION [=[
envobench reads the monitoring agent's YAML configuration, reaches the RE300
card over a USB serial adapter and offers five commands: status,
relay-temporary, fan-temporary, fan-sweep and watch-inputs.
The package also carries re300-diag, which reads the card by message name
without being able to change it, and re300-sim, a simulated RE300 card on a
pseudo-terminal.]=])
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The dependencies are found by dpkg-shlibdeps from the binaries themselves,
# for the package's architecture, so they follow how each program is linked:
# with the default static link, envobench needs only the C library and
# uriparser, re300-sim protobuf, fmt, utf8proc and the C++ runtime.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
if(CMAKE_CROSSCOMPILING AND CMAKE_SYSTEM_PROCESSOR STREQUAL "aarch64")
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE arm64)
endif()

include(CPack)
