// The desktop's one ApiClient behind a mutex. An operation's worker holds the lock for its
// whole run, so operations never overlap on the client.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>

#include "api/api_client.h"

namespace kev::api {

struct LockedApiClient {
    std::mutex mutex;
    std::unique_ptr<ApiClient> client;
    // True while a retouch run holds the lock (for hours, at times), so that an operation
    // waiting for it can say what it waits for.
    std::atomic<bool> held_by_retouch{false};
};

using SharedApiClient = std::shared_ptr<LockedApiClient>;

inline SharedApiClient make_shared_api_client(std::unique_ptr<ApiClient> client) {
    auto shared = std::make_shared<LockedApiClient>();
    shared->client = std::move(client);
    return shared;
}

}  // namespace kev::api
