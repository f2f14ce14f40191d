#include "maintain_session.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

#include "partitions.h"

namespace ostnet_sim {
namespace {

// A lying reply never makes the simulator hand out more than this, whatever data_bytes says.
constexpr uint32_t MAX_LYING_DATA = 16u << 20;

wire_request parse_header(const uint8_t* bytes) {
    wire_request h;
    std::memcpy(&h, bytes, sizeof h);
    return h;
}

// Counts a request as being carried out for as long as it lives.
class busy_mark {
  public:
    explicit busy_mark(std::atomic<int>& count) : count_(count) { ++count_; }
    ~busy_mark() { --count_; }
    busy_mark(const busy_mark&) = delete;
    busy_mark& operator=(const busy_mark&) = delete;

  private:
    std::atomic<int>& count_;
};

} // namespace

maintain_session::~maintain_session() {
    if (header_)
        settle("incomplete", std::nullopt, "closed");
}

void maintain_session::settle(const std::string& outcome, std::optional<int32_t> data_bytes,
                              const std::string& reason) {
    const uint64_t end_ms = clock_.now_ms();
    log_.add(log_entry{ifname_, header_, outcome, data_bytes, reason, started_ms_.value_or(end_ms),
                       end_ms});
    header_.reset();
    pending_.clear();
    started_ms_.reset();
}

long maintain_session::refuse(int err, const std::string& outcome, const std::string& reason) {
    settle(outcome, std::nullopt, reason);
    return -err;
}

int maintain_session::check_request(const wire_request& h, std::string& reason) {
    if (h.magic != REQUEST_MAGIC) {
        reason = "magic";
        return EINVAL;
    }
    if (h.cmd != CMD_READ && h.cmd != CMD_WRITE) {
        reason = "cmd";
        return EINVAL;
    }
    if (h.req_data_bytes < 0) {
        reason = "req_data_bytes";
        return EINVAL;
    }
    if (h.cmd == CMD_READ) {
        if (h.req_data_bytes != 0) {
            reason = "read-with-data";
            return EINVAL;
        }
        if (h.reply_bytes < static_cast<int32_t>(HEADER_BYTES)) {
            reason = "reply_bytes";
            return EINVAL;
        }
        return 0;
    }
    if (h.reply_bytes != 0) {
        reason = "write-with-reply";
        return EINVAL;
    }
    const card_desc& d = card_.desc();
    auto area = area_for(d.layout, h.arg0, card_.flash().size());
    if (!area) {
        reason = "read-only-partition";
        return EINVAL;
    }
    if (static_cast<uint32_t>(h.req_data_bytes) > area->write_max) {
        reason = "larger-than-partition";
        return EFBIG;
    }
    return 0;
}

// The header of a new request is in: check it and take the settings it runs under, counting
// down `after` and the failure counts in the same step.
long maintain_session::begin_request(std::span<const uint8_t> data) {
    if (data.size() < HEADER_BYTES)
        return refuse(EINVAL, "einval", "short-header");
    header_ = parse_header(data.data());
    std::string reason;
    if (int err = check_request(*header_, reason))
        return refuse(err, err == EFBIG ? "efbig" : "einval", reason);
    const bool is_write = header_->cmd == CMD_WRITE;
    bool fail = false;
    settings_ = card_.update_settings([&](card_settings& s) {
        card_settings taken = s;
        if (s.faults.after > 0) {
            --s.faults.after;
            taken.faults = fault_settings{};
            return taken;
        }
        int& fail_count = is_write ? s.faults.fail_writes : s.faults.fail_reads;
        if (fail_count > 0) {
            --fail_count;
            fail = true;
        }
        return taken;
    });
    return fail ? refuse(EIO, "eio", "fault") : 0;
}

long maintain_session::write(uint64_t offset, std::span<const uint8_t> data) {
    std::lock_guard mine(lock_);
    std::lock_guard hold_card(card_.request_lock());
    if (offset == 0) {
        // A new request replaces whatever was there: an unfinished one and the last reply.
        if (header_)
            settle("incomplete", std::nullopt, "restarted");
        reply_.clear();
        if (long err = begin_request(data))
            return err;
    } else if (!header_ || offset != pending_.size()) {
        return refuse(EINVAL, "einval", "offset");
    }
    const size_t total = HEADER_BYTES + static_cast<size_t>(header_->req_data_bytes);
    if (data.size() > total - pending_.size())
        return refuse(EINVAL, "einval", "data-length");
    size_t taken = data.size();
    if (auto limit = settings_.faults.short_write)
        taken = std::min<size_t>(taken, *limit);
    pending_.insert(pending_.end(), data.begin(),
                    data.begin() + static_cast<std::ptrdiff_t>(taken));
    if (pending_.size() == total) {
        if (long err = carry_out(); err < 0)
            return err;
    }
    return static_cast<long>(taken);
}

void maintain_session::take_time(bool is_write, uint64_t bytes) {
    const uint64_t micros = uint64_t{settings_.faults.delay_ms} * 1000 +
                            request_micros(settings_.timing, is_write, bytes);
    if (micros > 0)
        clock_.sleep_micros(micros);
}

long maintain_session::carry_out() {
    busy_mark busy(card_.busy_count());
    started_ms_ = clock_.now_ms();
    const fault_settings& f = settings_.faults;
    // The header is taken from the assembled bytes: that is what the request really says.
    header_ = parse_header(pending_.data());
    std::string reason;
    if (int err = check_request(*header_, reason))
        return refuse(err, err == EFBIG ? "efbig" : "einval", reason);
    const wire_request h = *header_;
    if (h.cmd == CMD_READ) {
        std::vector<uint8_t> data = reply_data(h);
        wire_reply r{REPLY_MAGIC, h.cmd, h.arg0, static_cast<int32_t>(data.size()), 0};
        if (f.reply_data_bytes) {
            r.data_bytes = *f.reply_data_bytes;
            const uint32_t lying = std::min<uint32_t>(
                static_cast<uint32_t>(std::max(r.data_bytes, 0)), MAX_LYING_DATA);
            // The extra bytes continue the partition in flash where it has one, zeros beyond.
            auto area = area_for(card_.desc().layout, h.arg0, card_.flash().size());
            std::vector<uint8_t> more;
            if (area && lying > data.size())
                more = card_.flash().read(area->offset + static_cast<uint32_t>(data.size()),
                                          lying - static_cast<uint32_t>(data.size()));
            data.insert(data.end(), more.begin(), more.end());
            data.resize(lying, 0);
        }
        if (f.cut_reply && data.size() > *f.cut_reply)
            data.resize(*f.cut_reply);
        take_time(false, data.size());
        reply_.resize(HEADER_BYTES);
        std::memcpy(reply_.data(), &r, sizeof r);
        reply_.insert(reply_.end(), data.begin(), data.end());
        settle("ok", r.data_bytes);
        return 0;
    }
    std::vector<uint8_t> data(pending_.begin() + HEADER_BYTES, pending_.end());
    // A card that ignores writes goes through the motions: the time passes all the same.
    take_time(true, data.size());
    if (f.ignore_writes) {
        settle("ignored");
        return 0;
    }
    if (f.flip_bit && *f.flip_bit / 8 < data.size())
        data[*f.flip_bit / 8] ^= static_cast<uint8_t>(1u << (*f.flip_bit % 8));
    auto area = area_for(card_.desc().layout, h.arg0, card_.flash().size());
    if (!card_.flash().program(area->offset, data))
        return refuse(EIO, "eio", "flash-file");
    if (h.arg0 == PART_FW)
        note_flashed_version(data);
    settle("ok");
    return 0;
}

// The driver reports the version of the firmware the flash now holds beside the running one.
// Our images carry it in the boot page's two reserved words: the version, then the version
// record's magic 0xa7a8 to tell it from code bytes (qx-mkimage --fw-version). An image without
// it leaves the record as it was.
void maintain_session::note_flashed_version(std::span<const uint8_t> image) {
    constexpr size_t STAMP_OFFSET = 8;
    if (image.size() < STAMP_OFFSET + 8)
        return;
    const auto word = [&](size_t off) {
        const uint8_t* b = image.data() + off;
        return b[0] | b[1] << 8 | b[2] << 16 | uint32_t{b[3]} << 24;
    };
    if (word(STAMP_OFFSET + 4) != 0xa7a8 || word(STAMP_OFFSET) == 0)
        return;
    card_.update_settings([&](card_settings& s) {
        if (s.version && s.version->size() >= 16)
            std::copy(image.begin() + STAMP_OFFSET, image.begin() + STAMP_OFFSET + 4,
                      s.version->begin() + 12);
    });
}

std::vector<uint8_t> maintain_session::reply_data(const wire_request& h) const {
    std::vector<uint8_t> data;
    if (h.arg0 == PART_VERSION_INFO) {
        if (settings_.version && !settings_.faults.no_version)
            data = *settings_.version;
    } else if (auto area = area_for(card_.desc().layout, h.arg0, card_.flash().size())) {
        data = card_.flash().read(area->offset, area->read_len);
    }
    // The tool's buffer holds reply_bytes: header plus at most reply_bytes - 20 data bytes.
    const size_t room = static_cast<size_t>(h.reply_bytes) - HEADER_BYTES;
    if (data.size() > room)
        data.resize(room);
    return data;
}

long maintain_session::read(uint64_t offset, std::span<uint8_t> out) const {
    std::lock_guard mine(lock_);
    if (offset >= reply_.size())
        return 0;
    const size_t n = std::min<size_t>(out.size(), reply_.size() - offset);
    std::memcpy(out.data(), reply_.data() + offset, n);
    return static_cast<long>(n);
}

} // namespace ostnet_sim
