# cmake -P: the CMake package's helpers on option lists as kestra-pack
# prints them (`build --list-options`), before and after it has the product
# options: the keywords, the arguments KestraCPack passes, the fixed version.
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/package/KestraFunctions.cmake)

if(DEFINED FAILING)
    # Run again by the checks below, each expected to end in an error.
    if(FAILING STREQUAL "too-large")
        kestra_fixed_version("1.70000" fixed)
    elseif(FAILING STREQUAL "no-number")
        set(_KESTRA_OPTIONS "--output value;--product-version value")
        set(CPACK_PACKAGE_VERSION "beta")
        _kestra_cpack_arguments(arguments)
    endif()
    return()
endif()

function(expect actual expected what)
    if(NOT "${actual}" STREQUAL "${expected}")
        message(SEND_ERROR "${what}:\n  got      [${actual}]\n  expected [${expected}]")
    endif()
endfunction()

foreach(case "1.2.3-rc1=1.2.3.0" "2=2.0.0.0" "1.2.3.4.5=1.2.3.4" "10.0.19041.1=10.0.19041.1" "01.002=1.2.0.0"
        "0.9beta=0.9.0.0" "65535.0=65535.0.0.0" "v1.2=" "=")
    string(REPLACE "=" ";" case "${case}")
    list(GET case 0 text)
    list(GET case 1 expected)
    kestra_fixed_version("${text}" fixed)
    expect("${fixed}" "${expected}" "fixed version of \"${text}\"")
endforeach()

foreach(failing "too-large=1.70000: 70000 does not fit" "no-number=the version beta does not start with a number")
    string(REPLACE "=" ";" failing "${failing}")
    list(GET failing 0 name)
    list(GET failing 1 message)
    execute_process(COMMAND ${CMAKE_COMMAND} -DFAILING=${name} -P ${CMAKE_CURRENT_LIST_FILE}
        RESULT_VARIABLE result ERROR_VARIABLE error)
    string(REGEX REPLACE "[ \n]+" " " error "${error}")
    if(result EQUAL 0 OR NOT error MATCHES "${message}")
        message(SEND_ERROR "${name}: expected an error with \"${message}\", got ${result}: ${error}")
    endif()
endforeach()

# Today's options, and the same with options another build of kestra-pack
# may have: each becomes a keyword with nothing changed here.
set(today "--stub value;--output value;--from value;--password value;--password-file value;--span-exe flag;--folder value;--start-message value;--auto flag")
set(later "${today};--product-name value;--product-version value;--company value;--elevation value;--temp flag")

set(_KESTRA_OPTIONS "${today}")
_kestra_keywords(flags values)
expect("${flags}" "SPAN_EXE;AUTO" "flags")
expect("${values}" "STUB;OUTPUT;FROM;PASSWORD;PASSWORD_FILE;FOLDER;START_MESSAGE" "value keywords")
set(_KESTRA_OPTIONS "${later}")
_kestra_keywords(flags values)
expect("${flags}" "SPAN_EXE;AUTO;TEMP" "flags, later")
expect("${values}" "STUB;OUTPUT;FROM;PASSWORD;PASSWORD_FILE;FOLDER;START_MESSAGE;PRODUCT_NAME;PRODUCT_VERSION;COMPANY;ELEVATION"
    "value keywords, later")

# Flags only when true; a value kept whole, its ';' and '\' included.
set(_KESTRA_OPTIONS "${today}")
set(arg_AUTO TRUE)
set(arg_SPAN_EXE FALSE)
set(arg_FOLDER "C:\\Program Files\\Hello")
set(arg_START_MESSAGE "One; two")
set(arg_OUTPUT "skipped.exe")
_kestra_option_arguments(arguments arg_ "OUTPUT")
list(LENGTH arguments count)
expect("${count}" "5" "argument count")
list(GET arguments 4 message)
expect("${message}" "One; two" "a text with ';'")
list(GET arguments 2 folder)
expect("${folder}" "C:\\Program Files\\Hello" "a folder")

# KestraCPack: the product's name, version and company from CPACK_ only
# where kestra-pack has those options; the company only when the project
# named a vendor; KESTRA_CPACK_ variables come first.
set(CPACK_PACKAGE_NAME "Hello")
set(CPACK_PACKAGE_VERSION "1.2.3-rc1")
set(CPACK_PACKAGE_VENDOR "Kestra Samples")
set(_kestra_vendor_given TRUE)
set(KESTRA_CPACK_FOLDER "C:\\Hello")
_kestra_cpack_arguments(arguments)
expect("${arguments}" "--folder;C:\\Hello" "CPack arguments, today")

set(_KESTRA_OPTIONS "${later}")
set(KESTRA_CPACK_ELEVATION "requireAdministrator")
set(KESTRA_CPACK_TEMP ON)
_kestra_cpack_arguments(arguments)
expect("${arguments}"
    "--temp;--folder;C:\\Hello;--product-name;Hello;--product-version;1.2.3-rc1;--company;Kestra Samples;--elevation;requireAdministrator"
    "CPack arguments, later")
set(_kestra_vendor_given FALSE)
set(KESTRA_CPACK_PRODUCT_NAME "Hello World")
_kestra_cpack_arguments(arguments)
expect("${arguments}"
    "--temp;--folder;C:\\Hello;--product-name;Hello World;--product-version;1.2.3-rc1;--elevation;requireAdministrator"
    "CPack arguments, without a vendor, the name set")
