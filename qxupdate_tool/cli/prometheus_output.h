#pragma once

// --prometheus: the inventory of every card and port discovery lists, printed as one document
// for a metrics collector's text file. A card that cannot be read loses its own series, gets
// ostnet_scrape_error 1 on its ports, and makes the run end with status 255 after the
// document; without the driver the document says so (ostnet_driver_loaded 0) and the run ends
// with status 0.
[[noreturn]] void run_prometheus_inventory();
