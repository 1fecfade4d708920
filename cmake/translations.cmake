# The translations of the stub's texts (resources/lang/) are checked at build
# time: kestra-langcheck refuses a language file that lacks a text of en.txt,
# names one en.txt does not have, or breaks a text's placeholders or keys,
# and en.txt that no longer matches the catalogue and the dialog templates.
# Like the resource generator it runs on the build machine, so it is built
# with the host compiler in both builds.
set(KESTRA_LANGCHECK ${CMAKE_BINARY_DIR}/tools/kestra-langcheck)
set(KESTRA_TRANSLATIONS_CHECKED ${CMAKE_BINARY_DIR}/generated/translations.checked)
file(GLOB KESTRA_LANGUAGE_FILES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/resources/lang/*.txt)
set(KESTRA_TRANSLATION_SOURCES ${CMAKE_SOURCE_DIR}/resources/catalog.txt
    ${CMAKE_SOURCE_DIR}/resources/main_dialog.dlg ${CMAKE_SOURCE_DIR}/resources/password_dialog.dlg)

add_custom_command(
    OUTPUT ${KESTRA_LANGCHECK}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/tools
    COMMAND ${KESTRA_HOST_CXX} -std=c++20 -O1 -Wall -Wextra -I${CMAKE_SOURCE_DIR}
            ${CMAKE_SOURCE_DIR}/resources/generator/check_translations.cpp -o ${KESTRA_LANGCHECK}
    DEPENDS ${CMAKE_SOURCE_DIR}/resources/generator/check_translations.cpp
            ${CMAKE_SOURCE_DIR}/resources/generator/text_lines.h
    COMMENT "Building the translation check")
add_custom_target(kestra_langcheck DEPENDS ${KESTRA_LANGCHECK})

add_custom_command(
    OUTPUT ${KESTRA_TRANSLATIONS_CHECKED}
    COMMAND ${KESTRA_LANGCHECK} ${CMAKE_SOURCE_DIR}/resources/lang
            --catalog ${CMAKE_SOURCE_DIR}/resources/catalog.txt
            --dialog ${CMAKE_SOURCE_DIR}/resources/main_dialog.dlg
            --dialog ${CMAKE_SOURCE_DIR}/resources/password_dialog.dlg
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/generated
    COMMAND ${CMAKE_COMMAND} -E touch ${KESTRA_TRANSLATIONS_CHECKED}
    DEPENDS ${KESTRA_LANGCHECK} ${KESTRA_LANGUAGE_FILES} ${KESTRA_TRANSLATION_SOURCES}
    COMMENT "Checking the translations in resources/lang")
add_custom_target(kestra_translations ALL DEPENDS ${KESTRA_TRANSLATIONS_CHECKED})

# The unit tests run the check on broken files of their own.
if(TARGET kestra_unit_tests)
    add_dependencies(kestra_unit_tests kestra_langcheck)
endif()
