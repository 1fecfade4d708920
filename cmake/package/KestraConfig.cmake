# find_package(Kestra): kestra-pack as the imported executable
# Kestra::kestra-pack, the stub it takes (Kestra_STUB), the function
# kestra_add_package() and, through include(KestraCPack), a CPack generator.
#
# This file lies in PREFIX/lib/cmake/Kestra; kestra-pack in PREFIX/bin and
# the stub in PREFIX/share/kestra, as cmake --install puts them.
cmake_policy(PUSH)
cmake_policy(VERSION 3.25)

get_filename_component(_kestra_prefix "${CMAKE_CURRENT_LIST_DIR}/../../.." ABSOLUTE)
set(Kestra_PACK_EXECUTABLE "${_kestra_prefix}/bin/kestra-pack${CMAKE_HOST_EXECUTABLE_SUFFIX}")
if(NOT EXISTS "${Kestra_PACK_EXECUTABLE}")
    set(Kestra_FOUND FALSE)
    set(Kestra_NOT_FOUND_MESSAGE "kestra-pack is not installed beside this package: ${Kestra_PACK_EXECUTABLE}")
    cmake_policy(POP)
    return()
endif()
if(NOT TARGET Kestra::kestra-pack)
    add_executable(Kestra::kestra-pack IMPORTED)
    set_target_properties(Kestra::kestra-pack PROPERTIES IMPORTED_LOCATION "${Kestra_PACK_EXECUTABLE}")
endif()

# The stub as kestra-pack finds it without --stub: the file KESTRA_STUB
# names (here: when CMake runs), else kestra-sfx.exe beside kestra-pack,
# else the installed one. Kestra_STUB_PLACES says where it looked.
set(Kestra_STUB "Kestra_STUB-NOTFOUND")
set(Kestra_STUB_PLACES)
if(NOT "$ENV{KESTRA_STUB}" STREQUAL "")
    list(APPEND Kestra_STUB_PLACES "KESTRA_STUB: $ENV{KESTRA_STUB}")
    if(EXISTS "$ENV{KESTRA_STUB}" AND NOT IS_DIRECTORY "$ENV{KESTRA_STUB}")
        get_filename_component(Kestra_STUB "$ENV{KESTRA_STUB}" ABSOLUTE)
    endif()
else()
    list(APPEND Kestra_STUB_PLACES "KESTRA_STUB: not set")
    foreach(_kestra_place "${_kestra_prefix}/bin/kestra-sfx.exe" "${_kestra_prefix}/share/kestra/kestra-sfx.exe")
        list(APPEND Kestra_STUB_PLACES "${_kestra_place}")
        if(EXISTS "${_kestra_place}")
            set(Kestra_STUB "${_kestra_place}")
            break()
        endif()
    endforeach()
endif()

# The options of `kestra-pack build`, asked of kestra-pack itself once and
# kept in the cache until kestra-pack changes: each becomes a keyword of
# kestra_add_package() and a KESTRA_CPACK_ variable.
file(TIMESTAMP "${Kestra_PACK_EXECUTABLE}" _kestra_stamp "%s" UTC)
if(NOT "${_KESTRA_OPTIONS_KEY}" STREQUAL "${Kestra_PACK_EXECUTABLE}@${_kestra_stamp}")
    execute_process(COMMAND "${Kestra_PACK_EXECUTABLE}" build --list-options
        OUTPUT_VARIABLE _kestra_listed ERROR_VARIABLE _kestra_error RESULT_VARIABLE _kestra_result)
    if(NOT _kestra_result EQUAL 0 OR NOT _kestra_listed MATCHES "--output value")
        set(Kestra_FOUND FALSE)
        set(Kestra_NOT_FOUND_MESSAGE
            "${Kestra_PACK_EXECUTABLE} build --list-options failed (${_kestra_result}): ${_kestra_error}")
        cmake_policy(POP)
        return()
    endif()
    string(REGEX REPLACE "\n$" "" _kestra_listed "${_kestra_listed}")
    string(REPLACE "\n" ";" _kestra_listed "${_kestra_listed}")
    set(_KESTRA_OPTIONS "${_kestra_listed}" CACHE INTERNAL "kestra-pack build's options: --NAME value|flag")
    set(_KESTRA_OPTIONS_KEY "${Kestra_PACK_EXECUTABLE}@${_kestra_stamp}" CACHE INTERNAL "")
endif()

list(APPEND CMAKE_MODULE_PATH "${CMAKE_CURRENT_LIST_DIR}")
include("${CMAKE_CURRENT_LIST_DIR}/KestraFunctions.cmake")

unset(_kestra_prefix)
unset(_kestra_place)
unset(_kestra_stamp)
unset(_kestra_listed)
unset(_kestra_error)
unset(_kestra_result)
cmake_policy(POP)
