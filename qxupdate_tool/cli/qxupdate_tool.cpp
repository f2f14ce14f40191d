// Start-up: the command line, the run mode, the ports to work on and the loop over them.
#include "cli/qxupdate_tool.h"
#include "base/file_io.h"
#include "cli/device_sequence.h"
#include "cli/pass_jobs.h"
#include "cli/plan_file.h"
#include "cli/prometheus_output.h"
#include "cli/run_status.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <exception>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

#include "cli/arg_parse.h"
#include "cli/command_line_checks.h"
#include "layout/cfg.h"
#include "layout/flash_layout.h"
#include "base/exit.h"
#include "base/failure.h"
#include "base/stop_signals.h"
#include "image/images.h"
#include "json/json_account.h"
#include "flash/card_writes.h"
#include "flash/image_file.h"
#include "flash/maintain.h"
#include "operator/pass_writes.h"
#include "operator/restore_backup.h"
#include "base/settings.h"

namespace {

constexpr const char* TOOL_VERSION = "1.0.0";

struct dev_chain_deleter {
    void operator()(dev* head) const { release_dev_chain(head); }
};
using dev_chain = std::unique_ptr<dev, dev_chain_deleter>;

// The pseudo-port is published through fake_net_dev for the flash channel; the global must not
// outlive the node.
struct fake_port_deleter {
    void operator()(dev* node) const {
        if (fake_net_dev == &node->net_dev)
            fake_net_dev = nullptr;
        delete node;
    }
};
using fake_port = std::unique_ptr<dev, fake_port_deleter>;

// What the device loop works on.
struct run_plan {
    eth_dev* net_dev = nullptr;
    dev* cur_dev = nullptr;
    int count = 0;
    int max_valid_port_num = 0;
    bool image_file = false;
    bool all_devices = false;
    // -a without a selected port: each card's own port count bounds --ports on its pass.
    bool count_per_card = false;
    dev_chain all_net_dev;
    fake_port fake;
};

void print_banner() {
    std::printf("Ostrel flash update tools: %s build:%s,%s\n\n", TOOL_VERSION, __DATE__, __TIME__);
}

// An output that cannot be written is refused before any work is done for it: the image file
// of --genbin, the --eeprom-out image of an image-file run.
void check_output_or_fail(const char* what, const char* fname) {
    const int error = output_file_error(fname);
    if (error == 0)
        return;
    errno = error;
    std::perror("save faild!\n");
    std::printf("%s: %s cannot be written\n", what, fname);
    end_process(255, failure_code::output_not_written);
}

void run_gen_bin() {
    json_note_mode("genbin");
    forget_generated_image();
    check_output_or_fail("gen bin", settings.out_bin_f);
    const int result = do_gen_bin();
    if (const auto image = last_generated_image())
        json_note_generated_image(image->file.c_str(), image->bytes);
    end_process(result < 0 ? 255 : 0);
}

// The chip-group word tells a QX3 image from a QX7 one, but not a 2-port QX7 card from a 4-port
// one, and an erased or unknown word tells nothing. --eeprom-device fills in what the word leaves
// open and may not contradict a chip word. A run that writes an image of unknown chip would put the record
// and the firmware checks at a guessed layout, so it needs the device named; a run that only
// reads goes on with the default layout.
uint16_t image_device_id(const std::vector<uint8_t>& image) {
    const uint16_t named = known_device_id(settings.eeprom_device);
    uint32_t word = 0;
    const bool has_word = image.size() >= CHIP_GROUP_OFFSET + sizeof(word);
    if (has_word)
        std::memcpy(&word, image.data() + CHIP_GROUP_OFFSET, sizeof(word));
    if (has_word && (word == QX7_CHIP_GROUP || word == QX3_CHIP_GROUP)) {
        if (named != 0 && chip_group_of_device(named) != word) {
            std::printf("--eeprom-device %s is a %s card, but the image %s carries the %s "
                        "chip-group word 0x%08x\n",
                        settings.eeprom_device, layout_for_chip_group(chip_group_of_device(named)).chip,
                        settings.in_file_eeprom_name, layout_for_chip_group(word).chip, word);
            end_process(255, failure_code::usage);
        }
        if (named != 0)
            return named;
        return word == QX3_CHIP_GROUP ? QX3_1_PORT_DEV : QX7_4_PORT_DEV;
    }
    if (named != 0)
        return named;
    // A firmware file without a word (0) is taken as built for QX7, and so is such an image.
    if (has_word && word == 0)
        return QX7_4_PORT_DEV;
    if (const char* option = first_writing_option()) {
        char word_text[32] = "none";
        if (has_word)
            std::snprintf(word_text, sizeof word_text, "0x%08x", word);
        std::printf("%s: the chip of the image %s cannot be told from its chip-group word (%s): "
                    "give --eeprom-device 0x8308, 0x8318 or 0x8208\n",
                    option, settings.in_file_eeprom_name, word_text);
        end_process(255, failure_code::usage);
    }
    return QX7_4_PORT_DEV;
}

// A record cut off by the end of the image loads as nothing; saving over it would make up the
// card's addresses and identity.
void refuse_cut_record(const eth_dev& port) {
    const char* option = first_writing_option();
    const auto record = area_of(port_layout(&port), PART_MAC_ADDR);
    if (option == nullptr || !record || image_end_against(*record) != image_end::inside_area)
        return;
    std::printf("%s: the image %s ends inside its user configuration record %s\n", option,
                settings.in_file_eeprom_name, image_length_beside_record(*record).c_str());
    end_process(255, failure_code::file_refused);
}

void plan_image_file(run_plan& plan) {
    std::string why;
    auto image = read_file(settings.in_file_eeprom_name, &why);
    if (!image) {
        std::printf("read file %s failed \n", settings.in_file_eeprom_name);
        report_file_reason(settings.in_file_eeprom_name, why);
        note_failure_reason(why);
        end_process(255, failure_code::file_refused);
    }
    in_file_eeprom = std::move(*image);
    in_file_eeprom_len = static_cast<int>(in_file_eeprom.size());

    plan.fake.reset(new (std::nothrow) dev{});
    if (!plan.fake) {
        std::printf("malloc fake_dev failed \n");
        end_process(255);
    }
    eth_dev& port = plan.fake->net_dev;
    std::snprintf(port.name, sizeof(port.name), "%s", "fake");
    port.port_id = 0;
    port.vendor = OSTREL_VENDOR_ID;
    port.ddevice = image_device_id(in_file_eeprom);
    refuse_cut_record(port);
    plan.fake->next = plan.fake.get();

    fake_net_dev = &port;
    json_note_mode("image_file");
    plan.image_file = true;
    plan.cur_dev = plan.fake.get();
    plan.count = 1;
    // An image written out to --eeprom-out is the flash of a card of the image's chip, so
    // --mac-p0 hands out as many addresses as that card has ports; a dry run plans that same
    // run. Otherwise nothing is written and the count stays 0.
    if (settings.eeprom_out[0] != '\0' || settings.dry_run)
        plan.max_valid_port_num = net_card_max_port_cnt(&port);
}

// --eeprom-out: the image, with this run's writes, replaces the named file as a whole once
// every pass has succeeded; the file may be the input image itself.
void write_image_out() {
    if (settings.eeprom_out[0] == '\0' || settings.dry_run)
        return;
    const int len = static_cast<int>(in_file_eeprom.size());
    if (write_to_file(in_file_eeprom.data(), len, settings.eeprom_out) < 0) {
        // Nothing of the run's changes reached a file: the account must not say they did.
        std::printf("eeprom out: %s not written\n", settings.eeprom_out);
        json_note_image_out_failed();
        end_process(255, failure_code::output_not_written);
    }
    std::printf("eeprom out: %s %d bytes\n", settings.eeprom_out, len);
    json_note_image_out(settings.eeprom_out, len);
}

eth_dev* find_or_fail(const char* text, eth_dev* (*lookup)(const char*)) {
    eth_dev* port = lookup(text);
    if (port == nullptr) {
        std::printf("no ethernet devices for %s\n", text);
        end_process(255, failure_code::card_not_found);
    }
    return port;
}

// Two selections that name different ports leave the run's target to a rule of precedence;
// next to -f that could write firmware to a card the operator did not mean.
void refuse_second_port(const eth_dev* first, const eth_dev* second) {
    if (first == nullptr || first == second)
        return;
    std::printf("-d, -i and --slot name different ports: %s and %s\n", first->name, second->name);
    end_process(255, failure_code::usage);
}

// Every lookup given must succeed, and all must find the same port.
eth_dev* select_port() {
    eth_dev* net_dev = nullptr;
    if (settings.in_pci_slot[0] != '\0') {
        net_dev = find_or_fail(settings.in_pci_slot, find_device_by_pci_slot);
        std::printf("%s %s\n", settings.in_pci_slot, net_dev->name);
    }
    if (settings.dev_in[0] != '\0') {
        eth_dev* by_name = find_or_fail(settings.dev_in, find_device_by_name);
        refuse_second_port(net_dev, by_name);
        net_dev = by_name;
    }
    if (settings.nr_device >= 0) {
        eth_dev* by_index = find_device_by_idx(settings.nr_device);
        if (by_index == nullptr) {
            std::printf("no ethernet devices found for %d\n", settings.nr_device);
            end_process(255, failure_code::card_not_found);
        }
        refuse_second_port(net_dev, by_index);
        net_dev = by_index;
    }
    return net_dev;
}

// A card's MAC addresses and serial number are its own, and a dump goes to one file: with -a
// every card would get the same addresses or serial, and each dump would replace the last.
void refuse_one_card_options_with_all() {
    const char* option = nullptr;
    if (settings.in_mac_addr_p0[0] != '\0')
        option = "--mac-p0";
    else if (settings.in_mac_addr[0] != '\0')
        option = "-m";
    else if (settings.vdp_sn_valid >= 0)
        option = "--sn";
    else if (settings.dump_para != -1)
        option = "--dp";
    else if (settings.dump_image[0] != '\0')
        option = "--dump-image";
    if (option == nullptr)
        return;
    std::printf("%s applies to one card: select its port with -d, -i or --slot, not -a\n", option);
    end_process(255, failure_code::usage);
}

void plan_all_devices(run_plan& plan) {
    refuse_one_card_options_with_all();
    plan.all_net_dev.reset(new dev{});
    plan.count = find_all_device(plan.all_net_dev.get());
    if (plan.count < 1) {
        std::printf("no ethernet devices found\n");
        end_process(255, failure_code::card_not_found);
    }
    std::printf("get %d device info\n", plan.count);
    plan.all_devices = true;
    plan.cur_dev = plan.all_net_dev.get();
}

void plan_adapters(run_plan& plan, int argc, const arg_option* opts) {
    json_note_mode("adapter");
    list_all_ostrel_devices();
    if (settings.do_list_devices) {
        print_deivces();
        json_note_device_table();
        end_process(0);
    }

    plan.net_dev = select_port();
    if (settings.in_all_device) {
        plan_all_devices(plan);
    } else if (plan.net_dev == nullptr) {
        // A lone --json asks for the same table as an empty command line.
        if (argc == 1 || (argc == 2 && settings.json_output)) {
            print_deivces();
            json_note_device_table();
            end_process(0);
        }
        std::puts("please select device by -i or -d\n");
        print_opts_usages(opts, 255);
    } else {
        plan.count = 1;
    }

    if (plan.net_dev != nullptr)
        plan.max_valid_port_num = net_card_max_port_cnt(plan.net_dev);
    else
        plan.count_per_card = true;
}

std::string port_text(const eth_dev* port) {
    return std::string(port->name) + " port" + std::to_string(port->port_id);
}

// The ports of the device loop's passes, in the loop's order.
std::vector<eth_dev*> loop_ports(run_plan& plan) {
    std::vector<eth_dev*> ports;
    for (int i = 0; i < plan.count; ++i) {
        if (plan.image_file) {
            plan.net_dev = fake_net_dev;
        } else if (plan.all_devices && plan.cur_dev != nullptr) {
            plan.net_dev = &plan.cur_dev->net_dev;
            plan.cur_dev = plan.cur_dev->next;
        }
        ports.push_back(plan.net_dev);
    }
    return ports;
}

// The ports from the from-th on, as a list for a line.
std::string ports_text(const std::vector<eth_dev*>& ports, size_t from) {
    std::string text;
    for (size_t i = from; i < ports.size(); ++i)
        text += (i > from ? ", " : "") + port_text(ports[i]);
    return text;
}

int port_count_bound(const run_plan& plan, eth_dev* port) {
    return plan.count_per_card ? net_card_max_port_cnt(port) : plan.max_valid_port_num;
}

void run_pass(run_plan& plan, eth_dev* port) {
    plan.max_valid_port_num = port_count_bound(plan, port);
    apply_plan_to(port);
    stop_signal_pass pass(port_text(port));
    try {
        run_device_sequence(port, plan.max_valid_port_num);
    } catch (const process_exit&) {
        note_card_pass_failed(port);
        throw;
    }
}

// After a failure, what each card of the run now holds, so that a station knows which card to
// retry and which to reflash. The JSON account always says it; the line is for runs over
// several cards: on one card the run's own messages, the request that failed and the stage it
// stopped at, already say it.
void report_card_states(int status) {
    const std::vector<card_state>& cards = run_cards();
    if (status == 0 || cards.empty())
        return;
    json_note_card_states(cards);
    if (cards.size() == 1)
        return;
    std::fflush(stdout);
    std::fprintf(stderr, "qxupdate_tool: cards now: %s\n", card_states_line().c_str());
}

// Passes in processes of their own: several cards of -a at once, or live progress lines for
// the passes on a terminal. An image file has no card to wait for.
bool passes_at_once(const run_plan& plan) {
    // A check reads the cards one after another: its status and findings are the one process's.
    if (plan.image_file || settings.check)
        return false;
    return (plan.all_devices && settings.jobs > 1) || (settings.progress && isatty(STDERR_FILENO));
}

// -a on a machine with cards of both chips: a file or setting one card refuses would otherwise
// stop the run half-way, with the cards before it updated and the rest not. Every card's inputs
// are checked against its own chip before the first card is written.
void check_every_card(const run_plan& plan, const std::vector<eth_dev*>& ports) {
    if (!plan.all_devices)
        return;
    for (eth_dev* port : ports) {
        apply_plan_to(port);
        check_pass_inputs(port, port_count_bound(plan, port));
    }
}

void run_device_loop(run_plan& plan) {
    const std::vector<eth_dev*> ports = loop_ports(plan);
    check_plan_cards(ports);
    check_every_card(plan, ports);
    if (passes_at_once(plan)) {
        std::vector<pass_port> names;
        for (const eth_dev* port : ports)
            names.push_back({port_text(port), port});
        run_passes_at_once(names, plan.all_devices ? settings.jobs : 1, settings.progress != 0,
                           [&](size_t i) { run_pass(plan, ports[i]); });
        return;
    }
    // The cards of the run, for the line that says what each holds after a failure.
    for (const eth_dev* port : ports)
        note_run_card(port, port_text(port));
    for (size_t i = 0; i < ports.size(); ++i) {
        // A stop signal caught between two passes stops the run before the next one; the
        // passes not run are named, their cards untouched.
        if (i > 0)
            stop_if_caught(("after the pass of " + port_text(ports[i - 1]) + "; not touched: " +
                            ports_text(ports, i))
                               .c_str());
        run_pass(plan, ports[i]);
        // A stop signal held during the pass stops the run before the next port.
        if (held_stop_signal() != 0)
            return;
    }
}

// The line that closes a run stopped by a held signal. Under --json the messages are the
// run's account of itself, so it goes with them and becomes the failure's message.
void report_stop(int signo) {
    std::FILE* to = json_active() ? stdout : stderr;
    std::fprintf(to, "qxupdate_tool: stopped by %s after completing the pass of %s\n",
                 stop_signal_name(signo), held_stop_signal_port().c_str());
    std::fflush(to);
}

int run(int argc, char** argv) {
    arg_option* opts = qxupdate_options();
    if (parse_args(opts, argc, argv) < 0)
        end_process(255);
    // A check is a dry run that compares: no write request, no card lock, nothing written out,
    // also on an image file without --eeprom-out.
    if (settings.check)
        settings.dry_run = 1;
    refuse_unusable_settings(opts, argc, argv);
    forget_check_findings();
    load_plan(opts, argc, argv);

    // The metrics document is all that run prints on standard output.
    if (!settings.be_quiet && !settings.prometheus)
        print_banner();

    if (settings.gen_bin)
        run_gen_bin();
    if (settings.prometheus)
        run_prometheus_inventory();

    if (settings.restore_backup[0] != '\0') {
        const step_result planned = plan_backup_restore(settings.restore_backup);
        if (!planned.ok()) {
            std::printf("%s\n", planned.failure.c_str());
            end_process(255, failure_code::file_refused);
        }
    }

    run_plan plan;
    if (settings.in_file_eeprom_name[0] != '\0')
        plan_image_file(plan);
    else
        plan_adapters(plan, argc, opts);

    if (plan.image_file && settings.eeprom_out[0] != '\0' && !settings.dry_run)
        check_output_or_fail("eeprom out", settings.eeprom_out);
    run_device_loop(plan);
    if (plan.image_file)
        write_image_out();
    return check_found_differences() ? 2 : 0;
}

} // namespace

