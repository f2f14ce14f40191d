#include "base/stop_signals.h"
#include "cli/qxupdate_tool.h"

int main(int argc, char** argv) {
    try {
        return qxupdate_main(argc, argv);
    } catch (const stopped_by_signal& stop) {
        end_by_signal(stop.signo);
    }
}
