# Strict warnings for the project's own targets only (third-party headers are SYSTEM).
function(kev_strict target)
    target_compile_options(${target} PRIVATE -Wall -Wextra -Werror)
endfunction()
