// kevrolin-demo-standin: the demo's stand-in service as a separate process.
//
//   kevrolin-demo-standin --state DIR --config-dir BASE [--orders DIR [--activate]
//                         [--retouch-frames]] [--request-log FILE] [--refuse-primary-after N]
//                         [--ignore-stdin]
//
// Starts the site, primary and reserve servers on free ports of 127.0.0.1 with the demo
// account, writes BASE/kevrolin.json pointing every address at them, creates a ready demo
// order below DIR when --orders is given (its path is printed as "ORDER <path>"), prints
// "READY <site_port> <primary_port> <reserve_port>" and runs until standard input closes
// (unless --ignore-stdin) or SIGTERM/SIGINT arrives. --activate also saves the demo order as
// the active order in BASE/setup.dat, as the desktop would after choosing it;
// --retouch-frames gives it a retouch under way (frames new, processed and still in work on the
// retouching service, see DemoBackOffice::add_retouch_frames). Beside the
// account run the retouching service, the teachers' catalog, the layout jobs with their event
// hub and the finishing uploads (see DemoBackOffice); the catalog folder defaults to
// BASE/Каталог учителей. --request-log appends "<server> <method> <path>" for every request
// any of the servers receives. --refuse-primary-after N makes the primary file server refuse
// connections once it has answered N requests (the reserve then takes over); SIGUSR1 brings
// it back on the same port and prints "PRIMARY BACK".
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "api/state_files.h"
#include "standin/demo/demo_backoffice.h"
#include "standin/demo/demo_service.h"
#include "standin/process_lifetime.h"
#include "standin/standin.h"

int main(int argc, char** argv) {
    std::string state_dir, config_dir, orders_dir, request_log;
    bool ignore_stdin = false;
    bool activate = false;
    bool retouch_frames = false;
    long refuse_primary_after = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--state" && i + 1 < argc) {
            state_dir = argv[++i];
        } else if (arg == "--config-dir" && i + 1 < argc) {
            config_dir = argv[++i];
        } else if (arg == "--orders" && i + 1 < argc) {
            orders_dir = argv[++i];
        } else if (arg == "--request-log" && i + 1 < argc) {
            request_log = argv[++i];
        } else if (arg == "--refuse-primary-after" && i + 1 < argc) {
            refuse_primary_after = std::strtol(argv[++i], nullptr, 10);
        } else if (arg == "--activate") {
            activate = true;
        } else if (arg == "--retouch-frames") {
            retouch_frames = true;
        } else if (arg == "--ignore-stdin") {
            ignore_stdin = true;
        } else {
            std::cerr << "usage: kevrolin-demo-standin --state DIR --config-dir BASE "
                         "[--orders DIR [--activate] [--retouch-frames]] [--request-log FILE] "
                         "[--refuse-primary-after N] [--ignore-stdin]\n";
            return 2;
        }
    }
    if (state_dir.empty() || config_dir.empty()) {
        std::cerr << "kevrolin-demo-standin: --state and --config-dir are required\n";
        return 2;
    }

    // Blocked in every thread, so that only the thread below takes it.
    sigset_t primary_back;
    sigemptyset(&primary_back);
    sigaddset(&primary_back, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &primary_back, nullptr);
    kev::standin::StopSignals stop_signals;  // before any server thread exists

    kev::standin::ServiceStandin services;
    kev::standin::demo::DemoService demo(services, state_dir);
    std::unique_ptr<kev::standin::demo::DemoBackOffice> back_office;
    try {
        back_office = std::make_unique<kev::standin::demo::DemoBackOffice>(services, state_dir);
    } catch (const std::exception& e) {
        std::cerr << "kevrolin-demo-standin: " << e.what() << "\n";
        return 1;
    }
    if (!request_log.empty())
        back_office->log_requests(request_log);
    if (refuse_primary_after > 0) {
        back_office->refuse_primary_after(static_cast<unsigned>(refuse_primary_after));
        std::thread([&services, primary_back] {
            for (;;) {
                int sig = 0;
                if (sigwait(&primary_back, &sig) != 0)
                    return;
                services.primary.start();
                std::cout << "PRIMARY BACK" << std::endl;
            }
        }).detach();
    }
    auto config = back_office->config_keys();
    config["update_base"] = nlohmann::json(services.site.url() + "/update").dump();
    services.write_config(config_dir, config);
    if (!kev::api::settings_get(config_dir, "cat_sotr_path"))
        kev::api::settings_set(config_dir, "cat_sotr_path",
                               (std::filesystem::path(config_dir) / "Каталог учителей").string());
    if (!orders_dir.empty()) {
        const auto order = demo.make_demo_order(orders_dir);
        back_office->add_templates(order);
        if (retouch_frames)
            back_office->add_retouch_frames(order, kev::standin::demo::DEMO_ORDER_ID, config_dir);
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
