# cmake --install of the host build: the CMake package in lib/cmake/Kestra
# (find_package(Kestra)), beside bin/kestra-pack. Its files are in
# cmake/package/; the version file is made here. The package does not
# depend on the consumer's architecture: a Windows program cross-built on
# Linux uses the Linux kestra-pack.
include(CMakePackageConfigHelpers)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/KestraConfigVersion.cmake
    VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion ARCH_INDEPENDENT)
install(FILES
    ${CMAKE_SOURCE_DIR}/cmake/package/KestraConfig.cmake
    ${CMAKE_SOURCE_DIR}/cmake/package/KestraFunctions.cmake
    ${CMAKE_SOURCE_DIR}/cmake/package/KestraCPack.cmake
    ${CMAKE_SOURCE_DIR}/cmake/package/KestraCPackExternal.cmake
    ${CMAKE_BINARY_DIR}/KestraConfigVersion.cmake
    DESTINATION lib/cmake/Kestra)
