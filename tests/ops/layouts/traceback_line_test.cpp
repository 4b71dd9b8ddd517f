// The line of a Python traceback that the export's result names, from output as Scribus
// writes it (its own warnings around the traceback).
#include "ops/layouts/traceback_line.h"

#include <gtest/gtest.h>

namespace kev::ops::layouts {
namespace {

TEST(TracebackErrorLine, IsTheExceptionLineOfTheLastTraceback) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"This plugin does not support raise()\n"
         "Traceback (most recent call last):\n"
         "  File \"<string>\", line 4, in <module>\n"
         "UnicodeEncodeError: 'utf-8' codec can't encode characters: surrogates not allowed\n"
         "QStandardPaths: XDG_RUNTIME_DIR not set\n",
         "UnicodeEncodeError: 'utf-8' codec can't encode characters: surrogates not allowed"},
        // A chained exception: the one that ended the script.
        {"Traceback (most recent call last):\n  File \"<string>\", line 2, in f\n"
         "RuntimeError: first\n\nDuring handling of the above exception, another exception "
         "occurred:\n\nTraceback (most recent call last):\n  File \"<string>\", line 7\n"
         "TypeError: second\n",
         "TypeError: second"},
        // The source line and its marker are indented like the frames.
        {"Traceback (most recent call last):\n  File \"<string>\", line 1\n    x = (1,\n"
         "        ^\nSyntaxError: '(' was never closed\n",
         "SyntaxError: '(' was never closed"},
        {"Traceback (most recent call last):\r\n  File \"x.py\", line 1\r\n"
         "ValueError: windows line ends\r\n",
         "ValueError: windows line ends"},
        // No frames after it (Scribus' own warnings follow a line the script printed), or no
        // exception line after the frames: the line itself.
        {"Traceback (most recent call last): printed by the script\n"
         "QStandardPaths: XDG_RUNTIME_DIR not set\n",
         "Traceback (most recent call last): printed by the script"},
        {"Traceback (most recent call last):\n  File \"x.py\", line 1\n\nnoise\n",
         "Traceback (most recent call last):"},
        {"Traceback at the very end", "Traceback at the very end"},
        {"no traceback here\n", ""},
    };
    for (const auto& [output, line] : cases)
        EXPECT_EQ(traceback_error_line(output), line) << output;
}

}  // namespace
}  // namespace kev::ops::layouts
