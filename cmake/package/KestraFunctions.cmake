# kestra_add_package() and the helpers it shares with KestraCPack. Read by
# KestraConfig.cmake, which sets Kestra_STUB and _KESTRA_OPTIONS first.

# The keywords of kestra-pack's build options: the name in capitals with '_'
# for '-' (--start-message: START_MESSAGE), flags and value options apart.
function(_kestra_keywords flags_var values_var)
    set(flags)
    set(values)
    foreach(listed IN LISTS _KESTRA_OPTIONS)
        if(listed MATCHES "^--([a-z0-9-]+) (value|flag)$")
            string(TOUPPER "${CMAKE_MATCH_1}" keyword)
            string(REPLACE "-" "_" keyword "${keyword}")
            if(CMAKE_MATCH_2 STREQUAL "flag")
                list(APPEND flags ${keyword})
            else()
                list(APPEND values ${keyword})
            endif()
        endif()
    endforeach()
    set(${flags_var} "${flags}" PARENT_SCOPE)
    set(${values_var} "${values}" PARENT_SCOPE)
endfunction()

# True in `out` when kestra-pack has the option of this keyword.
function(_kestra_knows keyword out)
    _kestra_keywords(flags values)
    if(keyword IN_LIST flags OR keyword IN_LIST values)
        set(${out} TRUE PARENT_SCOPE)
    else()
        set(${out} FALSE PARENT_SCOPE)
    endif()
endfunction()

# kestra-pack's arguments for the keywords that are set as ${prefix}KEYWORD:
# a true flag gives --name, a non-empty value --name VALUE. `skip` lists the
# keywords the caller passes itself.
function(_kestra_option_arguments out prefix skip)
    _kestra_keywords(flags values)
    set(arguments)
    foreach(keyword IN LISTS flags values)
        if(keyword IN_LIST skip OR NOT DEFINED ${prefix}${keyword})
            continue()
        endif()
        string(TOLOWER "--${keyword}" option)
        string(REPLACE "_" "-" option "${option}")
        if(keyword IN_LIST flags)
            if(${prefix}${keyword})
                list(APPEND arguments ${option})
            endif()
        elseif(NOT "${${prefix}${keyword}}" STREQUAL "")
            # A ';' in a text stays in the one argument.
            string(REPLACE ";" "\\;" value "${${prefix}${keyword}}")
            list(APPEND arguments ${option} "${value}")
        endif()
    endforeach()
    set(${out} "${arguments}" PARENT_SCOPE)
endfunction()

