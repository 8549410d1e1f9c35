# How envobench's libraries are built and what they link.
#
# envobench runs once per command, so what its process costs to start counts.
# In an ordinary build most of it goes to the full protobuf runtime indexing
# the schema's descriptors before main and to the dynamic loader binding the
# symbols of libprotobuf and libstdc++. envobench needs no reflection, so it
# links the schema's code for the lite runtime; re300-diag, the tests, the
# fuzz targets and re300-sim link the code for the full runtime.
#
# Only a library that holds or includes the generated schema code differs
# between the two runtimes. envobench_library(... PROTOBUF) builds such a
# library twice: NAME for the full runtime and NAME_lite for the lite one;
# every other library is built once and linked by both.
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
#
# A program never links both variants: the schema's classes have the same
# names in both.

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
  envobench_dependency(protobuf
    $<IF:$<BOOL:$<TARGET_PROPERTY:ENVOBENCH_STATIC_PROTOBUF>>,envobench_static_protobuf,protobuf::libprotobuf>)
  envobench_dependency(fmt fmt::fmt-header-only)
  envobench_dependency(fyaml envobench_static_fyaml)
  envobench_dependency(serialport PkgConfig::SERIALPORT)
  envobench_dependency(utf8proc envobench_static_utf8proc)
  set(ENVOBENCH_PROTOBUF_LITE envobench_static_protobuf_lite)
else()
  envobench_dependency(fmt fmt::fmt)
  envobench_dependency(fyaml PkgConfig::FYAML)
  envobench_dependency(serialport PkgConfig::SERIALPORT)
  envobench_dependency(utf8proc PkgConfig::UTF8PROC)
  envobench_dependency(protobuf protobuf::libprotobuf)
  set(ENVOBENCH_PROTOBUF_LITE protobuf::libprotobuf-lite)
endif()

# Sets FULL to whether LIB names the full protobuf runtime.
function(envobench_is_full_protobuf full lib)
  if(lib STREQUAL "protobuf::libprotobuf" OR lib STREQUAL "envobench::protobuf")
    set(${full} TRUE PARENT_SCOPE)
  else()
    set(${full} FALSE PARENT_SCOPE)
  endif()
endfunction()

# Sets OUT to LIBS as the lite variant links them: the full protobuf runtime
# replaced by the lite one, a project library by its _lite variant where it
# has one.
function(envobench_lite_libs out)
  set(libs)
  foreach(lib IN LISTS ARGN)
    envobench_is_full_protobuf(full ${lib})
    if(full)
      set(lib ${ENVOBENCH_PROTOBUF_LITE})
    elseif(TARGET ${lib}_lite)
      set(lib ${lib}_lite)
    endif()
    list(APPEND libs ${lib})
  endforeach()
  set(${out} ${libs} PARENT_SCOPE)
endfunction()

# envobench_library(NAME [PROTOBUF] SOURCES... [PUBLIC libs...]
# [PRIVATE libs...]): the library NAME from SOURCES, including from the
# repository's root. With PROTOBUF (its sources include the generated schema
# code, or a library that does) also NAME_lite, for the lite runtime; the
# libraries it links must be defined before it.
function(envobench_library name)
  cmake_parse_arguments(L "PROTOBUF" "" "SOURCES;PUBLIC;PRIVATE" ${ARGN})
  set(variants "")
  if(L_PROTOBUF)
    list(APPEND variants _lite)
  endif()
  foreach(variant IN ITEMS "" ${variants})
    add_library(${name}${variant} ${L_SOURCES})
    target_include_directories(${name}${variant} PUBLIC ${CMAKE_SOURCE_DIR})
    # Lets a program's link drop the functions and data it does not use.
    target_compile_options(${name}${variant} PRIVATE -ffunction-sections -fdata-sections)
  endforeach()
  target_link_libraries(${name} PUBLIC ${L_PUBLIC} PRIVATE ${L_PRIVATE})
  if(NOT L_PROTOBUF)
    # Built once, it would bring the full runtime into the lite program.
    foreach(lib IN LISTS L_PUBLIC L_PRIVATE)
      envobench_is_full_protobuf(full ${lib})
      if(full OR TARGET ${lib}_lite)
        message(FATAL_ERROR "${name} links ${lib}: define it with envobench_library(${name} PROTOBUF ...)")
      endif()
    endforeach()
  endif()
  if(L_PROTOBUF)
    envobench_lite_libs(lite_public ${L_PUBLIC})
    envobench_lite_libs(lite_private ${L_PRIVATE})
    target_link_libraries(${name}_lite PUBLIC ${lite_public} PRIVATE ${lite_private})
  endif()
endfunction()

# envobench_lite_program(TARGET): link options of a program made of the lite
# variant.
function(envobench_lite_program target)
  target_link_options(${target} PRIVATE -Wl,--gc-sections)
  if(ENVOBENCH_STATIC_LINK)
    target_link_options(${target} PRIVATE -static-libstdc++ -static-libgcc)
  endif()
endfunction()

# envobench_full_program(TARGET): link options of a program made of the
# full-runtime variant that runs once per command (re300-diag): those of
# envobench_lite_program and, with ENVOBENCH_STATIC_LINK, the full runtime
# from its static archive, so that no dynamic loader binds libprotobuf's and
# libstdc++'s symbols at every start.
function(envobench_full_program target)
  envobench_lite_program(${target})
  if(ENVOBENCH_STATIC_LINK)
    set_target_properties(${target} PROPERTIES ENVOBENCH_STATIC_PROTOBUF ON)
  endif()
endfunction()
