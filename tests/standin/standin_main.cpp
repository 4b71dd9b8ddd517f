// kevrolin-standin: the three stand-in services as a separate process, for tests that run
// the command-line program against them.
//
//   kevrolin-standin [SCENARIO.json] [--config-dir DIR] [--log FILE] [--ignore-stdin]
//
// Starts the site, primary and reserve servers on free ports of 127.0.0.1, applies the
// scenario, writes DIR/kevrolin.json pointing at them (with the scenario's "config" members
// merged in), prints "READY <site_port> <primary_port> <reserve_port>" on one line and runs
// until standard input closes (unless --ignore-stdin) or SIGTERM/SIGINT arrives. Every
// request is appended to FILE as one JSON object per line as it arrives (server, method,
// path, query, params, headers, body, parts).
//
// Scenario file, every member optional:
//   {
//     "routes": [
//       {"server": "site", "method": "POST", "path": "/api/login",
//        "status": 200, "json": {"token": "t1"}},
//       {"server": "primary", "method": "*", "prefix": "/api/", "fault": "hang"},
//       {"server": "reserve", "method": "GET", "path": "/api/x", "status": 404,
//        "body": "<html></html>", "content_type": "text/html",
//        "headers": {"X-Extra": "1"}, "delay_ms": 100}
//     ],
//     "stopped": ["primary"],
//     "jobs": {"subscriber_key": "…", "streams": [[{"event": {"progress": 50}},
//              {"done_files": {"vin.sla": "<content>"}}]]},
//     "config": {"hub_url": "http://127.0.0.1:1/hub"}
//   }
// Routes: "server" is "site", "primary" or "reserve"; "method" is upper case or "*" (the
// default); "path" matches exactly, "prefix" matches the start of the path; later routes
// win; unmatched requests get 404 {"error":"not found"}. Replies: "status" (default 200),
// "json" (any value, sent compact as application/json) or "body" (text, default content
// type text/plain), "content_type", "headers", "delay_ms", and "fault": "none", "hang"
// (never answered), "close_mid_body" (a longer Content-Length than sent, then closed) or
// "stall_mid_body" (part of the body, then silence until the stand-in ends).
// "stopped" servers refuse connections from the start. "jobs" sets up the job endpoints and the
// event hub on the primary server (see apply_job_hub_scenario in job_hub.h).
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

#include "standin/process_lifetime.h"
#include "standin/scenario.h"
#include "standin/standin.h"

namespace {

int usage(const std::string& why) {
    std::cerr << "kevrolin-standin: " << why << "\n"
              << "usage: kevrolin-standin [SCENARIO.json] [--config-dir DIR] [--log FILE] "
                 "[--ignore-stdin]\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::string scenario_path;
    std::string config_dir;
    std::string log_path;
    bool ignore_stdin = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--config-dir" && i + 1 < argc) {
            config_dir = argv[++i];
        } else if (arg == "--log" && i + 1 < argc) {
            log_path = argv[++i];
        } else if (arg == "--ignore-stdin") {
            ignore_stdin = true;
        } else if (!arg.empty() && arg[0] != '-' && scenario_path.empty()) {
            scenario_path = arg;
        } else {
            return usage("unexpected argument " + arg);
        }
    }

    nlohmann::json scenario = nlohmann::json::object();
    if (!scenario_path.empty()) {
        std::ifstream in(scenario_path, std::ios::binary);
        if (!in) {
            return usage("cannot read " + scenario_path);
        }
        scenario = nlohmann::json::parse(in, nullptr, false);
        if (scenario.is_discarded()) {
            return usage("scenario is not valid JSON: " + scenario_path);
        }
    }

    kev::standin::StopSignals stop_signals;  // before any server thread exists

    kev::standin::ServiceStandin services;

    std::mutex log_mutex;
    std::ofstream log;
    if (!log_path.empty()) {
        log.open(log_path, std::ios::binary | std::ios::app);
        if (!log) {
            return usage("cannot open log " + log_path);
        }
        for (const char* name : {"site", "primary", "reserve"}) {
            const std::string server = name;
            kev::standin::server_by_name(services, server)
                ->on_request([&log, &log_mutex, server](const kev::standin::RecordedRequest& r) {
                    const auto line = kev::standin::request_to_json(server, r).dump(
                        -1, ' ', false, nlohmann::json::error_handler_t::replace);
                    std::lock_guard<std::mutex> guard(log_mutex);
                    log << line << "\n";
                    log.flush();
                });
        }
    }

    if (const auto error = kev::standin::apply_scenario(services, scenario)) {
        return usage(*error);
    }

    if (!config_dir.empty()) {
        std::map<std::string, std::string> extra;
        if (const auto config = scenario.find("config");
            config != scenario.end() && config->is_object()) {
            for (const auto& [k, v] : config->items()) {
                extra[k] = v.dump();
            }
        }
        try {
            services.write_config(config_dir, extra);
        } catch (const std::exception& e) {
            return usage(e.what());
        }
    }

    stop_signals.announce_ready_and_wait(services.site.port(), services.primary.port(),
                                         services.reserve.port(), ignore_stdin);

    services.site.stop();
    services.primary.stop();
    services.reserve.stop();
    {
        std::lock_guard<std::mutex> guard(log_mutex);
        log.flush();
    }
    std::cout.flush();
    std::_Exit(0);
}