# The stub to use: `given`, else the one kestra-pack would take; an error
# naming where it looked when there is none.
function(_kestra_stub given out caller)
    if(NOT "${given}" STREQUAL "")
        get_filename_component(given "${given}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
        set(${out} "${given}" PARENT_SCOPE)
    elseif(Kestra_STUB)
        set(${out} "${Kestra_STUB}" PARENT_SCOPE)
    else()
        list(JOIN Kestra_STUB_PLACES "\n  " places)
        message(FATAL_ERROR "${caller}: no stub (kestra-sfx.exe) found; install the win32 build into the same "
            "prefix, set KESTRA_STUB, or give STUB FILE. Looked for:\n  ${places}")
    endif()
endfunction()

# kestra_fixed_version(TEXT VAR): the four numbers of a Windows fixed version
# from a version text: its first one to four numbers, missing ones 0
# ("1.2.3-rc1" gives "1.2.3.0"). VAR is empty when TEXT does not start with
# a number; a number over 65535 is an error.
function(kestra_fixed_version text out)
    if(NOT text MATCHES "^([0-9]+)(\\.([0-9]+))?(\\.([0-9]+))?(\\.([0-9]+))?")
        set(${out} "" PARENT_SCOPE)
        return()
    endif()
    # Taken before any other regular expression replaces the matches.
    set(matched "${CMAKE_MATCH_1}" "${CMAKE_MATCH_3}" "${CMAKE_MATCH_5}" "${CMAKE_MATCH_7}")
    set(numbers)
    foreach(number IN LISTS matched)
        if(number STREQUAL "")
            set(number 0)
        endif()
        # Leading zeros are no part of the number.
        string(REGEX REPLACE "^0+([0-9])" "\\1" number "${number}")
        string(LENGTH "${number}" digits)
        if(digits GREATER 5 OR number GREATER 65535)
            message(FATAL_ERROR "version ${text}: ${number} does not fit a part of a Windows version (0 to 65535)")
        endif()
        list(APPEND numbers ${number})
    endforeach()
    list(JOIN numbers "." fixed)
    set(${out} "${fixed}" PARENT_SCOPE)
endfunction()

# KestraCPack's arguments for kestra-pack: the KESTRA_CPACK_ variables, and
# the product's name, version and company from CPACK_PACKAGE_NAME,
# CPACK_PACKAGE_VERSION and CPACK_PACKAGE_VENDOR (the vendor only when
# _kestra_vendor_given), each only where kestra-pack has that option and no
# KESTRA_CPACK_ variable sets it. The version is passed whole ("1.2.3-rc1",
# the version text); its fixed version (1.2.3.0) must be derivable.
function(_kestra_cpack_arguments out)
    _kestra_knows(PRODUCT_NAME knows)
    if(knows AND NOT DEFINED KESTRA_CPACK_PRODUCT_NAME)
        set(KESTRA_CPACK_PRODUCT_NAME "${CPACK_PACKAGE_NAME}")
    endif()
    _kestra_knows(PRODUCT_VERSION knows)
    if(knows AND NOT DEFINED KESTRA_CPACK_PRODUCT_VERSION)
        set(KESTRA_CPACK_PRODUCT_VERSION "${CPACK_PACKAGE_VERSION}")
    endif()
    if(knows AND NOT "${KESTRA_CPACK_PRODUCT_VERSION}" STREQUAL "")
        kestra_fixed_version("${KESTRA_CPACK_PRODUCT_VERSION}" fixed)
        if(fixed STREQUAL "")
            message(FATAL_ERROR "KestraCPack: the version ${KESTRA_CPACK_PRODUCT_VERSION} does not start with a "
                "number, so it gives no Windows version; set KESTRA_CPACK_PRODUCT_VERSION")
        endif()
    endif()
    _kestra_knows(COMPANY knows)
    if(knows AND NOT DEFINED KESTRA_CPACK_COMPANY AND _kestra_vendor_given)
        set(KESTRA_CPACK_COMPANY "${CPACK_PACKAGE_VENDOR}")
    endif()
    _kestra_option_arguments(arguments KESTRA_CPACK_ "OUTPUT;FROM;ZIP;STUB;DEPFILE;PASSWORD;SPAN;SPAN_EXE")
    set(${out} "${arguments}" PARENT_SCOPE)
endfunction()

# kestra_add_package(NAME OUTPUT FILE.exe (FROM DIR | ZIP FILE) [DEPENDS ...]
#                    [KEYWORD [VALUE]]...)
# Adds the target NAME (built with all) that makes the package FILE.exe with
# kestra-pack. Each option of `kestra-pack build` is a keyword; relative
# names are taken from the current source folder, OUTPUT from the current
# binary folder. The package is remade when anything kestra-pack read
# changes (the stub, the archive, every file and folder under DIR, the text
# and password files), when a file under DIR is added or removed, or when a
# target or file in DEPENDS is rebuilt.
function(kestra_add_package name)
    set(caller "kestra_add_package(${name})")
    _kestra_keywords(flags values)
    # The function writes the dependency file itself, and a password is
    # never written into build files.
    list(REMOVE_ITEM values DEPFILE PASSWORD)
    cmake_parse_arguments(PARSE_ARGV 1 arg "${flags}" "${values}" "DEPENDS")

    if(arg_UNPARSED_ARGUMENTS)
        list(GET arg_UNPARSED_ARGUMENTS 0 unknown)
        if("PASSWORD" IN_LIST arg_UNPARSED_ARGUMENTS)
            message(FATAL_ERROR "${caller}: there is no PASSWORD keyword, so that no password is written into "
                "the build files; give PASSWORD_FILE with a file whose first line is the password")
        elseif("DEPFILE" IN_LIST arg_UNPARSED_ARGUMENTS)
            message(FATAL_ERROR "${caller}: DEPFILE is set by the function itself")
        endif()
        list(JOIN flags " " flag_list)
        list(JOIN values " " value_list)
        message(FATAL_ERROR "${caller}: unknown keyword or stray value \"${unknown}\". Keywords with a value: "
            "${value_list}; keywords alone: ${flag_list}; and DEPENDS TARGETS...")
    endif()
    if(arg_KEYWORDS_MISSING_VALUES)
        list(JOIN arg_KEYWORDS_MISSING_VALUES ", " missing)
        message(FATAL_ERROR "${caller}: no value after ${missing}")
    endif()
    if(NOT DEFINED arg_OUTPUT)
        message(FATAL_ERROR "${caller}: OUTPUT FILE.exe is missing")
    endif()
    if(DEFINED arg_FROM AND DEFINED arg_ZIP OR NOT DEFINED arg_FROM AND NOT DEFINED arg_ZIP)
        message(FATAL_ERROR "${caller}: give either FROM DIR or ZIP FILE")
    endif()

    get_filename_component(output "${arg_OUTPUT}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_BINARY_DIR}")
    _kestra_stub("${arg_STUB}" stub "${caller}")
    set(command "$<TARGET_FILE:Kestra::kestra-pack>" build --stub "${stub}" -o "${output}")
    if(DEFINED arg_FROM)
        get_filename_component(from "${arg_FROM}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
        list(APPEND command --from "${from}")
    else()
        get_filename_component(zip "${arg_ZIP}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
        list(APPEND command --zip "${zip}")
    endif()
    set(depfile "${CMAKE_CURRENT_BINARY_DIR}/CMakeFiles/${name}.kestra.d")
    list(APPEND command --depfile "${depfile}")
    _kestra_option_arguments(options arg_ "OUTPUT;FROM;ZIP;STUB")

    # A set spread over disks is written as DIR/disk1/NAME.EXE and on.
    set(made "${output}")
    if(DEFINED arg_SPAN)
        get_filename_component(folder "${output}" DIRECTORY)
        get_filename_component(file "${output}" NAME)
        set(made "${folder}/disk1/${file}")
    endif()

    # CMake's Makefile generators add the names of each new dependency file
    # to those they kept from earlier builds (seen with 3.25), so a file
    # removed from DIR would remake the package at every build. Without
    # their kept list they read the new file alone.
    set(forget)
    if(CMAKE_GENERATOR MATCHES "Makefiles")
        set(forget COMMAND "${CMAKE_COMMAND}" -E rm -f
            "${CMAKE_CURRENT_BINARY_DIR}/CMakeFiles/${name}.dir/compiler_depend.internal")
    endif()

    get_target_property(tool Kestra::kestra-pack IMPORTED_LOCATION)
    add_custom_command(OUTPUT "${made}"
        COMMAND ${command} ${options}
        ${forget}
        DEPFILE "${depfile}"
        DEPENDS ${arg_DEPENDS} "${tool}"
        WORKING_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}"
        COMMENT "Making the package ${output}"
        VERBATIM)
    add_custom_target(${name} ALL DEPENDS "${made}")
endfunction()
