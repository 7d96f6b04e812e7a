# What `cmake --install` puts under the prefix: the shared object with its
# soname links, the header, the kestrin program and its manual page, the
# licence in share/doc/kestrin/copyright,
# kestrin.pc for pkg-config, a package configuration that gives
# find_package(kestrin) the target kestrin::kestrin, and the Python package.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(kestrin_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/kestrin)

install(TARGETS kestrin EXPORT kestrin-targets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/kestrin.h
    DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(TARGETS kestrin_cli
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${KESTRIN_MAN_PAGE}
    DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# The licence in the form Debian keeps it, /usr/share/doc/kestrin/copyright
# in the package: the MIT text of LICENSE, each line indented by one space
# and an empty line written as " .".
file(READ ${PROJECT_SOURCE_DIR}/LICENSE licence_text)
string(STRIP "${licence_text}" licence_text)
string(REGEX REPLACE "\n\n" "\n.\n" licence_text "${licence_text}")
string(REGEX REPLACE "\n" "\n " licence_text "${licence_text}")
file(WRITE ${PROJECT_BINARY_DIR}/copyright
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: kestrin

Files: *
Copyright: 2027 the kestrin developers
License: Expat
 ${licence_text}
")
install(FILES ${PROJECT_BINARY_DIR}/copyright
    DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The Python package goes where Debian's python3 looks: lib/python3/dist-packages
# under the /usr prefix (so in the Debian package too), lib/python3.X/dist-packages
# under any other (/usr/local's own place; elsewhere PYTHONPATH names it). The
# prefix is only known when installing (`cmake --install --prefix`, cpack), so
# the folder is chosen then; KESTRIN_PYTHON_DIR, relative to the prefix, overrides.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(KESTRIN_PYTHON_DIR "" CACHE STRING "Folder under the prefix for the Python package (default: chosen by the prefix)")
install(CODE "
    set(python_dir \"${KESTRIN_PYTHON_DIR}\")
    if(NOT python_dir AND CMAKE_INSTALL_PREFIX STREQUAL \"/usr\")
        set(python_dir lib/python3/dist-packages)
    elseif(NOT python_dir)
        set(python_dir lib/python${Python3_VERSION_MAJOR}.${Python3_VERSION_MINOR}/dist-packages)
    endif()
    file(INSTALL \"${PROJECT_SOURCE_DIR}/python/kestrin\"
        DESTINATION \"\${CMAKE_INSTALL_PREFIX}/\${python_dir}\"
        FILES_MATCHING PATTERN \"*.py\" PATTERN \"py.typed\" PATTERN \"__pycache__\" EXCLUDE)
")

install(EXPORT kestrin-targets
    NAMESPACE kestrin::
    FILE kestrin-targets.cmake
    DESTINATION ${kestrin_cmake_dir})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/kestrinConfig.cmake.in
    ${PROJECT_BINARY_DIR}/kestrinConfig.cmake
    INSTALL_DESTINATION ${kestrin_cmake_dir})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/kestrinConfigVersion.cmake
    COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/kestrinConfig.cmake ${PROJECT_BINARY_DIR}/kestrinConfigVersion.cmake
    DESTINATION ${kestrin_cmake_dir})

# The .pc file finds the prefix from its own place, so an install moved or
# made with `cmake --install --prefix` elsewhere still describes itself.
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}" OR IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
    set(pc_prefix "${CMAKE_INSTALL_PREFIX}")
    set(pc_libdir "${CMAKE_INSTALL_FULL_LIBDIR}")
    set(pc_includedir "${CMAKE_INSTALL_FULL_INCLUDEDIR}")
else()
    file(RELATIVE_PATH pc_up /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
    string(REGEX REPLACE "/$" "" pc_up "${pc_up}")
    set(pc_prefix "\${pcfiledir}/${pc_up}")
    set(pc_libdir "\${prefix}/${CMAKE_INSTALL_LIBDIR}")
    set(pc_includedir "\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}")
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/kestrin.pc.in ${PROJECT_BINARY_DIR}/kestrin.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/kestrin.pc
    DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# Installs into a fresh prefix and builds examples/ against it, once through
# pkg-config and once through find_package. A sanitized library would need
# the example built with the same sanitizer, so such builds leave it out.
if(KESTRIN_TESTS AND NOT KESTRIN_SANITIZE)
    add_test(NAME install_and_build_example
        COMMAND bash ${PROJECT_SOURCE_DIR}/examples/test_install.sh
                ${PROJECT_BINARY_DIR} ${PROJECT_SOURCE_DIR}/examples)
    set_tests_properties(install_and_build_example PROPERTIES LABELS install)
endif()
