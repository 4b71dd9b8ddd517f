/*
 * Plays the album side of a photo upload: chunk posts are turned into photo keys, and the album's
 * list shows the keys stored so far. One State, guarded by its mutex, sits behind the routes of
 * the site and both file servers, so request numbers and stored photos are common to them. A
 * chunk's fault decides whether its keys are stored at once, after a delay, in part, at a later
 * list or not at all. The fault is looked up when the request arrives, so it has to be set
 * beforehand.
 */
#include "standin/photo_store.h"

#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

namespace kev::standin {

using nlohmann::json;

// The route handlers hold this by shared_ptr too, so a handler still asleep in chunk keeps it
// alive after the PhotoStore is gone.
struct PhotoStore::State {
    mutable std::mutex mutex;
    std::map<int, ChunkFault> faults;
    int chunk_requests = 0;
    int list_requests = 0;
    std::set<int> refused_lists;
    int refused_searches_left = 0;
    int searches = 0;
    bool count_only = false;
    std::uint64_t bytes = 0;
    std::chrono::milliseconds late_by{0};
    int later_lists = 1;
    std::multimap<int, std::vector<std::string>> pending;  // by the list that stores them
    std::vector<std::string> received;
    std::set<std::string> stored;

    Reply chunk(const RecordedRequest& r) {
        std::unique_lock guard(mutex);
        const int n = ++chunk_requests;
        const auto it = faults.find(n);
        const ChunkFault fault = it == faults.end() ? ChunkFault::None : it->second;
        if (fault == ChunkFault::StoreLateThenHang) {
            // The lists asked meanwhile do not show these photos yet.
            const auto delay = late_by;
            // Sleeping with the mutex held would block the very lists that must be answered during
            // the delay.
            guard.unlock();
            std::this_thread::sleep_for(delay);
            guard.lock();
        }
        if (fault == ChunkFault::Refuse)
            return Reply::json(R"({"error":"перегружен"})", 503);
        if (fault == ChunkFault::Hang) {
            Reply reply = Reply::json("{}");
            reply.fault = Fault::Hang;
            return reply;
        }
        bytes += r.body.size();
        if (fault == ChunkFault::StoreAtLaterListThenHang) {
            std::vector<std::string> keys;
            for (const auto& photo : json::parse(r.body))
                keys.push_back(key_of(photo));
            // list raises its counter before comparing, so with 2 lists counted and later_lists 1
            // the photos are filed under 3 and the very next list shows them. Several chunks can
            // fall due at the same list, hence the multimap.
            pending.emplace(list_requests + later_lists, std::move(keys));
            Reply reply = Reply::json("{}");
            reply.fault = Fault::Hang;
            return reply;
        }
        if (!count_only) {
            const json photos = json::parse(r.body);
            std::size_t taken = 0;
            for (const auto& photo : photos) {
                // taken starts at 0, so photos 0 to 19 are stored and the 21st ends the loop; a
                // shorter chunk is stored whole.
                if (fault == ChunkFault::StoreSomeThenHang && taken++ == 20)
                    break;
                std::string key = key_of(photo);
                received.push_back(key);
                stored.insert(std::move(key));
            }
        }
        Reply reply = Reply::json(R"({"res":1})");
        if (fault != ChunkFault::None)
            reply.fault = Fault::Hang;
        return reply;
    }

    // Path "shoot", hide 0 and name "a.jpg" give "shoot/to_site/photos/a.jpg". A missing field
    // makes at throw.
    static std::string key_of(const json& photo) {
        const std::string kind = photo.at("hide").get<int>() == 1 ? "photos.hide" : "photos";
        return photo.at("path").get<std::string>() + "/to_site/" + kind + "/" +
               photo.at("name").get<std::string>();
    }

