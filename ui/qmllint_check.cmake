# Runs qmllint over the windows' module and fails on any warning, so that a binding to a
# property the C++ side does not have fails the tests instead of the program at run time.
#
#   cmake -DQMLLINT=<qmllint> -DIMPORTS=<dir|…> -DRESOURCES=<qrc|…> -DFILES=<qml|…>
#         -DTYPES=<qmltypes|…> -P qmllint_check.cmake
#
# Lists are joined with "|". TYPES are the generated type files the check relies on; they come
# with the desktop's build, so a missing one means the build has not run yet.
foreach(var QMLLINT IMPORTS RESOURCES FILES TYPES)
    if(NOT DEFINED ${var} OR "${${var}}" STREQUAL "")
        message(FATAL_ERROR "qmllint_check: ${var} is not given")
    endif()
    string(REPLACE "|" ";" ${var} "${${var}}")
endforeach()

foreach(types IN LISTS TYPES)
    if(NOT EXISTS "${types}")
        message(FATAL_ERROR "qmllint_check: ${types} is missing; build the desktop first")
    endif()
endforeach()

set(args --bare)
foreach(dir IN LISTS IMPORTS)
    list(APPEND args -I "${dir}")
endforeach()
foreach(qrc IN LISTS RESOURCES)
    list(APPEND args --resource "${qrc}")
endforeach()

execute_process(COMMAND "${QMLLINT}" ${args} ${FILES}
                RESULT_VARIABLE rc
                OUTPUT_VARIABLE out
                ERROR_VARIABLE out)
list(LENGTH FILES file_count)
string(REGEX MATCHALL "(^|\n)Warning: " warnings "${out}")
list(LENGTH warnings warning_count)
if(NOT rc EQUAL 0 OR warning_count GREATER 0)
    message("${out}")
    message(FATAL_ERROR "qmllint: ${warning_count} warnings in ${file_count} files (exit ${rc})")
endif()
message(STATUS "qmllint: ${file_count} files, no warnings")
