# The libraries envobench is made of come in two variants built from the same
# sources:
#
#   NAME       schema code for the full protobuf runtime (reflection); the
#              tests, the fuzz targets and re300-sim link these
#   NAME_lite  schema code for the lite runtime; the envobench program links
#              these and nothing else
#
# envobench runs once per command, so what its process costs to start counts.
# In an ordinary build most of it goes to the full runtime indexing the
# schema's descriptors before main and to the dynamic loader binding the
# symbols of libprotobuf and libstdc++. envobench needs no reflection, so its
# variant uses the lite runtime; with ENVOBENCH_STATIC_LINK it also takes
# protobuf-lite, yaml-cpp and utf8proc from their static archives, fmt
# header-only (Debian ships no static libfmt, and the shared one would bring
# libstdc++.so back) and libstdc++ and libgcc statically.
# liburiparser has no static archive and stays shared (a small C library).
# libserialport is LGPL-3.0-or-later and stays shared too, so that anyone can
# run envobench with another build of it, as that licence asks.
#
# A program never links both variants: the schema's classes have the same
# names in both.

if(ENVOBENCH_SANITIZE OR ENVOBENCH_FUZZ)
  set(envobench_static_link_default OFF)
else()
  set(envobench_static_link_default ON)
endif()
option(ENVOBENCH_STATIC_LINK
  "Link envobench statically against protobuf-lite, yaml-cpp, utf8proc and the C++ runtime"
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

# What the lite variant links in place of each imported library (pairs).
if(ENVOBENCH_STATIC_LINK)
  envobench_static_archive(envobench_lite_protobuf protobuf::libprotobuf-lite libprotobuf-lite.a Threads::Threads)
  envobench_static_archive(envobench_lite_yaml_cpp yaml-cpp libyaml-cpp.a)
  envobench_static_archive(envobench_lite_utf8proc PkgConfig::UTF8PROC libutf8proc.a)
  set(ENVOBENCH_LITE_SUBSTITUTES
    protobuf::libprotobuf envobench_lite_protobuf
    fmt::fmt fmt::fmt-header-only
    yaml-cpp envobench_lite_yaml_cpp
    PkgConfig::UTF8PROC envobench_lite_utf8proc)
else()
  set(ENVOBENCH_LITE_SUBSTITUTES protobuf::libprotobuf protobuf::libprotobuf-lite)
endif()

# Sets OUT to LIBS with each library replaced by its lite counterpart: a
# project library by its _lite variant, an imported one by its substitute.
function(envobench_lite_libs out)
  set(libs)
  foreach(lib IN LISTS ARGN)
    list(FIND ENVOBENCH_LITE_SUBSTITUTES ${lib} i)
    if(i GREATER_EQUAL 0)
      math(EXPR i "${i} + 1")
      list(GET ENVOBENCH_LITE_SUBSTITUTES ${i} lib)
    elseif(TARGET ${lib}_lite)
      set(lib ${lib}_lite)
    elseif(TARGET ${lib})
      get_target_property(imported ${lib} IMPORTED)
      if(NOT imported)
        message(FATAL_ERROR "${lib} has no lite variant: define it with envobench_library")
      endif()
    endif()
    list(APPEND libs ${lib})
  endforeach()
  set(${out} ${libs} PARENT_SCOPE)
endfunction()

# envobench_library(NAME SOURCES... [PUBLIC libs...] [PRIVATE libs...]):
# the libraries NAME and NAME_lite from SOURCES, both including from the
# repository's root. The libraries a variant links must be defined before it.
function(envobench_library name)
  cmake_parse_arguments(L "" "" "SOURCES;PUBLIC;PRIVATE" ${ARGN})
  envobench_lite_libs(lite_public ${L_PUBLIC})
  envobench_lite_libs(lite_private ${L_PRIVATE})
  foreach(variant IN ITEMS "" _lite)
    add_library(${name}${variant} ${L_SOURCES})
    target_include_directories(${name}${variant} PUBLIC ${CMAKE_SOURCE_DIR})
  endforeach()
  target_link_libraries(${name} PUBLIC ${L_PUBLIC} PRIVATE ${L_PRIVATE})
  target_link_libraries(${name}_lite PUBLIC ${lite_public} PRIVATE ${lite_private})
  # Lets the program's link drop the functions and data it does not use.
  target_compile_options(${name}_lite PRIVATE -ffunction-sections -fdata-sections)
endfunction()

# envobench_lite_program(TARGET): link options of a program made of the lite
# variant.
function(envobench_lite_program target)
  target_link_options(${target} PRIVATE -Wl,--gc-sections)
  if(ENVOBENCH_STATIC_LINK)
    target_link_options(${target} PRIVATE -static-libstdc++ -static-libgcc)
  endif()
endfunction()
