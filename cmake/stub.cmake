# The stub: a PE32 i386 GUI program, size-optimised and stripped, with no C++
# runtime. The process entry is our own, so the C runtime's start-up code is
# not linked; platform/win32/stub_runtime.cpp has the few C functions that
# the compiler calls and zlib's default allocation functions, and msvcrt.dll
# only setjmp and longjmp.
# Functions get a section each so that the linker drops the unused ones.
# Data does not: this compiler gives zero-initialised data its own section
# only as initialised data, which would store the state record's zeroes in
# the file; kept together it stays in .bss.
# Code generation, the same at compile and link time (LTO generates the code
# at link time):
# - -Oz, and no inlining of a function only because it is called once: the
#   big functions stay apart, with less code copied into each;
# - no interprocedural constant propagation: its clones carry the same
#   addresses twice, with a base relocation for each;
# - no early inlining, no tail merging of trees, no shrink-wrapping, no
#   sibling calls, and register allocation over all regions: each measured
#   a little smaller (a sibling call of a stdcall function must first move
#   its arguments down the caller's frame);
# - no frame pointer: locals and arguments are reached through ESP, and EBP
#   is one more register for the allocator; the saving of EBP and the frame
#   set-up go from every function (over a kilobyte in all). Nothing walks
#   the stack: setjmp saves EBP like any other register;
# - arguments pushed, not stored into a frame area: a push is two to five
#   bytes, a store four to eight, and every call of a stdcall function
#   needed a stack correction after it. GCC keeps the store form whenever
#   stack probes are on, so they are off; no frame comes near the 4 KiB
#   guard page (the largest is under 2 KiB), and a frame that grows past
#   4000 bytes fails the build instead of skipping the guard page.
# KESTRA_STUB_EXTRA (a cache list, empty by default) adds flags to these, to
# measure what a flag does to the size.
set(KESTRA_STUB_CODEGEN -Oz -fomit-frame-pointer -fno-inline-functions-called-once -fno-ipa-cp -fno-early-inlining
    -fno-tree-tail-merge -fno-shrink-wrap -fno-optimize-sibling-calls -fira-region=all -mno-stack-arg-probe -mno-accumulate-outgoing-args
    -mpreferred-stack-boundary=2 -Werror=frame-larger-than=4000 ${KESTRA_STUB_EXTRA})
set(KESTRA_STUB_FLAGS ${KESTRA_STUB_CODEGEN} -fno-exceptions -fno-rtti -fno-asynchronous-unwind-tables
    -fno-unwind-tables -fno-threadsafe-statics -ffunction-sections -fmerge-all-constants
    -fno-ident -fno-stack-protector -flto -Wall -Wextra -Wno-unused-parameter)

add_executable(kestra-sfx WIN32 ${KESTRA_SYSTEM_SOURCES} ${CMAKE_SOURCE_DIR}/startup/process_entry.cpp
    ${CMAKE_SOURCE_DIR}/platform/win32/stub_runtime.cpp ${KESTRA_RESOURCES_CPP} ${KESTRA_CATALOG_NAMES_H}
    ${CMAKE_SOURCE_DIR}/resources/stub.rc)
# The stub's own memcpy and friends must not be turned back into calls to
# themselves.
set_source_files_properties(${CMAKE_SOURCE_DIR}/platform/win32/stub_runtime.cpp PROPERTIES
    COMPILE_OPTIONS "-fno-builtin;-fno-tree-loop-distribute-patterns;-fno-lto")
target_include_directories(kestra-sfx PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR})
target_compile_options(kestra-sfx PRIVATE ${KESTRA_STUB_FLAGS})
set_target_properties(kestra-sfx PROPERTIES LINKER_LANGUAGE CXX)
# The resources carry the project's version; they change with the manifest
# and the icon as well.
set_source_files_properties(${CMAKE_SOURCE_DIR}/resources/stub.rc PROPERTIES
    COMPILE_DEFINITIONS "KESTRA_VERSION_MAJOR=${PROJECT_VERSION_MAJOR};KESTRA_VERSION_MINOR=${PROJECT_VERSION_MINOR};KESTRA_VERSION_PATCH=${PROJECT_VERSION_PATCH};KESTRA_VERSION_TWEAK=${PROJECT_VERSION_TWEAK}"
    OBJECT_DEPENDS "${CMAKE_SOURCE_DIR}/resources/kestra.manifest;${CMAKE_SOURCE_DIR}/resources/kestra.ico;${CMAKE_SOURCE_DIR}/resources/resource_numbers.h")
# cmake/stub.ld lays the sections out (read-only data merged into .text,
# library unwind tables dropped).
# The image is terminal-server aware, and marked as registering no
# exception handler: nothing in it, zlib and libgcc included, installs one
# (no C runtime start-up, no exceptions; msvcrt's _setjmp3 and longjmp are
# called with no unwind function of the stub's own).
target_link_options(kestra-sfx PRIVATE -s -static -nostartfiles -nostdlib -mwindows -Wl,--tsaware -Wl,--no-seh
    -Wl,--gc-sections -Wl,-e,_sfxProcessEntry@0 -Wl,--enable-stdcall-fixup
    -Wl,-T,${CMAKE_SOURCE_DIR}/cmake/stub.ld -Wl,-Map,${CMAKE_BINARY_DIR}/kestra-sfx.map
    -flto -ffunction-sections ${KESTRA_STUB_CODEGEN})
