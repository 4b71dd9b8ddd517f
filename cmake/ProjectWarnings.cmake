# Strict warnings for the project's own targets only (third-party headers are SYSTEM).
# KEV_WERROR makes them errors (the dev preset and CI); off by default, so that a compiler
# newer or older than the one CI uses still builds the program with its warnings shown.
option(KEV_WERROR "Treat warnings in the project's own code as errors" OFF)

function(kev_strict target)
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wshadow -Wnull-dereference
        $<$<COMPILE_LANGUAGE:CXX>:-Wnon-virtual-dtor -Wold-style-cast>)
    # In a unity build each source is included into a batch file, so GCC takes a class of a
    # source whose member has a type of that source's unnamed namespace for one in a header.
    if(CMAKE_UNITY_BUILD AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
        target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-Wno-subobject-linkage>)
    endif()
    if(KEV_WERROR)
        # The null dereference check follows the optimiser's view of the code, which changes
        # with the compiler and the level; it is reported without failing the build.
        target_compile_options(${target} PRIVATE -Werror -Wno-error=null-dereference)
        # GCC 12 at -O3 reports overlapping copies inside libstdc++'s own string assignment
        # (a known false positive); it stays a warning there instead of failing the build.
        if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_GREATER_EQUAL 12)
            target_compile_options(${target} PRIVATE -Wno-error=restrict)
        endif()
    endif()
endfunction()

# Marks the Qt private header folders that qt_add_qml_module gave a target as system folders
# (an -isystem folder wins over the same -I folder).
function(kev_qt_private_headers_as_system target)
    target_include_directories(${target} SYSTEM PRIVATE
        $<TARGET_PROPERTY:Qt6::QmlPrivate,INTERFACE_INCLUDE_DIRECTORIES>)
endfunction()

# A project library: kev_library(<name> SOURCES <files…>).
function(kev_library name)
    cmake_parse_arguments(PARSE_ARGV 1 ARG "" "" "SOURCES")
    add_library(${name} STATIC ${ARG_SOURCES})
    kev_strict(${name})
    target_include_directories(${name} PUBLIC "${PROJECT_SOURCE_DIR}/src")
    set_property(GLOBAL APPEND PROPERTY KEV_LIBRARIES ${name})
endfunction()

# One test executable whose GoogleTest cases are registered with CTest (it links the shared
# tests/support library):
# kev_add_test(<name> SOURCES <files…> LIBS <targets…> [QT]). QT runs the cases under the
# offscreen platform. Every case carries two labels, the executable's name and "desktop" (QT)
# or "core", so a build of only some test targets can run just their cases (ctest -L).
#
# The test executables' own sources are built with KEV_TEST_OPTIMIZE (default -Og): the code
# under test keeps the build's level, while the cases themselves, mostly calls and checks,
# build in about two thirds of the time they take at -O2.
set(KEV_TEST_OPTIMIZE "-Og" CACHE STRING "Optimisation flags for the test executables' own sources")
function(kev_add_test name)
    cmake_parse_arguments(PARSE_ARGV 1 ARG "QT" "" "SOURCES;LIBS")
    add_executable(${name} ${ARG_SOURCES})
    kev_strict(${name})
    if(KEV_TEST_OPTIMIZE)
        separate_arguments(test_opt UNIX_COMMAND "${KEV_TEST_OPTIMIZE}")
        target_compile_options(${name} PRIVATE ${test_opt})
    endif()
    target_include_directories(${name} PRIVATE "${PROJECT_SOURCE_DIR}/tests")
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} kev_test_support)
    if(ARG_QT)
        gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
                             PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen"
                                        LABELS desktop)
    else()
        gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS core)
    endif()
endfunction()
