# How every program of the tree is linked.
#
# envobench and re300-diag run once per command, so the link decides part of
# what each start costs:
#  - lld (Debian package lld) where the compiler can use it, for the native
#    and the arm64 cross build alike. It decides which shared libraries a
#    program needs after dropping the unused sections (--gc-sections), so
#    --as-needed leaves out a library that only dropped code referred to:
#    libm, which nothing in envobench binds to, is no longer loaded at every
#    start. GNU ld decides before it drops sections and keeps libm.
#  - -z now with -z relro: every symbol is bound at start-up and the whole
#    relocated data (the GOT included) is read-only afterwards (full RELRO).
#    Binding all of envobench's symbols at start-up costs some 70 K
#    instructions and no CPU time the bench can tell apart from its noise.
#  - -z pack-relative-relocs, where the linker takes it (lld 15 and later;
#    Debian 12's lld is 14, so lld-16 is looked for first): the relative
#    relocations of a position-independent program (some 5,500 in
#    envobench, a pointer each to adjust by the load address) go into a
#    packed bitmap table (DT_RELR) that the loader walks word by word,
#    instead of one 24-byte record each. The program then needs glibc 2.36's
#    GLIBC_ABI_DT_RELR, which the linker records; Debian 12 has it.
#    docs/performance.md gives the instructions saved.
# The compiler's defaults stay as they are: position-independent executables
# (PIE) and a non-executable stack. The fuzz build keeps clang's own linker,
# with libFuzzer's runtime.
#
# A cross g++ looks for lld under its target's prefix
# (aarch64-linux-gnu-ld.lld), which the lld package does not install, so
# the linker found here is linked into the build tree and the compiler
# pointed there with -B; the native build takes the same path.

include(CheckCXXSourceCompiles)

option(ENVOBENCH_LLD "Link with lld where the compiler can use it" ON)

set(ENVOBENCH_LINK_OPTIONS -Wl,--as-needed -Wl,-z,relro -Wl,-z,now)
set(ENVOBENCH_LINKED_BY_LLD OFF)
if(ENVOBENCH_LLD AND NOT ENVOBENCH_FUZZ)
  find_program(ENVOBENCH_LLD_EXECUTABLE NAMES ld.lld-16 ld.lld)
  if(ENVOBENCH_LLD_EXECUTABLE)
    set(lld_dir ${CMAKE_BINARY_DIR}/linker)
    file(MAKE_DIRECTORY ${lld_dir})
    file(CREATE_LINK ${ENVOBENCH_LLD_EXECUTABLE} ${lld_dir}/ld.lld SYMBOLIC)
    set(CMAKE_REQUIRED_LINK_OPTIONS -B${lld_dir}/ -fuse-ld=lld)
    check_cxx_source_compiles("int main() { return 0; }" ENVOBENCH_LLD_WORKS)
    unset(CMAKE_REQUIRED_LINK_OPTIONS)
    if(ENVOBENCH_LLD_WORKS)
      list(PREPEND ENVOBENCH_LINK_OPTIONS -B${lld_dir}/ -fuse-ld=lld)
      set(ENVOBENCH_LINKED_BY_LLD ON)
      # An lld before 15 only warns of the option it does not know.
      set(CMAKE_REQUIRED_LINK_OPTIONS -B${lld_dir}/ -fuse-ld=lld -Wl,--fatal-warnings -Wl,-z,pack-relative-relocs)
      check_cxx_source_compiles("int main() { return 0; }" ENVOBENCH_LLD_PACKS_RELOCS)
      unset(CMAKE_REQUIRED_LINK_OPTIONS)
      if(ENVOBENCH_LLD_PACKS_RELOCS)
        list(APPEND ENVOBENCH_LINK_OPTIONS -Wl,-z,pack-relative-relocs)
      endif()
    endif()
  endif()
  if(NOT ENVOBENCH_LINKED_BY_LLD)
    message(STATUS "lld is not usable here; linking with the compiler's default linker")
  endif()
endif()
add_link_options(${ENVOBENCH_LINK_OPTIONS})

# envobench_link_test(PROGRAM): the test Link.PROGRAM, which checks that the
# built program is linked as above (scripts/link_test.sh): PIE, full RELRO,
# a non-executable stack and, when lld links it, no library it does not use.
# The libraries are looked up with the build machine's ldd, so a cross build
# leaves the test out.
function(envobench_link_test program)
  if(NOT ENVOBENCH_TESTS OR CMAKE_CROSSCOMPILING)
    return()
  endif()
  set(only_used)
  if(ENVOBENCH_LINKED_BY_LLD)
    set(only_used --only-used-libraries)
  endif()
  add_test(NAME Link.${program}
    COMMAND bash ${CMAKE_SOURCE_DIR}/scripts/link_test.sh ${only_used} $<TARGET_FILE:${program}>)
endfunction()
