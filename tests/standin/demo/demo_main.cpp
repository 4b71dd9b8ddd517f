// kevrolin-demo-standin: the demo's stand-in service as a separate process.
//
//   kevrolin-demo-standin --state DIR --config-dir BASE [--orders DIR [--activate]]
//                         [--ignore-stdin]
//
// Starts the site, primary and reserve servers on free ports of 127.0.0.1 with the demo
// account, writes BASE/kevrolin.json pointing every address at them, creates a ready demo
// order below DIR when --orders is given (its path is printed as "ORDER <path>"), prints
// "READY <site_port> <primary_port> <reserve_port>" and runs until standard input closes
// (unless --ignore-stdin) or SIGTERM/SIGINT arrives. --activate also saves the demo order as
// the active order in BASE/setup.dat, as the desktop would after choosing it.
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "api/state_files.h"
#include "standin/demo/demo_service.h"
#include "standin/process_lifetime.h"
#include "standin/standin.h"

int main(int argc, char** argv) {
    std::string state_dir, config_dir, orders_dir;
    bool ignore_stdin = false;
    bool activate = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--state" && i + 1 < argc) {
            state_dir = argv[++i];
        } else if (arg == "--config-dir" && i + 1 < argc) {
            config_dir = argv[++i];
        } else if (arg == "--orders" && i + 1 < argc) {
            orders_dir = argv[++i];
        } else if (arg == "--activate") {
            activate = true;
        } else if (arg == "--ignore-stdin") {
            ignore_stdin = true;
        } else {
            std::cerr << "usage: kevrolin-demo-standin --state DIR --config-dir BASE "
                         "[--orders DIR [--activate]] [--ignore-stdin]\n";
            return 2;
        }
    }
    if (state_dir.empty() || config_dir.empty()) {
        std::cerr << "kevrolin-demo-standin: --state and --config-dir are required\n";
        return 2;
    }

    kev::standin::StopSignals stop_signals;  // before any server thread exists

    kev::standin::ServiceStandin services;
    kev::standin::demo::DemoService demo(services, state_dir);
    services.write_config(
        config_dir, {{"update_base", nlohmann::json(services.site.url() + "/update").dump()}});
    if (!orders_dir.empty()) {
        const auto order = demo.make_demo_order(orders_dir);
        if (activate)
            kev::api::settings_set(config_dir, "active_dir", order.string());
        std::cout << "ORDER " << order.string() << "\n";
    }
    stop_signals.announce_ready_and_wait(services.site.port(), services.primary.port(),
                                         services.reserve.port(), ignore_stdin);
    services.site.stop();
    services.primary.stop();
    services.reserve.stop();
    std::cout.flush();
    std::_Exit(0);
}
