# ENVOBENCH_VERSION: the changelog's latest entry, "envobench (VERSION) ...",
# the version the package carries and the programs print for --version.
set(ENVOBENCH_CHANGELOG ${CMAKE_SOURCE_DIR}/packaging/changelog)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${ENVOBENCH_CHANGELOG})
file(STRINGS ${ENVOBENCH_CHANGELOG} envobench_changelog_first LIMIT_COUNT 1)
if(NOT envobench_changelog_first MATCHES "^envobench \\(([^)]+)\\) ")
  message(FATAL_ERROR "packaging/changelog does not start with an envobench entry: ${envobench_changelog_first}")
endif()
set(ENVOBENCH_VERSION ${CMAKE_MATCH_1})
