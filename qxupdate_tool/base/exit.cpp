#include "base/exit.h"

#include <cstdio>

void end_process(int status) {
    std::fflush(stdout);
    throw process_exit{status};
}
