#include "cli/prometheus_output.h"

#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/exit.h"
#include "base/stdout_capture.h"
#include "discovery/discovery.h"
#include "operator/port_inventory.h"
#include "operator/prometheus_text.h"

namespace {

// The messages of discovery and of the flash channel say why a run failed, but on standard
// output they would end up in the collector's file.
void forward_to_stderr(const std::string& text) {
    if (text.empty())
        return;
    std::fputs(text.c_str(), stderr);
    if (text.back() != '\n')
        std::fputc('\n', stderr);
}

void report_failed_port(stdout_capture& held, const eth_dev& port) {
    forward_to_stderr(held.release());
    std::fprintf(stderr, "--prometheus: reading the flash of %s failed, no metrics printed\n",
                 port.name);
}

// Every port's entry, or nothing when a read failed; a failure deep in the flash channel ends
// the process from there, and its messages are moved to standard error on the way.
std::optional<std::vector<port_inventory>> read_inventory() {
    stdout_capture held;
    list_all_ostrel_devices();
    std::vector<port_inventory> ports;
    for (eth_dev& port : all_ports()) {
        std::optional<port_inventory> entry;
        try {
            entry = read_port_inventory(port);
        } catch (const process_exit&) {
            report_failed_port(held, port);
            throw;
        }
        if (!entry) {
            report_failed_port(held, port);
            return std::nullopt;
        }
        ports.push_back(std::move(*entry));
    }
    forward_to_stderr(held.release());
    return ports;
}

} // namespace

void run_prometheus_inventory() {
    const std::optional<std::vector<port_inventory>> ports = read_inventory();
    if (!ports)
        end_process(255);
    // Built whole before the first byte goes out, so a reader never sees half of it.
    const std::string document = prometheus_text(*ports);
    std::fwrite(document.data(), 1, document.size(), stdout);
    end_process(0);
}