set_target_properties(kestra-sfx PROPERTIES LINK_DEPENDS ${CMAKE_SOURCE_DIR}/cmake/stub.ld)
# Order matters for static archives: zlib, then libgcc's helpers, then the
# system import libraries.
target_link_libraries(kestra-sfx PRIVATE -lz -lgcc -lmsvcrt -lkernel32 -luser32 -lgdi32 -lshell32 -ladvapi32)

# The size, the sections and the largest contributors, after every link.
add_custom_command(TARGET kestra-sfx POST_BUILD
    COMMAND python3 ${CMAKE_SOURCE_DIR}/cmake/stub_size.py $<TARGET_FILE:kestra-sfx> ${CMAKE_BINARY_DIR}/kestra-sfx.map)

# cmake --install: the stub where an installed kestra-pack looks for it.
install(TARGETS kestra-sfx RUNTIME DESTINATION share/kestra)


# The Wine tests' helper programs, built only for the tests (scripts/build.sh
# turns BUILD_TESTING on; the win32 preset alone builds the product).
option(BUILD_TESTING "Build the Wine tests' helper programs" OFF)
if(BUILD_TESTING)
    # A tiny 32-bit console program that tells the Wine tests whether this
    # machine can run 32-bit Windows programs at all, and whether they get a
    # window (it also readies Wine's desktop before the tests).
    add_executable(kestra-wine-probe ${CMAKE_SOURCE_DIR}/tests/wine/probe.c)
    target_link_options(kestra-wine-probe PRIVATE -static -s)
    target_link_libraries(kestra-wine-probe PRIVATE user32)

    # The Wine tests' dialog driver: finds a window by its caption and sends its
    # controls messages (text, check state, button presses).
    add_executable(kestra-dialog-driver ${CMAKE_SOURCE_DIR}/tests/wine/drive_dialog.c)
    target_compile_options(kestra-dialog-driver PRIVATE -Os -Wall -Wextra)
    target_link_options(kestra-dialog-driver PRIVATE -static -s)
    target_link_libraries(kestra-dialog-driver PRIVATE gdi32)

    # The Wine tests' helper: defines removable drives through Wine's mount
    # manager (a disk change for a running program).
    add_executable(kestra-wine-helper ${CMAKE_SOURCE_DIR}/tests/wine/wine_helper.c)
    target_link_options(kestra-wine-helper PRIVATE -static -s)

    # The Wine tests' window watcher: starts a package and notes every window
    # that it and the processes it starts make, and its whole exit code.
    add_executable(kestra-window-watcher ${CMAKE_SOURCE_DIR}/tests/wine/window_watcher.c)
    target_link_options(kestra-window-watcher PRIVATE -static -s)

    # The program that the Wine tests of program starting have the stub start:
    # it notes its command line and current folder next to itself.
    add_executable(kestra-record-start WIN32 ${CMAKE_SOURCE_DIR}/tests/wine/record_start.c)
    target_link_options(kestra-record-start PRIVATE -static -s)

    # The program that run-and-clean-up packages carry in the Wine tests: it
    # notes its command line and folder in a file named on its command line,
    # can start a copy of itself that outlives it, and exits with 3010.
    add_executable(kestra-temp-program WIN32 ${CMAKE_SOURCE_DIR}/tests/wine/temp_program.c)
    target_link_options(kestra-temp-program PRIVATE -static -s)

    # The Wine tests of names and texts in any language: a launcher that
    # starts programs with UTF-16 command lines and environments and notes
    # their whole exit codes, the program their packages run (it notes its
    # command line, folder and files through the wide calls), and a reader
    # of a window's texts as UTF-16.
    add_executable(kestra-wide-launcher WIN32 ${CMAKE_SOURCE_DIR}/tests/wine/wide_launcher.c)
    target_link_options(kestra-wide-launcher PRIVATE -static -s)
    target_link_libraries(kestra-wide-launcher PRIVATE shell32)
    add_executable(kestra-record-wide WIN32 ${CMAKE_SOURCE_DIR}/tests/wine/record_wide.c)
    target_link_options(kestra-record-wide PRIVATE -static -s)
    add_executable(kestra-window-texts WIN32 ${CMAKE_SOURCE_DIR}/tests/wine/window_texts.c)
    target_link_options(kestra-window-texts PRIVATE -static -s)
    target_link_libraries(kestra-window-texts PRIVATE shell32)

    # A library the Wine tests plant beside a package under the names of the
    # libraries the stub loads, to show that none of them is taken from there.
    add_library(kestra-planted-dll SHARED ${CMAKE_SOURCE_DIR}/tests/wine/planted_dll.c)
    set_target_properties(kestra-planted-dll PROPERTIES PREFIX "" OUTPUT_NAME "kestra-planted")
    target_link_options(kestra-planted-dll PRIVATE -nostdlib -s -Wl,-e,_DllMain@12)
    target_link_libraries(kestra-planted-dll PRIVATE kernel32)
endif()
