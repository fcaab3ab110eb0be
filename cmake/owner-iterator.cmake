# The owner iterator: the BPF program of bpf/ compiled with clang's BPF
# target, and bpftool's light skeleton of it (`bpftool gen skeleton -L`),
# which holds the program and the small loader that loads it through the bpf
# system call alone: the tool needs no libbpf at run time. Both are build
# outputs, in the build tree. The skeleton includes libbpf-dev's
# bpf/skel_internal.h and is compiled as C in a library of its own,
# lystrel_owner_iterator, which gives the readers one C function.
#
# The program has no map and no global data (its records leave through the
# iterator's descriptor), so the skeleton calls none of the map helpers of
# skel_internal.h, whose arguments differ between Debian 12's bpftool and
# libbpf-dev.
enable_language(C)
find_program(LYSTREL_BPF_CLANG NAMES clang clang-16 clang-15 clang-14)
find_program(LYSTREL_BPFTOOL NAMES bpftool PATHS /usr/sbin /sbin)
find_path(LYSTREL_SKEL_INTERNAL bpf/skel_internal.h)
if(NOT LYSTREL_BPF_CLANG OR NOT LYSTREL_BPFTOOL OR NOT LYSTREL_SKEL_INTERNAL)
  message(FATAL_ERROR "The owner iterator needs clang, bpftool and libbpf-dev: "
    "run scripts/install-deps.sh build")
endif()

set(LYSTREL_BPF_OUT ${CMAKE_CURRENT_BINARY_DIR}/bpf)
file(MAKE_DIRECTORY ${LYSTREL_BPF_OUT})
# The multiarch folder of the system headers, where asm/types.h lives.
execute_process(COMMAND ${CMAKE_C_COMPILER} -print-multiarch
  OUTPUT_VARIABLE LYSTREL_MULTIARCH OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
set(bpf_includes)
if(LYSTREL_MULTIARCH)
  list(APPEND bpf_includes -idirafter /usr/include/${LYSTREL_MULTIARCH})
endif()
set(bpf_source ${PROJECT_SOURCE_DIR}/bpf/socket_holders.bpf.c)
# The program's BTF names its source file and the folder it was compiled in,
# and the skeleton carries the BTF into the tool: the folders are mapped to
# "." so that the same source gives the same binary wherever it is built.
add_custom_command(
  OUTPUT ${LYSTREL_BPF_OUT}/socket_holders.bpf.o
  COMMAND ${LYSTREL_BPF_CLANG} -target bpf -O2 -g -Wall -Werror ${bpf_includes}
    -ffile-prefix-map=${PROJECT_SOURCE_DIR}=. -ffile-prefix-map=${LYSTREL_BPF_OUT}=.
    -c ${bpf_source} -o ${LYSTREL_BPF_OUT}/socket_holders.bpf.o
  WORKING_DIRECTORY ${LYSTREL_BPF_OUT}
  DEPENDS ${bpf_source}
  COMMENT "Compiling the owner iterator's BPF program"
  VERBATIM)
add_custom_command(
  OUTPUT ${LYSTREL_BPF_OUT}/socket_holders.lskel.h
  COMMAND ${LYSTREL_BPFTOOL} gen skeleton -L ${LYSTREL_BPF_OUT}/socket_holders.bpf.o name socket_holders
    > ${LYSTREL_BPF_OUT}/socket_holders.lskel.h
  DEPENDS ${LYSTREL_BPF_OUT}/socket_holders.bpf.o
  COMMENT "Writing the owner iterator's light skeleton"
  VERBATIM)

add_library(lystrel_owner_iterator STATIC
  bpf/socket_holders_loader.c
  ${LYSTREL_BPF_OUT}/socket_holders.lskel.h)
target_include_directories(lystrel_owner_iterator PUBLIC bpf)
# Generated code: its warnings are bpftool's, not ours.
target_include_directories(lystrel_owner_iterator SYSTEM PRIVATE ${LYSTREL_BPF_OUT})
