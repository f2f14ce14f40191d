// Reading writes back: firmware and PXE images, the user configuration record a firmware image
// carries, and the erase of that record. On by default; --no-verify leaves it out, --verify
// prints what it compared.
#include "operator/verify.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "base/failure.h"
#include "json/json_account.h"
#include "flash/flash_port.h"
#include "flash/maintain.h"
#include "layout/cfg.h"
#include "layout/partion_names.h"
#include "operator/record_diff.h"

namespace {

// For example, name PART_FW with offset 16, written 0x5a and read 0xff gives "verify PART_FW
// failed: first difference at offset 0x10 (written 0x5a, read 0xff)".
std::string difference_line(const std::string& name, int offset, uint8_t written, uint8_t read) {
    char line[160];
    std::snprintf(line, sizeof line,
                  "verify %s failed: first difference at offset 0x%x (written 0x%02x, read "
                  "0x%02x)",
                  name.c_str(), static_cast<unsigned>(offset), written, read);
    return line;
}

// Any partition other than these three is called just "area".
const char* area_words(FLASH_PART partion) {
    switch (partion) {
    case PART_FW:
        return "firmware area";
    case IPXE:
        return "PXE area";
    case PART_MAC_ADDR:
        return "user configuration record";
    default:
        return "area";
    }
}

const char* content_words(FLASH_PART partion) {
    return partion == PART_MAC_ADDR ? "record" : "image";
}

// What the card holds over the compared bytes, as far as the pass can tell.
std::string holds_line(const eth_dev* net_dev, FLASH_PART partion, const uint8_t* back,
                       int compared, const readback_context& ctx) {
    // There are three outcomes: no usable old copy (none was kept, or it is shorter than
    // compared), a read-back equal to the old copy over the compared bytes, or neither.
    const std::string area = std::string(net_dev->name) + ": the " + area_words(partion);
    const std::string what = content_words(partion);
    if (ctx.before == nullptr || ctx.before->size() < static_cast<size_t>(compared))
        return area + " does not hold the new " + what +
               "; no copy of the old one was kept to compare with (--backup keeps one)";
    if (std::memcmp(ctx.before->data(), back, static_cast<size_t>(compared)) == 0)
        return area + " still holds the old " + what + ": the card did not take the write";
    return area + " holds neither the old nor the new " + what;
}

// A restore command in the context takes precedence; without one, the advice is to run the command
// again.
std::string next_step_line(const readback_context& ctx) {
    if (!ctx.restore_command.empty())
        return "to put back what the card held: " + ctx.restore_command;
    return "run the same command again; a card that fails the read-back again does not keep "
           "what it is sent";
}

// Returns the index of the first differing byte, or -1 when the first len bytes are equal; a len
// of 0 gives -1.
int first_difference(const uint8_t* a, const uint8_t* b, int len) {
    for (int i = 0; i < len; ++i)
        if (a[i] != b[i])
            return i;
    return -1;
}

} // namespace

step_result verify_written(eth_dev* net_dev, FLASH_PART partion, const uint8_t* data, int len,
                           const readback_context& ctx) {
    const std::string name = partion_name(partion);
    // The buffer is sized to the partition's maximum and filled with zeros; got is the number of
    // bytes the read put into it.
    std::vector<uint8_t> back(static_cast<size_t>(partion_max_sz(partion)), 0);
    const int got = read_flash_partion(net_dev, partion, nullptr, back.data());
    verify_note note;
    // No bytes read means nothing can be compared: all len bytes count as not compared, and the
    // failure carries failure_code::flash_io, while a difference carries no code.
    if (got <= 0) {
        note.result = "unreadable";
        note.bytes_not_compared = len;
        json_note_verify(note);
        return step_result::failed(net_dev->name + std::string(": what the ") +
                                       area_words(partion) + " holds is not known\n" +
                                       next_step_line(ctx) + "\nverify " + name +
                                       " failed: the partition could not be read back",
                                   failure_code::flash_io);
    }
    // A read returns at most the partition's request size, which can be less than a firmware
    // image written from address 0: only the overlap can be compared.
    const int compared = std::min(got, len);
    // For example, got 0x10000 with len 0x40000 compares 0x10000 bytes and leaves 0x30000 not
    // compared.
    note.bytes_compared = compared;
    note.bytes_not_compared = len - compared;
    const int i = first_difference(back.data(), data, compared);
    if (i >= 0) {
        note.result = "different";
        note.first_difference = i;
        note.written = data[i];
        note.read = back[static_cast<size_t>(i)];
        json_note_verify(note);
        // The failure lines run from what the card holds, to the next step, to the byte-level
        // summary, which comes last.
        return step_result::failed(holds_line(net_dev, partion, back.data(), compared, ctx) +
                                   "\n" + next_step_line(ctx) + "\n" +
                                   difference_line(name, i, data[i], back[static_cast<size_t>(i)]));
    }
    json_note_verify(note);
    // The JSON note is recorded in either case; the printed lines appear only with say_compared.
    if (!ctx.say_compared)
        return step_result::done();
    std::printf("verify %s: %d bytes read back, equal to those written\n", name.c_str(), compared);
    // With the numbers above, this prints bytes 0x10000-0x3ffff as written but not compared.
    if (compared < len)
        std::printf("verify %s: bytes 0x%x-0x%x were written but not compared: a read of %s "
                    "returns only its first %d bytes\n",
                    name.c_str(), static_cast<unsigned>(compared), static_cast<unsigned>(len - 1),
                    name.c_str(), got);
    return step_result::done();
}