    // The service names its photos with backslashes.
    Reply list() {
        std::lock_guard guard(mutex);
        ++list_requests;
        // Runs before the refusal below, so a refused list still stores what was due at it and the
        // next list shows it. The entries are ordered by list number, so the loop stops at the
        // first one not yet due.
        for (auto it = pending.begin(); it != pending.end() && it->first <= list_requests;
             it = pending.erase(it)) {
            for (const auto& key : it->second) {
                received.push_back(key);
                stored.insert(key);
            }
        }
        if (refused_lists.contains(list_requests))
            return Reply::json(R"({"error":"перегружен"})", 503);
        json out = json::object();
        // Ids follow the sorted order of the keys and are dealt anew for each list, so a photo's
        // id shifts when a new key sorts ahead of it.
        int id = 0;
        for (std::string key : stored) {
            for (char& c : key) {
                if (c == '/')
                    c = '\\';
            }
            out[key] = json{{"id", ++id}};
        }
        return Reply::json(out.dump());
    }

    Reply search() {
        std::lock_guard guard(mutex);
        if (refused_searches_left > 0) {
            --refused_searches_left;
            return Reply::json(R"({"error":"занято"})", 503);
        }
        ++searches;
        return Reply::json(R"({"res":1})");
    }
};

PhotoStore::PhotoStore(ServiceStandin& services, std::uint64_t album_id)
    : state_(std::make_shared<State>()) {
    const std::string base = "/api/" + std::to_string(album_id);
    auto state = state_;
    services.site.route("GET", base + "/getalbumphotos",
                        [state](const RecordedRequest&) { return state->list(); });
    services.site.route("GET", base + "/runvin",
                        [state](const RecordedRequest&) { return state->search(); });
    // Both servers feed one counter, so a chunk sent again to the reserve takes the next fault
    // number.
    for (Server* server : {&services.primary, &services.reserve}) {
        server->route("POST", base + "/ptoserver",
                      [state](const RecordedRequest& r) { return state->chunk(r); });
    }
}

void PhotoStore::fault_on(int chunk_request, ChunkFault fault) {
    std::lock_guard guard(state_->mutex);
    state_->faults[chunk_request] = fault;
}

void PhotoStore::store_late_by(std::chrono::milliseconds delay) {
    std::lock_guard guard(state_->mutex);
    state_->late_by = delay;
}

void PhotoStore::store_at_later_list(int lists) {
    std::lock_guard guard(state_->mutex);
    state_->later_lists = lists;
}

void PhotoStore::refuse_list_on(int list_request) {
    std::lock_guard guard(state_->mutex);
    state_->refused_lists.insert(list_request);
}

void PhotoStore::refuse_searches(int n) {
    std::lock_guard guard(state_->mutex);
    state_->refused_searches_left = n;
}

void PhotoStore::hold(const std::string& key) {
    std::lock_guard guard(state_->mutex);
    // Left out of received, so a held photo that is then uploaded once does not count as received
    // twice.
    state_->stored.insert(key);
}

void PhotoStore::count_only(bool on) {
    std::lock_guard guard(state_->mutex);
    state_->count_only = on;
}

std::vector<std::string> PhotoStore::received() const {
    std::lock_guard guard(state_->mutex);
    return state_->received;
}

std::vector<std::string> PhotoStore::received_twice() const {
    std::lock_guard guard(state_->mutex);
    std::map<std::string, int> times;
    std::vector<std::string> out;
    for (const auto& key : state_->received) {
        // Testing for exactly 2 names each repeated key once, in order of second arrival: a, b, a,
        // a, b gives a, b.
        if (++times[key] == 2)
            out.push_back(key);
    }
    return out;
}

std::set<std::string> PhotoStore::stored() const {
    std::lock_guard guard(state_->mutex);
    return state_->stored;
}

std::uint64_t PhotoStore::received_bytes() const {
    std::lock_guard guard(state_->mutex);
    return state_->bytes;
}

int PhotoStore::searches_started() const {
    std::lock_guard guard(state_->mutex);
    return state_->searches;
}

int PhotoStore::chunk_requests() const {
    std::lock_guard guard(state_->mutex);
    return state_->chunk_requests;
}

}  // namespace kev::standin
