#pragma once

// --prometheus: the inventory of every port discovery lists, printed as one document for a
// metrics collector's text file, or nothing at all when a read fails.
[[noreturn]] void run_prometheus_inventory();
