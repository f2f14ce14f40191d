// Reading firmware and PXE writes back (--verify).
#include <cstdio>
#include <vector>

#include "base/failure.h"
#include "json/json_account.h"
#include "flash/flash_port.h"
#include "flash/maintain.h"
#include "layout/partion_names.h"
#include "operator/verify.h"

namespace {

std::string difference_line(const std::string& name, int offset, uint8_t written, uint8_t read) {
    char line[160];
    std::snprintf(line, sizeof line,
                  "verify %s failed: first difference at offset 0x%x (written 0x%02x, read "
                  "0x%02x)",
                  name.c_str(), static_cast<unsigned>(offset), written, read);
    return line;
}

} // namespace

step_result verify_written(eth_dev* net_dev, FLASH_PART partion, const uint8_t* data, int len) {
    const std::string name = partion_name(partion);
    std::vector<uint8_t> back(static_cast<size_t>(partion_max_sz(partion)), 0);
    const int got = read_flash_partion(net_dev, partion, nullptr, back.data());
    verify_note note;
    if (got <= 0) {
        note.result = "unreadable";
        note.bytes_not_compared = len;
        json_note_verify(note);
        note_failure(failure_code::flash_io);
        return step_result::failed("verify " + name +
                                   " failed: the partition could not be read back");
    }
    // A read returns at most the partition's request size, which can be less than a firmware
    // image written from address 0: only the overlap can be compared.
    const int compared = got < len ? got : len;
    note.bytes_compared = compared;
    note.bytes_not_compared = len - compared;
    for (int i = 0; i < compared; ++i) {
        if (back[static_cast<size_t>(i)] != data[i]) {
            note.result = "different";
            note.first_difference = i;
            note.written = data[i];
            note.read = back[static_cast<size_t>(i)];
            json_note_verify(note);
            return step_result::failed(
                difference_line(name, i, data[i], back[static_cast<size_t>(i)]));
        }
    }
    json_note_verify(note);
    std::printf("verify %s: %d bytes read back, equal to those written\n", name.c_str(), compared);
    if (compared < len)
        std::printf("verify %s: bytes 0x%x-0x%x were written but not compared: the driver returns "
                    "only the first %d bytes of %s\n",
                    name.c_str(), static_cast<unsigned>(compared), static_cast<unsigned>(len - 1),
                    got, name.c_str());
    return step_result::done();
}