// Compares the start of PART_MAC_ADDR on the card with record, the bytes the firmware image
// carries. image_offset is used only in the printed text.
step_result verify_record_area(eth_dev* net_dev, const std::vector<uint8_t>& record,
                               uint32_t image_offset, const readback_context& ctx) {
    std::vector<uint8_t> back(static_cast<size_t>(partion_max_sz(PART_MAC_ADDR)), 0);
    const int got = read_flash_partion(net_dev, PART_MAC_ADDR, nullptr, back.data());
    const int len = static_cast<int>(record.size());
    verify_note note;
    // Unlike verify_written, a short read fails here too: any byte of the record that could not be
    // read leaves the record unknown.
    if (got < len) {
        note.result = "unreadable";
        note.bytes_not_compared = len;
        json_note_verify(note, "verify_user_config");
        return step_result::failed(
            std::string(net_dev->name) +
                ": what the user configuration record holds is not known\n" + next_step_line(ctx) +
                "\nverify PART_MAC_ADDR failed: the user configuration record the firmware image "
                "carries could not be read back",
            failure_code::flash_io);
    }
    note.bytes_compared = len;
    const int i = first_difference(back.data(), record.data(), len);
    if (i < 0) {
        json_note_verify(note, "verify_user_config");
        if (ctx.say_compared)
            std::printf("verify PART_MAC_ADDR: the %d bytes of the user configuration record at "
                        "0x%x read back equal\n",
                        len, image_offset);
        return step_result::done();
    }
    note.result = "different";
    note.first_difference = i;
    note.written = record[static_cast<size_t>(i)];
    note.read = back[static_cast<size_t>(i)];
    json_note_verify(note, "verify_user_config");
    std::string text = holds_line(net_dev, PART_MAC_ADDR, back.data(), len, ctx);
    // A whole record is named field by field: the operator sees which values the card lost.
    if (len == static_cast<int>(sizeof(ucfg_mac_sn))) {
        ucfg_mac_sn sent;
        ucfg_mac_sn held;
        std::memcpy(&sent, record.data(), sizeof sent);
        std::memcpy(&held, back.data(), sizeof held);
        for (const record_change& c : record_changes(sent, held))
            text += "\n  " + c.field + ": " + c.after + " (written " + c.before + ")";
    }
    // Without a restore command, the advice is to set the fields again, since the next firmware
    // write copies the record as the card holds it.
    if (ctx.restore_command.empty())
        text += "\nset the fields above again with their options before the next firmware write: "
                "it copies the record as the card now holds it";
    else
        text += "\n" + next_step_line(ctx);
    // The summary comes last, where the run's last line and the JSON failure message are.
    char line[200];
    // The summary uses the note's bytes, which are the same ones as at index i in record and back.
    std::snprintf(line, sizeof line,
                  "\nverify PART_MAC_ADDR failed: the user configuration record at image offset "
                  "0x%x differs first at offset 0x%x (written 0x%02x, read 0x%02x)",
                  image_offset, static_cast<unsigned>(i), note.written, note.read);
    text += line;
    return step_result::failed(text);
}

// Takes a record already read from the card and compares it with all 0xff, without reading the
// card itself; the expected byte is always 0xff.
step_result verify_erased(const eth_dev* net_dev, const ucfg_mac_sn& as_stored,
                          const readback_context& ctx) {
    const auto* held = reinterpret_cast<const uint8_t*>(&as_stored);
    const int len = static_cast<int>(sizeof as_stored);
    const std::vector<uint8_t> erased(sizeof as_stored, 0xff);
    verify_note note;
    note.bytes_compared = len;
    const int i = first_difference(held, erased.data(), len);
    if (i < 0) {
        json_note_verify(note);
        if (ctx.say_compared)
            std::printf("verify PART_MAC_ADDR: the %d bytes of the erased user configuration "
                        "record read back 0xff\n",
                        len);
        return step_result::done();
    }
    note.result = "different";
    note.first_difference = i;
    note.written = 0xff;
    note.read = held[i];
    json_note_verify(note);
    const std::string area = std::string(net_dev->name) + ": the user configuration record";
    std::string holds;
    // The three outcomes are the same as in holds_line, with "erased" in place of the new record
    // and the whole record size as the length compared.
    if (ctx.before == nullptr || ctx.before->size() < erased.size())
        holds = area + " is not erased; no copy of the old one was kept to compare with "
                       "(--backup keeps one)";
    else if (std::memcmp(ctx.before->data(), held, erased.size()) == 0)
        holds = area + " still holds the old record: the card did not take the erase";
    else
        holds = area + " holds neither the old record nor an erased one";
    return step_result::failed(holds + "\n" + next_step_line(ctx) + "\n" +
                               difference_line("PART_MAC_ADDR", i, 0xff, held[i]));
}
