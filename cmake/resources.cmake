# The built-in texts and dialog templates are compressed at build time by
# the project's own generator. It always runs on the build machine, so it is
# compiled with the host compiler even when the stub is cross-compiled.
find_program(KESTRA_HOST_CXX NAMES g++ c++ REQUIRED)

set(KESTRA_RESGEN ${CMAKE_BINARY_DIR}/tools/kestra-resgen)
set(KESTRA_RESOURCES_CPP ${CMAKE_BINARY_DIR}/generated/resources_data.cpp)
# The texts' numbers, by name; base/catalog.h includes it as
# "generated/catalog_names.h", so the build folder is an include folder of
# whatever compiles the system code.
set(KESTRA_CATALOG_NAMES_H ${CMAKE_BINARY_DIR}/generated/catalog_names.h)
file(GLOB KESTRA_RESOURCE_INPUTS CONFIGURE_DEPENDS
    ${CMAKE_SOURCE_DIR}/resources/*.txt
    ${CMAKE_SOURCE_DIR}/resources/*.dlg)

add_custom_command(
    OUTPUT ${KESTRA_RESGEN}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/tools
    COMMAND ${KESTRA_HOST_CXX} -std=c++20 -O2 -Wall -I${CMAKE_SOURCE_DIR}
            ${CMAKE_SOURCE_DIR}/resources/generator/make_resources.cpp -lz -o ${KESTRA_RESGEN}
    DEPENDS ${CMAKE_SOURCE_DIR}/resources/generator/make_resources.cpp ${CMAKE_SOURCE_DIR}/format/package_format.h
            ${CMAKE_SOURCE_DIR}/resources/resource_numbers.h ${CMAKE_SOURCE_DIR}/resources/generator/text_lines.h
    COMMENT "Building the resource generator")

add_custom_command(
    OUTPUT ${KESTRA_RESOURCES_CPP} ${KESTRA_CATALOG_NAMES_H}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/generated
    COMMAND ${KESTRA_RESGEN} ${CMAKE_SOURCE_DIR}/resources ${KESTRA_RESOURCES_CPP} ${KESTRA_CATALOG_NAMES_H}
    DEPENDS ${KESTRA_RESGEN} ${KESTRA_RESOURCE_INPUTS}
    COMMENT "Compressing the built-in texts and dialog templates")
