/*
 * Turns a scenario's JSON into routes with fixed replies, job endpoints and stopped servers, and
 * turns recorded requests back into JSON for a log. apply_scenario works in a fixed order: routes,
 * then jobs, then stops. For each route it lets reply_from_json build the answer and
 * server_by_name pick the server to add it to. The first entry found wrong ends the work with an
 * error text, and whatever was applied before it stays applied. Nothing is stored here; the
 * effects land in the ServiceStandin passed in.
 */
#include "standin/scenario.h"

#include "standin/job_hub.h"

namespace kev::standin {

namespace {

// Fault::None is a valid answer, while nullopt means the text is unknown. A route without "fault"
// arrives as empty text and gets Fault::None; matching is exact, so "Hang" is unknown.
std::optional<Fault> fault_from_text(const std::string& text) {
    if (text.empty() || text == "none") {
        return Fault::None;
    }
    if (text == "hang") {
        return Fault::Hang;
    }
    if (text == "close_mid_body") {
        return Fault::CloseMidBody;
    }
    if (text == "stall_mid_body") {
        return Fault::StallMidBody;
    }
    return std::nullopt;
}

}  // namespace

// The pointer refers to a member of services: the caller does not own it and may use it only while
// services lives.
Server* server_by_name(ServiceStandin& services, const std::string& name) {
    if (name == "site") {
        return &services.site;
    }
    if (name == "primary") {
        return &services.primary;
    }
    if (name == "reserve") {
        return &services.reserve;
    }
    return nullptr;
}

std::optional<Reply> reply_from_json(const nlohmann::json& route, std::string* error) {
    // Callers may pass a null error; then the empty result alone tells them of the failure.
    auto bad = [&](const std::string& what) -> std::optional<Reply> {
        if (error) {
            *error = what;
        }
        return std::nullopt;
    };
    if (!route.is_object()) {
        return bad("route is not an object");
    }
    Reply reply;
    // value() falls back to its default only when the key is absent. A member of an unusable type
    // throws instead, for example "status": "200", and the catch below makes that an error text.
    try {
        reply.status = route.value("status", 200);
        // "json" wins over "body" when both are present, and its mere presence counts: "json":
        // null sends the text null.
        if (route.contains("json")) {
            reply.body = route.at("json").dump();
            reply.content_type = route.value("content_type", std::string("application/json"));
        } else {
            reply.body = route.value("body", std::string());
            reply.content_type =
                route.value("content_type", std::string("text/plain; charset=utf-8"));
        }
        if (route.contains("headers")) {
            // Header values must be JSON strings; a number such as 1 throws and rejects the route.
            for (const auto& [k, v] : route.at("headers").items()) {
                reply.headers.emplace(k, v.get<std::string>());
            }
        }
        const auto fault = fault_from_text(route.value("fault", std::string()));
        if (!fault) {
            return bad("unknown fault " + route.value("fault", std::string()));
        }
        reply.fault = *fault;
        // Zero or a negative number means no delay, as the server waits only for counts above
        // zero.
        reply.delay = std::chrono::milliseconds(route.value("delay_ms", 0));
    } catch (const nlohmann::json::exception& e) {
        return bad(std::string("bad route: ") + e.what());
    }
    return reply;
}

std::optional<std::string> apply_scenario(ServiceStandin& services,
                                          const nlohmann::json& scenario) {
    if (!scenario.is_object()) {
        return "scenario is not a JSON object";
    }
    const auto routes = scenario.find("routes");
    if (routes != scenario.end()) {
        if (!routes->is_array()) {
            return "\"routes\" is not a list";
        }
        // Routes are added in file order, which is what lets a later one win.
        for (const auto& route : *routes) {
            std::string error;
            auto reply = reply_from_json(route, &error);
            if (!reply) {
                return error;
            }
            if (!route.contains("server") || !route.at("server").is_string()) {
                return "route without \"server\"";
            }
            const std::string name = route.at("server").get<std::string>();
            Server* server = server_by_name(services, name);
            if (!server) {
                return "unknown server " + name;
            }
            std::string method = "*";
            if (route.contains("method") && route.at("method").is_string()) {
                method = route.at("method").get<std::string>();
            }
            if (route.contains("prefix") && route.at("prefix").is_string()) {
                // The handler keeps its own copy, since reply ends with this loop step while the
                // route lives on. A route with both "prefix" and "path" is added as a prefix
                // route.
                Reply r = *reply;
                server->route_prefix(method, route.at("prefix").get<std::string>(),
                                     [r](const RecordedRequest&) { return r; });
            } else if (route.contains("path") && route.at("path").is_string()) {
                server->route(method, route.at("path").get<std::string>(), *reply);
            } else {
                return "route without \"path\" or \"prefix\"";
            }
        }
    }
    if (const auto jobs = scenario.find("jobs"); jobs != scenario.end()) {
        if (auto error = apply_job_hub_scenario(services.primary, *jobs))
            return error;
    }
    // Stopping comes last and keeps each port number, so a stopped server still has an address to
    // hand out, one that refuses connections. Naming a server twice does no harm.
    const auto stopped = scenario.find("stopped");
    if (stopped != scenario.end()) {
        if (!stopped->is_array()) {
            return "\"stopped\" is not a list";
        }
        for (const auto& name : *stopped) {
            Server* server =
                name.is_string() ? server_by_name(services, name.get<std::string>()) : nullptr;
            if (!server) {
                return "unknown server in \"stopped\": " + name.dump();
            }
            server->stop();
        }
    }
    return std::nullopt;
}

nlohmann::json request_to_json(const std::string& server, const RecordedRequest& request) {
    nlohmann::json headers = nlohmann::json::object();
    for (const auto& [k, v] : request.headers) {
        // A JSON object holds one value per name, so repeats are joined: accept "a" and "b" become
        // "a, b".
        if (headers.contains(k)) {
            headers[k] = headers[k].get<std::string>() + ", " + v;
        } else {
            headers[k] = v;
        }
    }
    nlohmann::json out = {
        {"server", server},       {"method", request.method}, {"path", request.path},
        {"query", request.query}, {"params", request.params}, {"headers", headers},
        {"body", request.body},
    };
    // "parts" appears only when there are some, and gives each part's size in place of its
    // content.
    if (!request.parts.empty()) {
        nlohmann::json parts = nlohmann::json::array();
        for (const auto& p : request.parts) {
            parts.push_back({{"name", p.name},
                             {"file_name", p.file_name},
                             {"content_type", p.content_type},
                             {"size", p.content.size()}});
        }
        out["parts"] = parts;
    }
    return out;
}

}  // namespace kev::standin
