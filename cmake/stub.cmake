# The stub: a PE32 i386 GUI program, size-optimised and stripped, with no C++
# runtime. The process entry is our own, so the C runtime's start-up code is
# not linked; msvcrt.dll provides the few C functions that zlib and the
# compiler call.
set(KESTRA_STUB_FLAGS -Os -fno-exceptions -fno-rtti -fno-asynchronous-unwind-tables
    -fno-unwind-tables -fno-threadsafe-statics -ffunction-sections -fdata-sections
    -fno-stack-protector -Wall -Wextra -Wno-unused-parameter)

add_executable(kestra-sfx WIN32 ${KESTRA_SYSTEM_SOURCES} ${CMAKE_SOURCE_DIR}/startup/process_entry.cpp
    ${KESTRA_RESOURCES_CPP} ${CMAKE_SOURCE_DIR}/resources/stub.rc)
target_include_directories(kestra-sfx PRIVATE ${CMAKE_SOURCE_DIR})
target_compile_options(kestra-sfx PRIVATE ${KESTRA_STUB_FLAGS})
set_target_properties(kestra-sfx PROPERTIES LINKER_LANGUAGE CXX)
target_link_options(kestra-sfx PRIVATE -s -static -nostartfiles -nostdlib -mwindows
    -Wl,--gc-sections -Wl,-e,_sfxProcessEntry@0 -Wl,--enable-stdcall-fixup)
# Order matters for static archives: zlib, then libgcc's helpers, then the
# system import libraries.
target_link_libraries(kestra-sfx PRIVATE -lz -lgcc -lmsvcrt -lkernel32 -luser32 -lgdi32 -lshell32 -ladvapi32)

add_custom_command(TARGET kestra-sfx POST_BUILD
    COMMAND ${CMAKE_COMMAND} -DFILE=$<TARGET_FILE:kestra-sfx> -P ${CMAKE_SOURCE_DIR}/cmake/print_size.cmake)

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

# cmake --install: the stub where an installed kestra-pack looks for it.
install(TARGETS kestra-sfx RUNTIME DESTINATION share/kestra)

# The program that the Wine tests of program starting have the stub start:
# it notes its command line and current folder next to itself.
add_executable(kestra-record-start WIN32 ${CMAKE_SOURCE_DIR}/tests/wine/record_start.c)
target_link_options(kestra-record-start PRIVATE -static -s)
