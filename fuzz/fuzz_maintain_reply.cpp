// Driver replies of arbitrary bytes, header and data_bytes included, through the code that takes
// a reply from the maintain file. Nothing beyond the partition's request size may reach the
// caller's buffer or the dump file, and what does reach them is the reply's data.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "layout/flash_layout.h"
#include "fuzz_support.h"
#include "flash/maintain_reply.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::start_input();
    fuzz::input_reader in(data, size);
    const auto partion = static_cast<FLASH_PART>(1 + in.byte() % PART_MAX);
    const uint8_t flags = in.byte();
    const std::vector<uint8_t> reply = in.rest();

    fuzz::mem_file driver_file(reply);
    fuzz::mem_file dump_file(nullptr, 0);
    const int fd = ::open(driver_file.path().c_str(), O_RDONLY);
    if (fd < 0)
        std::abort();

    const int max_data = partion_max_sz(partion);
    std::vector<uint8_t> buf(static_cast<size_t>(max_data) + 20, 0);
    // The caller's buffer is exactly the request size, so AddressSanitizer sees any overrun.
    std::vector<uint8_t> out(static_cast<size_t>(max_data), 0);
    const char* dump = (flags & 1) ? dump_file.path().c_str() : nullptr;
    uint8_t* out_buf = (flags & 2) ? out.data() : nullptr;

    int result = 0;
    fuzz::run([&] { result = take_reply(fd, partion, buf.data(), max_data, dump, out_buf); });
    ::close(fd);

    if (result > max_data)
        std::abort();
    if (result > 0) {
        // Data the reply did not carry arrives as zeros.
        std::vector<uint8_t> expected(static_cast<size_t>(result), 0);
        for (size_t i = 0; i < expected.size() && 20 + i < reply.size(); ++i)
            expected[i] = reply[20 + i];
        if (out_buf && std::memcmp(out.data(), expected.data(), expected.size()) != 0)
            std::abort();
        if (dump && dump_file.contents() != expected)
            std::abort();
    }
    return 0;
}
