// Placeholder until the main flow lands.
#include "qxupdate_tool.h"

int qxupdate_main(int, char**) {
    return 255;
}
