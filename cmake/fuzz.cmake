# libFuzzer targets (the fuzz preset): the system code and the packager are
# built with coverage feedback and sanitizers; bench/fuzz.sh runs them.
set(KESTRA_FUZZ_FLAGS -fsanitize=fuzzer,address,undefined)

set(KESTRA_CONFINED_RUN_SOURCES ${CMAKE_SOURCE_DIR}/tests/support/confined_run.cpp
    ${CMAKE_SOURCE_DIR}/tools/package_host.cpp ${CMAKE_SOURCE_DIR}/tools/disk_set.cpp)
add_executable(stub_fuzz ${CMAKE_SOURCE_DIR}/fuzz/stub_fuzz.cpp ${KESTRA_CONFINED_RUN_SOURCES})
target_link_libraries(stub_fuzz PRIVATE kestra_system_host)

add_executable(span_fuzz ${CMAKE_SOURCE_DIR}/fuzz/span_fuzz.cpp ${KESTRA_CONFINED_RUN_SOURCES})
target_link_libraries(span_fuzz PRIVATE kestra_system_host)

add_executable(pack_fuzz ${CMAKE_SOURCE_DIR}/fuzz/pack_fuzz.cpp ${CMAKE_SOURCE_DIR}/tests/support/test_stub.cpp)
target_link_libraries(pack_fuzz PRIVATE kestra_builder)

foreach(target stub_fuzz span_fuzz pack_fuzz)
    target_compile_options(${target} PRIVATE ${KESTRA_FUZZ_FLAGS})
    target_link_options(${target} PRIVATE ${KESTRA_FUZZ_FLAGS})
endforeach()

# Writes the synthetic stub for the seed packages.
add_executable(kestra-fuzz-stub ${CMAKE_SOURCE_DIR}/fuzz/write_stub.cpp ${CMAKE_SOURCE_DIR}/tests/support/test_stub.cpp)
target_link_libraries(kestra-fuzz-stub PRIVATE kestra_builder)
