# How envobench's libraries are built and what they link.
#
# envobench runs once per command, so what its process costs to start counts.
# In an ordinary build most of it goes to the full protobuf runtime indexing
# descriptors before main and to the dynamic loader binding the symbols of
# libprotobuf and libstdc++. So the schema's code is generated for the lite
# runtime and every library is built once: envobench links the lite runtime,
# and a program that prints or fills messages by field name (re300-diag,
# re300-sim, the tests, the fuzz targets) links the full runtime, whose
# dynamic messages it reads them through (internal/re300/schema_pool.h). The
# full runtime holds the lite one, so such a program links it alone:
# envobench::protobuf_lite names the runtime of the program being linked.
#
# With ENVOBENCH_STATIC_LINK every library and program takes libfyaml
# and utf8proc from their static archives and fmt header-only
# (Debian ships no static libfmt, and the shared one would bring libstdc++.so
# back), and envobench takes protobuf-lite from its static archive and
# libstdc++ and libgcc statically. re300-diag is linked the same way with the
# full runtime's static archive; the tests and re300-sim keep the shared full
# runtime, which links faster. liburiparser has no static archive and
# stays shared (a small C library). libserialport is LGPL-3.0-or-later and
# stays shared too, so that anyone can run envobench with another build of
# it, as that licence asks.

if(ENVOBENCH_SANITIZE OR ENVOBENCH_FUZZ)
  set(envobench_static_link_default OFF)
else()
  set(envobench_static_link_default ON)
endif()
option(ENVOBENCH_STATIC_LINK
  "Link envobench and re300-diag statically against protobuf, libfyaml, utf8proc and the C++ runtime"
  ${envobench_static_link_default})

# envobench_static_archive(NAME SHARED_TARGET ARCHIVE [LIBS...]): interface
# library NAME with the usage requirements of the imported SHARED_TARGET that
# links the static archive file ARCHIVE (and LIBS) in its place.
function(envobench_static_archive name shared archive)
  string(MAKE_C_IDENTIFIER "ENVOBENCH_ARCHIVE_${archive}" var)
  find_library(${var} NAMES ${archive} REQUIRED)
  add_library(${name} INTERFACE)
  target_include_directories(${name} INTERFACE
    $<TARGET_PROPERTY:${shared},INTERFACE_INCLUDE_DIRECTORIES>)
  target_link_libraries(${name} INTERFACE ${${var}} ${ARGN})
endfunction()

# envobench_dependency(NAME TARGET): the interface library envobench::NAME,
# which every target of the tree links in place of TARGET.
function(envobench_dependency name target)
  add_library(envobench_dependency_${name} INTERFACE)
  target_link_libraries(envobench_dependency_${name} INTERFACE ${target})
  add_library(envobench::${name} ALIAS envobench_dependency_${name})
endfunction()

if(ENVOBENCH_STATIC_LINK)
  envobench_static_archive(envobench_static_fyaml PkgConfig::FYAML libfyaml.a)
  envobench_static_archive(envobench_static_utf8proc PkgConfig::UTF8PROC libutf8proc.a)
  envobench_static_archive(envobench_static_protobuf_lite protobuf::libprotobuf-lite libprotobuf-lite.a
    Threads::Threads)
  envobench_static_archive(envobench_static_protobuf protobuf::libprotobuf libprotobuf.a
    Threads::Threads)
  # The full runtime, from its static archive for a program that
  # envobench_full_program() marks, from the shared library for the others.
  # $<TARGET_PROPERTY:...> here reads the property of the program being
  # linked, however deep in its libraries envobench::protobuf is.
  set(envobench_full_protobuf
    $<IF:$<BOOL:$<TARGET_PROPERTY:ENVOBENCH_STATIC_PROTOBUF>>,envobench_static_protobuf,protobuf::libprotobuf>)
  envobench_dependency(protobuf ${envobench_full_protobuf})
  envobench_dependency(fmt fmt::fmt-header-only)
  envobench_dependency(fyaml envobench_static_fyaml)
  envobench_dependency(serialport PkgConfig::SERIALPORT)
  envobench_dependency(utf8proc envobench_static_utf8proc)
  set(envobench_lite_protobuf envobench_static_protobuf_lite)
else()
  envobench_dependency(fmt fmt::fmt)
  envobench_dependency(fyaml PkgConfig::FYAML)
  envobench_dependency(serialport PkgConfig::SERIALPORT)
  envobench_dependency(utf8proc PkgConfig::UTF8PROC)
  set(envobench_full_protobuf protobuf::libprotobuf)
  envobench_dependency(protobuf ${envobench_full_protobuf})
  set(envobench_lite_protobuf protobuf::libprotobuf-lite)
endif()
# The lite runtime in a program marked by envobench_lite_program(), the full
# one (which holds it) in every other.
envobench_dependency(protobuf_lite
  $<IF:$<BOOL:$<TARGET_PROPERTY:ENVOBENCH_LITE_PROTOBUF>>,${envobench_lite_protobuf},${envobench_full_protobuf}>)

# envobench_library(NAME SOURCES... [PUBLIC libs...] [PRIVATE libs...]): the
# library NAME from SOURCES, including from the repository's root.
function(envobench_library name)
  cmake_parse_arguments(L "" "" "SOURCES;PUBLIC;PRIVATE" ${ARGN})
  add_library(${name} ${L_SOURCES})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR})
  # Lets a program's link drop the functions and data it does not use.
  target_compile_options(${name} PRIVATE -ffunction-sections -fdata-sections)
  target_link_libraries(${name} PUBLIC ${L_PUBLIC} PRIVATE ${L_PRIVATE})
endfunction()

# envobench_quick_program(TARGET): link options of a program that runs once
# per command.
function(envobench_quick_program target)
  target_link_options(${target} PRIVATE -Wl,--gc-sections)
  if(ENVOBENCH_STATIC_LINK)
    target_link_options(${target} PRIVATE -static-libstdc++ -static-libgcc)
  endif()
endfunction()

# envobench_lite_program(TARGET): a program that runs once per command on the
# lite runtime (envobench).
function(envobench_lite_program target)
  envobench_quick_program(${target})
  set_target_properties(${target} PROPERTIES ENVOBENCH_LITE_PROTOBUF ON)
endfunction()

# envobench_full_program(TARGET): a program that runs once per command on the
# full runtime (re300-diag): with ENVOBENCH_STATIC_LINK it takes the full
# runtime from its static archive, so that no dynamic loader binds
# libprotobuf's and libstdc++'s symbols at every start.
function(envobench_full_program target)
  envobench_quick_program(${target})
  if(ENVOBENCH_STATIC_LINK)
    set_target_properties(${target} PROPERTIES ENVOBENCH_STATIC_PROTOBUF ON)
  endif()
endfunction()
