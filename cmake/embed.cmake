# cmake -DINPUT=file -DOUTPUT=file.cpp -DHEADER=path/to/header.h
#       -DNAMESPACE=ns -DFUNCTION=name -P embed.cmake
#
# Writes OUTPUT, a C++ source defining `std::string_view ns::name()`, which
# returns the bytes of INPUT; HEADER (included from the repository's root)
# declares the function.
foreach(var INPUT OUTPUT HEADER NAMESPACE FUNCTION)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "embed.cmake: ${var} is not set")
  endif()
endforeach()

file(READ "${INPUT}" hex HEX)
# 16 bytes a line.
string(LENGTH "${hex}" length)
set(bytes "")
foreach(offset RANGE 0 ${length} 32)
  string(SUBSTRING "${hex}" ${offset} 32 line)
  if(line)
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1, " line "${line}")
    string(STRIP "${line}" line)
    string(APPEND bytes "    ${line}\n")
  endif()
endforeach()
get_filename_component(name "${INPUT}" NAME)

file(WRITE "${OUTPUT}" "// Generated at build time from ${name}; do not edit.
#include \"${HEADER}\"

namespace ${NAMESPACE} {
namespace {

constexpr unsigned char bytes[] = {
${bytes}};

}  // namespace

std::string_view ${FUNCTION}() {
  return {reinterpret_cast<const char*>(bytes), sizeof bytes};
}

}  // namespace ${NAMESPACE}
")
