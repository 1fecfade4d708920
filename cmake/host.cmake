# Host build: the system code over platform/host/, the host runner and the
# tests.
find_package(ZLIB REQUIRED)
find_package(GTest REQUIRED)
find_package(Python3 REQUIRED COMPONENTS Interpreter)
include(CTest)

set(KESTRA_WARNINGS -Wall -Wextra -Wno-unused-parameter)
if(KESTRA_SANITIZE)
    add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=all)
    add_link_options(-fsanitize=address,undefined)
endif()

file(GLOB KESTRA_HOST_PLATFORM_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/platform/host/*.cpp)
add_library(kestra_platform_host STATIC ${KESTRA_HOST_PLATFORM_SOURCES})
target_include_directories(kestra_platform_host PUBLIC ${CMAKE_SOURCE_DIR})
target_compile_options(kestra_platform_host PRIVATE ${KESTRA_WARNINGS})
# bcrypt.dll's cryptography, modelled over OpenSSL.
find_package(OpenSSL REQUIRED COMPONENTS Crypto)
target_link_libraries(kestra_platform_host PUBLIC OpenSSL::Crypto)

add_library(kestra_system_host STATIC ${KESTRA_SYSTEM_SOURCES} ${KESTRA_RESOURCES_CPP} ${KESTRA_CATALOG_NAMES_H})
target_include_directories(kestra_system_host PUBLIC ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR})
target_compile_options(kestra_system_host PRIVATE ${KESTRA_WARNINGS} -fno-exceptions -fno-rtti)
target_link_libraries(kestra_system_host PUBLIC kestra_platform_host ZLIB::ZLIB)

# Running a package on the host desktop (kestra-host-run and its library,
# which the tests and the fuzz targets use too).
add_subdirectory(${CMAKE_SOURCE_DIR}/tools ${CMAKE_BINARY_DIR}/tools)

# The benchmark's floor for deflated data: zlib's decoding alone.
add_executable(kestra-inflate-alone ${CMAKE_SOURCE_DIR}/bench/inflate_alone.cpp)
target_include_directories(kestra-inflate-alone PRIVATE ${CMAKE_SOURCE_DIR})
target_link_libraries(kestra-inflate-alone PRIVATE ZLIB::ZLIB)

if(BUILD_TESTING)
    include(GoogleTest)
    set(KESTRA_WIN32_BUILD ${CMAKE_SOURCE_DIR}/build/win32 CACHE PATH "The win32 preset's build folder")

    # What the tests share: fixtures, made-up archives and stubs, trees.
    file(GLOB KESTRA_TEST_SUPPORT_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/support/*.cpp)
    add_library(kestra_test_support STATIC ${KESTRA_TEST_SUPPORT_SOURCES})
    target_link_libraries(kestra_test_support PUBLIC kestra_package_host kestra_builder GTest::gtest)
    target_compile_definitions(kestra_test_support PUBLIC
        KESTRA_SOURCE_DIR="${CMAKE_SOURCE_DIR}" KESTRA_BINARY_DIR="${CMAKE_BINARY_DIR}")

    # One GoogleTest program per tier, each case its own test labelled with
    # its tier, the real stub in reach of every one (the packager they find
    # in this build).
    # Cases named *Gib* pack gigabytes (sparse files, so little disk), and
    # cases named *ManyEntries* bound the memory of a packager that is not
    # sanitized: they are labelled long instead of their tier (-LE long
    # leaves them out) and given more time.
    foreach(tier unit system builder)
        file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/${tier}/*.cpp)
        list(FILTER sources EXCLUDE REGEX "/large_package_test\\.cpp$")
        add_executable(kestra_${tier}_tests ${sources})
        target_link_libraries(kestra_${tier}_tests PRIVATE kestra_test_support GTest::gtest_main)
        gtest_discover_tests(kestra_${tier}_tests
            DISCOVERY_TIMEOUT 120 NO_PRETTY_VALUES TEST_FILTER -*Gib*:*ManyEntries*
            PROPERTIES LABELS ${tier}
                ENVIRONMENT KESTRA_STUB=${KESTRA_WIN32_BUILD}/kestra-sfx.exe)
        gtest_discover_tests(kestra_${tier}_tests
            DISCOVERY_TIMEOUT 120 NO_PRETTY_VALUES TEST_FILTER *Gib*:*ManyEntries*
            PROPERTIES LABELS long TIMEOUT 900
                ENVIRONMENT KESTRA_STUB=${KESTRA_WIN32_BUILD}/kestra-sfx.exe)
    endforeach()
    # The packager's spanned set of GiB is unzipped across its disks by the host runner.
    target_compile_definitions(kestra_builder_tests PRIVATE KESTRA_HOST_RUN="$<TARGET_FILE:kestra-host-run>")
    add_dependencies(kestra_builder_tests kestra-host-run)

    # Packages of many GiB: their own program, so that they have their own
    # label ("large": -LE large leaves them out of a hurried run) and time
    # limit and run one at a time; the 16 GiB one runs kestra-host-run as a
    # child to measure its memory.
    add_executable(kestra_large_tests ${CMAKE_SOURCE_DIR}/tests/system/large_package_test.cpp
        ${CMAKE_SOURCE_DIR}/tests/system/zip64_boundaries_test.cpp)
    target_link_libraries(kestra_large_tests PRIVATE kestra_test_support GTest::gtest_main)
    target_compile_definitions(kestra_large_tests PRIVATE KESTRA_LARGE_TESTS
        KESTRA_HOST_RUN="$<TARGET_FILE:kestra-host-run>")
    add_dependencies(kestra_large_tests kestra-host-run)
    gtest_discover_tests(kestra_large_tests
        DISCOVERY_TIMEOUT 120 NO_PRETTY_VALUES
        PROPERTIES LABELS large TIMEOUT 900 RUN_SERIAL TRUE)

    # Wine tests drive the real stub from the win32 build next to this one:
    # each file one test, its cases reported one by one in a JUnit file.
    if(NOT KESTRA_SANITIZE)
        find_program(KESTRA_PYTEST NAMES pytest-3 pytest REQUIRED)
        file(GLOB KESTRA_WINE_TESTS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/wine/test_*.py)
        foreach(test ${KESTRA_WINE_TESTS})
            get_filename_component(name ${test} NAME_WE)
            add_test(NAME wine.${name}
                COMMAND ${KESTRA_PYTEST} -p no:cacheprovider -rs --junitxml=${CMAKE_BINARY_DIR}/wine-reports/${name}.xml
                    ${test})
            set_tests_properties(wine.${name} PROPERTIES LABELS wine
                ENVIRONMENT "KESTRA_STUB=${KESTRA_WIN32_BUILD}/kestra-sfx.exe;KESTRA_PACK=$<TARGET_FILE:kestra-pack>;KESTRA_HOST_RUN=$<TARGET_FILE:kestra-host-run>;KESTRA_HOST_BUILD=${CMAKE_BINARY_DIR};PYTHONDONTWRITEBYTECODE=1"
                RESOURCE_LOCK wine TIMEOUT 900)
        endforeach()
        # Packages of many GiB, made, signed and unzipped under the emulator:
        # labelled long as well, and given more time.
        set_tests_properties(wine.test_large_packages PROPERTIES LABELS "wine;long" TIMEOUT 1800)
        # Six stub runs under several locales and DPIs; on a loaded machine
        # one may take minutes to show its dialogs.
        set_tests_properties(wine.test_languages PROPERTIES TIMEOUT 1800)

        # cmake --install of this build and of the win32 build into a temporary prefix.
        add_test(NAME install COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/install/test_install.py)
        set_tests_properties(install PROPERTIES LABELS install
            ENVIRONMENT "KESTRA_HOST_BUILD=${CMAKE_BINARY_DIR};KESTRA_WIN32_BUILD=${KESTRA_WIN32_BUILD}")
        # The CMake package's helpers, on option lists of today's and later kestra-pack.
        add_test(NAME cmake_package_functions
            COMMAND ${CMAKE_COMMAND} -P ${CMAKE_SOURCE_DIR}/tests/install/cmake_functions_test.cmake)
        set_tests_properties(cmake_package_functions PROPERTIES LABELS install)
    endif()
endif()
