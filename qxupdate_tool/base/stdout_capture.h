#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

// Holds back what the process prints on standard output for a while: the stream is swapped for
// one in memory until release(), which puts standard output back and hands over the text. Used
// to try a step for its errors without showing what it prints when it succeeds.
class stdout_capture {
  public:
    stdout_capture();
    ~stdout_capture();
    stdout_capture(const stdout_capture&) = delete;
    stdout_capture& operator=(const stdout_capture&) = delete;

    // Standard output back as it was; the text printed meanwhile.
    std::string release();

  private:
    std::FILE* saved_ = nullptr;
    std::FILE* memory_ = nullptr;
    char* text_ = nullptr;
    size_t len_ = 0;
};
