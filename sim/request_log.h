#pragma once

// One line per maintain request, appended to a file as soon as the request is settled, so a test
// can assert what the tool sent:
//   <ifname> cmd=<read|write|N|-> part=<id|-> req_data_bytes=<n|-> reply_bytes=<n|->
//       outcome=<ok|ignored|eio|einval|efbig|incomplete>[ data_bytes=<n>][ reason=<word>]
//       start_ms=<n> end_ms=<n>
// Fields the simulator never received (a header cut short) read "-". The time stamps are
// milliseconds of a monotonic clock: when the request began to be carried out (after any wait
// for its card) and when it was settled; a request refused before it was carried out has both
// at the moment of refusal. They come last, so a reader that splits fields by position or cuts
// the line after the outcome sees the older format.

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "wire.h"

namespace ostnet_sim {

struct log_entry {
    std::string ifname;
    std::optional<wire_request> header;
    std::string outcome;
    std::optional<int32_t> data_bytes; // reads that produced a reply
    std::string reason;                // why a request was refused
    uint64_t start_ms = 0;
    uint64_t end_ms = 0;
};

std::string format_log_line(const log_entry& entry);

class request_log {
  public:
    // An empty path keeps no log. Throws std::runtime_error.
    explicit request_log(const std::string& path = {});
    ~request_log();
    request_log(const request_log&) = delete;
    request_log& operator=(const request_log&) = delete;

    // Safe to call from several threads: each line is written whole.
    void add(const log_entry& entry);

  private:
    int fd_ = -1;
    std::mutex write_lock_;
};

} // namespace ostnet_sim
