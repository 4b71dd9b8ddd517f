// The service's side of the photo upload on the stand-in servers: the photos the file servers
// stored (what getalbumphotos then lists), a log of every photo received in order, the
// portrait searches asked for, and faults of the chunk requests by their number.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "standin/standin.h"

namespace kev::standin {

class PhotoStore {
  public:
    enum class ChunkFault {
        None,
        StoreThenHang,      // stores the photos, then never answers: the reply is lost
        StoreSomeThenHang,  // stores the first 20 photos, then never answers
        StoreLateThenHang,  // stores the photos only after the late delay, and never answers
        // never answers, and stores the photos only once the list was asked the number of
        // times store_at_later_list gives after the request came (lists asked meanwhile lack
        // them): a service still busy storing, whatever happens to the client
        StoreAtLaterListThenHang,
        Hang,    // stores nothing and never answers: the request seems never to arrive
        Refuse,  // stores nothing and answers 503
    };

    // Routes the album's upload calls on the site API and both file servers.
    PhotoStore(ServiceStandin& services, std::uint64_t album_id);

    // The fault of the n-th chunk request (from 1, counting both file servers).
    void fault_on(int chunk_request, ChunkFault fault);
    // How long a StoreLateThenHang request takes before its photos are stored.
    void store_late_by(std::chrono::milliseconds delay);
    // How many lists after its request a StoreAtLaterListThenHang request is stored at.
    void store_at_later_list(int lists);
    // The n-th list of stored photos (from 1) answers 503.
    void refuse_list_on(int list_request);
    // The next n portrait searches answer 503.
    void refuse_searches(int n);
    // The service already holds this photo ("shoot/to_site/photos/name").
    void hold(const std::string& key);
    // Drops the bytes of the photos it receives instead of reading them (the benchmark).
    void count_only(bool on);

    // Keys of every photo received, in order of arrival, repeats included.
    std::vector<std::string> received() const;
    // The keys received more than once.
    std::vector<std::string> received_twice() const;
    std::set<std::string> stored() const;
    std::uint64_t received_bytes() const;
    int searches_started() const;
    int chunk_requests() const;

  private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace kev::standin
