// Time limits a test sets short to see them fire. Sanitizer builds run several times slower,
// so there a limit that short would also cut off answers that are merely slow; their test
// presets set KEV_TEST_TIME_SCALE, which stretches every such limit alike.
#pragma once

#include <chrono>
#include <cstdlib>

namespace kev::testing {

inline int time_scale() {
    const char* text = std::getenv("KEV_TEST_TIME_SCALE");
    const int n = text != nullptr ? std::atoi(text) : 1;
    return n > 1 ? n : 1;
}

template <class Rep, class Period>
std::chrono::duration<Rep, Period> scaled(std::chrono::duration<Rep, Period> d) {
    return d * time_scale();
}

}  // namespace kev::testing
