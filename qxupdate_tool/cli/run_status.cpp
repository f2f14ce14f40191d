#include "cli/run_status.h"

#include <cstdio>
#include <exception>
#include <new>

#include "base/exit.h"
#include "json/json_account.h"

int status_of(const std::function<int()>& body) {
    try {
        return body();
    } catch (const process_exit& e) {
        return e.status;
    } catch (const std::bad_alloc&) {
        std::printf("out of memory\n");
        return 255;
    } catch (const std::exception& e) {
        // Under --json, stdout already writes to standard error, and a line printed through it
        // becomes the failure message of the document.
        std::fprintf(json_active() ? stdout : stderr, "unexpected error: %s\n", e.what());
        return 255;
    }
}
