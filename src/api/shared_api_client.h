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

// Reads kevrolin.json again when a piece of work starts: a file mended (or broken) while the
// window stays open counts from the next click on, not only from the next sign-in. Only while
// no operation holds the client (reading it swaps what the client sends with); one that does,
// for hours at times, keeps what it started with, and the next piece of work reads the file.
inline void reread_settings_when_free(const SharedApiClient& shared) {
    std::unique_lock lock(shared->mutex, std::try_to_lock);
    if (lock.owns_lock())
        shared->client->reread_settings();
}

inline ApiClient::Settings settings_now(const SharedApiClient& shared) {
    reread_settings_when_free(shared);
    return shared->client->settings_copy();
}

}  // namespace kev::api