int qxupdate_main(int argc, char** argv) {
    // Only this run's output decides whether its output was written.
    std::clearerr(stdout);
    json_account json(json_requested(qxupdate_options(), argc, argv));
    forget_held_stop_signal();
    forget_failure();
    forget_run_cards();
    std::optional<stop_signal_catch> catching(std::in_place);
    int status = status_of([&] { return run(argc, argv); });
    // The pass that held a stop signal has ended, by success or failure; the signal now ends
    // the run, with the status a shell will see. A signal caught before the first write has
    // ended the run already, with its status.
    int stopped_by = held_stop_signal();
    if (stopped_by != 0) {
        report_stop(stopped_by);
        status = 128 + stopped_by;
    } else if (stopped_before_writes()) {
        stopped_by = caught_stop_signal();
    } else if (const int late = stop_for_caught_signal("before the end of the run")) {
        // Caught after the last pass, or in a run without passes: it still ends the run.
        stopped_by = late;
        status = 128 + late;
    }
    catching.reset();
    report_card_states(status);
    // Checked once the run's flash work is over, so a lost output never cuts a pass short. Under
    // --json the output is the document; a run stopped by a signal (SIGPIPE from a reader that
    // went away) ends by that signal.
    int output_error = 0;
    const bool messages_written = stdout_fully_written(output_error);
    if (!messages_written && !json_active() && stopped_by == 0)
        status = status_after_lost_output(status, output_error);
    output_error = json.finish(status);
    if (output_error != 0 && stopped_by == 0)
        status = status_after_lost_output(status, output_error);
    release_ostrel_devices();
    if (stopped_by != 0)
        throw stopped_by_signal{stopped_by};
    return status;
}
