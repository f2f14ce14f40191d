#include "cli/qxupdate_tool.h"

int main(int argc, char** argv) {
    return qxupdate_main(argc, argv);
}
