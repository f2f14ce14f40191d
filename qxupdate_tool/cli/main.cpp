#include "base/stop_signals.h"
#include "cli/qxupdate_tool.h"

int main(int argc, char** argv) {
    int stop_signal = 0;
    try {
        return qxupdate_main(argc, argv);
    } catch (const stopped_by_signal& stop) {
        stop_signal = stop.signo;
    }
    // Outside the handler, so that nothing of the exception is left when the process ends.
    end_by_signal(stop_signal);
}
