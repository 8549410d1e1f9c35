# cmake -DINPUT=re300.proto -DOUTPUT=file.cpp -P schema_names.cmake
#
# Writes OUTPUT, a C++ source defining re300::schemaNames() (declared in
# internal/re300/schema_names.h): the names of the schema's top-level
# messages in the schema's order, the order that gives the card's command
# identifiers. The schema declares each top-level message on a line of its
# own that starts with "message NAME".
foreach(var INPUT OUTPUT)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "schema_names.cmake: ${var} is not set")
  endif()
endforeach()

file(STRINGS "${INPUT}" lines REGEX "^message [A-Za-z_][A-Za-z0-9_]*")
set(names "")
foreach(line IN LISTS lines)
  string(REGEX MATCH "^message ([A-Za-z_][A-Za-z0-9_]*)" _ "${line}")
  string(APPEND names "    \"${CMAKE_MATCH_1}\",\n")
endforeach()
get_filename_component(name "${INPUT}" NAME)

file(WRITE "${OUTPUT}" "// Generated at build time from ${name}; do not edit.
#include \"internal/re300/schema_names.h\"

namespace re300 {
namespace {

constexpr std::string_view names[] = {
${names}};

}  // namespace

std::span<const std::string_view> schemaNames() { return names; }

}  // namespace re300
")
