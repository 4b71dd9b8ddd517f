# Strict warnings for the project's own targets only (third-party headers are SYSTEM).
function(kev_strict target)
    target_compile_options(${target} PRIVATE -Wall -Wextra -Werror)
    # GCC 12 at -O3 reports overlapping copies inside libstdc++'s own string assignment
    # (a known false positive); it stays a warning there instead of failing the build.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_GREATER_EQUAL 12)
        target_compile_options(${target} PRIVATE -Wno-error=restrict)
    endif()
endfunction()
