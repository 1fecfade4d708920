# include(KestraCPack), in place of include(CPack) after the project's
# CPACK_ settings: `cpack -G External` then makes
# ${CPACK_PACKAGE_FILE_NAME}.exe, a package of CPack's staged install tree
# (what the install rules put below the prefix, every component in one).
#
# CPACK_PACKAGE_NAME, CPACK_PACKAGE_VERSION and CPACK_PACKAGE_VENDOR (when
# the project sets it) give the product name, version and company, where
# kestra-pack has those options. KESTRA_CPACK_<KEYWORD> gives any other
# option, named as kestra_add_package()'s keywords: KESTRA_CPACK_FOLDER the
# default folder (without it the package proposes the stub's own),
# KESTRA_CPACK_START_MESSAGE, KESTRA_CPACK_AUTO ON, ...; it also overrides a
# value taken from a CPACK_ variable.
if(NOT COMMAND kestra_add_package)
    message(FATAL_ERROR "KestraCPack: find_package(Kestra) first")
endif()

# Whether the project names a vendor: CPack's own default ("Humanity") is
# no company name.
if(DEFINED CPACK_PACKAGE_VENDOR)
    set(_kestra_vendor_given TRUE)
else()
    set(_kestra_vendor_given FALSE)
endif()

# Every KESTRA_CPACK_ variable must name an option.
_kestra_keywords(_kestra_flags _kestra_values)
get_cmake_property(_kestra_variables VARIABLES)
foreach(_kestra_variable IN LISTS _kestra_variables)
    if(NOT _kestra_variable MATCHES "^KESTRA_CPACK_(.+)$")
        continue()
    endif()
    set(_kestra_keyword "${CMAKE_MATCH_1}")
    if(_kestra_keyword MATCHES "^(OUTPUT|FROM|ZIP|DEPFILE)$")
        message(FATAL_ERROR "KestraCPack: ${_kestra_variable} is set by CPack (the package of its staged tree)")
    elseif(_kestra_keyword STREQUAL "PASSWORD")
        message(FATAL_ERROR "KestraCPack: no password is written into the build files; "
            "set KESTRA_CPACK_PASSWORD_FILE to a file whose first line is the password")
    elseif(_kestra_keyword MATCHES "^SPAN")
        message(FATAL_ERROR "KestraCPack: ${_kestra_variable}: CPack makes one file; "
            "make a set of disks with kestra_add_package()")
    elseif(NOT _kestra_keyword IN_LIST _kestra_flags AND NOT _kestra_keyword IN_LIST _kestra_values)
        list(JOIN _kestra_flags " " _kestra_flag_list)
        list(JOIN _kestra_values " " _kestra_value_list)
        message(FATAL_ERROR "KestraCPack: ${_kestra_variable} names no option of kestra-pack. "
            "Options with a value: ${_kestra_value_list}; flags: ${_kestra_flag_list}")
    endif()
endforeach()

set(CPACK_EXTERNAL_ENABLE_STAGING ON)
set(CPACK_EXTERNAL_PACKAGE_SCRIPT "${CMAKE_CURRENT_LIST_DIR}/KestraCPackExternal.cmake")
set(CPACK_KESTRA_SETTINGS "${CMAKE_BINARY_DIR}/KestraCPackSettings.cmake")
if(NOT DEFINED CPACK_GENERATOR)
    set(CPACK_GENERATOR External)
endif()
include(CPack)

# CPack has set its defaults now (name, version, file name).
_kestra_cpack_arguments(_kestra_arguments)
_kestra_stub("${KESTRA_CPACK_STUB}" _kestra_stub "KestraCPack")

# What the External script needs, each value kept exactly (CPackConfig.cmake
# would take the backslashes of a Windows folder as escapes).
function(_kestra_cpack_quoted value out)
    set(equals "=")
    while(value MATCHES "]${equals}]")
        string(APPEND equals "=")
    endwhile()
    set(${out} "[${equals}[${value}]${equals}]" PARENT_SCOPE)
endfunction()
get_target_property(_kestra_tool Kestra::kestra-pack IMPORTED_LOCATION)
_kestra_cpack_quoted("${_kestra_tool}" _kestra_tool)
_kestra_cpack_quoted("${_kestra_stub}" _kestra_stub)
_kestra_cpack_quoted("${CMAKE_CURRENT_SOURCE_DIR}" _kestra_folder)
string(CONCAT _kestra_settings "# Written by KestraCPack for cpack -G External.\n"
    "set(KESTRA_PACK ${_kestra_tool})\n"
    "set(KESTRA_STUB ${_kestra_stub})\n"
    "set(KESTRA_WORKING_DIRECTORY ${_kestra_folder})\n"
    "set(KESTRA_ARGUMENTS)\n")
foreach(_kestra_argument IN LISTS _kestra_arguments)
    _kestra_cpack_quoted("${_kestra_argument}" _kestra_argument)
    string(APPEND _kestra_settings "string(REPLACE \";\" \"\\\\;\" _kestra_argument ${_kestra_argument})\n"
        "list(APPEND KESTRA_ARGUMENTS \"\${_kestra_argument}\")\n")
endforeach()
file(WRITE "${CPACK_KESTRA_SETTINGS}" "${_kestra_settings}")
