// Whole argument vectors through the option parser: every text setting must stay terminated
// inside its buffer, whatever the parser accepted or refused.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cli/arg_parse.h"
#include "fuzz_support.h"
#include "base/settings.h"

namespace {

void check_texts_terminated() {
    for (const arg_option* row = qxupdate_options(); row->short_name || row->long_name; ++row) {
        if (row->conv_method != CONV_STRING || !row->data)
            continue;
        const char* text = static_cast<const char*>(row->data);
        if (strnlen(text, row->data_size) >= row->data_size)
            std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::start_input();
    // Arguments are separated by zero bytes, as the kernel hands them over.
    std::vector<std::string> args{"qxupdate_tool"};
    std::string current;
    for (size_t i = 0; i < size && args.size() < 64; ++i) {
        if (data[i] == '\0') {
            args.push_back(current);
            current.clear();
        } else {
            current.push_back(static_cast<char>(data[i]));
        }
    }
    if (!current.empty())
        args.push_back(current);

    std::vector<char*> argv;
    for (auto& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);

    fuzz::run([&] {
        int next = parse_args(qxupdate_options(), static_cast<int>(args.size()), argv.data());
        if (next != -22 && (next < 1 || next > static_cast<int>(args.size())))
            std::abort();
    });
    check_texts_terminated();
    return 0;
}
