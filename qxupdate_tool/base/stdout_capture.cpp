#include "base/stdout_capture.h"

#include <cstdlib>

stdout_capture::stdout_capture() {
    std::fflush(stdout);
    memory_ = open_memstream(&text_, &len_);
    // Without memory the step's output simply goes where it would have gone.
    if (memory_ == nullptr)
        return;
    saved_ = stdout;
    stdout = memory_;
}

stdout_capture::~stdout_capture() {
    (void)release();
    std::free(text_);
}

std::string stdout_capture::release() {
    if (memory_ == nullptr)
        return {};
    std::fflush(memory_);
    std::string text(text_ != nullptr ? text_ : "", len_);
    stdout = saved_;
    std::fclose(memory_);
    memory_ = nullptr;
    return text;
}
