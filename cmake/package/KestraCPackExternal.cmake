# Run by `cpack -G External` (set up by KestraCPack): makes
# ${CPACK_PACKAGE_FILE_NAME}.exe from the tree CPack staged, with the
# settings KestraCPack wrote at configure time.
include("${CPACK_KESTRA_SETTINGS}")

# The staged tree below the install prefix; with components, each was
# staged in a folder of its own, and the package holds them all.
set(tree "${CPACK_TEMPORARY_DIRECTORY}")
if(CPACK_COMPONENTS_ALL AND NOT CPACK_MONOLITHIC_INSTALL)
    set(tree "${CPACK_TOPLEVEL_DIRECTORY}/${CPACK_PACKAGE_FILE_NAME}-all")
    file(REMOVE_RECURSE "${tree}")
    file(MAKE_DIRECTORY "${tree}")
    foreach(component IN LISTS CPACK_COMPONENTS_ALL)
        if(IS_DIRECTORY "${CPACK_TEMPORARY_DIRECTORY}/${component}")
            file(GLOB children LIST_DIRECTORIES true "${CPACK_TEMPORARY_DIRECTORY}/${component}/*")
            file(COPY ${children} DESTINATION "${tree}")
        endif()
    endforeach()
endif()
set(from "${tree}/${CPACK_PACKAGING_INSTALL_PREFIX}")
if(NOT IS_DIRECTORY "${from}")
    file(MAKE_DIRECTORY "${from}")
endif()

set(package "${CPACK_TOPLEVEL_DIRECTORY}/${CPACK_PACKAGE_FILE_NAME}.exe")
execute_process(
    COMMAND "${KESTRA_PACK}" build --stub "${KESTRA_STUB}" -o "${package}" --from "${from}" ${KESTRA_ARGUMENTS}
    WORKING_DIRECTORY "${KESTRA_WORKING_DIRECTORY}"
    RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "kestra-pack could not make ${CPACK_PACKAGE_FILE_NAME}.exe (exit code ${result})")
endif()
set(CPACK_EXTERNAL_BUILT_PACKAGES "${package}")
