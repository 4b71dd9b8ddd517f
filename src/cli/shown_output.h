// The command line's output edge: whatever a command writes reaches the terminal line by line
// through text::shown_text, so no service text can drive the terminal and no system error
// stays in English.
#pragma once

#include <ostream>
#include <streambuf>
#include <string>

namespace kev::cli {

// Holds what is written until a line is whole (or a flush), then passes it on shown.
class ShownBuffer : public std::streambuf {
  public:
    explicit ShownBuffer(std::ostream& target) : target_(target) {}
    ~ShownBuffer() override { sync(); }
    ShownBuffer(const ShownBuffer&) = delete;
    ShownBuffer& operator=(const ShownBuffer&) = delete;

  protected:
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char* s, std::streamsize n) override;
    int sync() override;

  private:
    // Writes the whole lines held so far; with partial, the unfinished one too.
    void pass_on(bool partial);

    std::ostream& target_;
    std::string pending_;
};

class ShownOutput : public std::ostream {
  public:
    explicit ShownOutput(std::ostream& target) : std::ostream(nullptr), buffer_(target) {
        rdbuf(&buffer_);
    }
    ~ShownOutput() override { flush(); }

  private:
    ShownBuffer buffer_;
};

}  // namespace kev::cli
