// A service that applies what the catalog push sends it, on top of the catalog and push
// stand-ins: the tree rows make cities, schools and teachers, the uploads make photos, and
// getcat lists them. Each request can lose its reply in the ways a network does, after the
// service applied it or before; a request sent again under a reference the service already
// answered gets that answer's id and changes nothing. The service can also drop what it holds
// and list an upload only some rounds after it took it.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "standin/catalog_push_standin.h"
#include "standin/catalog_standin.h"

namespace kev::standin {

enum class CatalogCall { Tree, Upload };

enum class ReplyLoss {
    BadGateway,        // applied, answered with a gateway's 502 page
    Dropped,           // applied, the connection closed in the middle of the answer
    Refused,           // not applied, answered 503 with the service's error
    TimedOut,          // applied, answered only after the given delay
    GatewayUnapplied,  // not applied, answered with a gateway's 502 page
    ClosedUnapplied,   // not applied, the connection closed before the answer
};

class CatalogServiceStandin {
  public:
    // Takes over the push stand-in's cattree_batch and upload_teacher_photos; the catalog's
    // getcat reply is the service's state from here on (edit it through the catalog stand-in).
    CatalogServiceStandin(CatalogStandin& catalog, CatalogPushStandin& push);

    // The next n requests of the call lose their reply so, once `after` more are answered; the
    // time-out answers after delay.
    void lose(CatalogCall call, std::size_t n, ReplyLoss loss,
              std::chrono::milliseconds delay = std::chrono::milliseconds(0),
              std::size_t after = 0);
    // Called once the service has applied a request of the call, before it answers: what the
    // client's disk holds then is what a kill of the client at that instant leaves. Called
    // without the service's lock; nothing when empty.
    void on_applied(std::function<void(CatalogCall)> hook);
    // The next n tree requests are applied, but answered with this reply.
    void lose_tree_answers(std::size_t n, Reply reply);
    // Uploads taken from now on are listed by getcat only after this many rounds.
    void list_uploads_after(std::size_t rounds);
    // One round passed: uploads held back long enough are listed now.
    void next_round();

    // The photos the service holds of the teachers with this fio (listed or held back), as
    // their md5 texts, and how many such teachers it has.
    std::vector<std::string> photos_of(const std::string& fio) const;
    std::size_t teachers_named(const std::string& fio) const;
    // The service drops the teacher (with its photos), or one photo by md5; false when it had
    // none.
    bool drop_teacher(const std::string& fio);
    bool drop_photo(const std::string& md5);
    // The service renames its teachers of this fio, or its schools of this title; false when it
    // had none.
    bool rename_teacher(const std::string& fio, const std::string& to);
    bool rename_school(const std::string& title, const std::string& to);
    // The service moves its teachers of this fio to its school of this title, or drops its
    // schools of this title (with their teachers and photos); false when it had none.
    bool move_teacher(const std::string& fio, const std::string& school);
    bool drop_school(const std::string& title);

    // What the service holds and has answered, to be put back as it was (a kill of the client
    // leaves the service as it is at that instant).
    struct Saved;
    std::shared_ptr<const Saved> save() const;
    void put_back(const Saved& saved);

  private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace kev::standin
