#include "standin/catalog_service_standin.h"

#include <algorithm>
#include <optional>

namespace kev::standin {

using nlohmann::json;

struct CatalogServiceStandin::State {
    explicit State(CatalogStandin& c) : catalog(c) {}

    // The failure plan for one kind of call. First "after" requests pass as usual, then "left"
    // requests fail. A set reply takes precedence over loss and is sent once the request has been
    // applied.
    struct Pending {
        ReplyLoss loss = ReplyLoss::Dropped;
        std::chrono::milliseconds delay{0};
        std::size_t left = 0;
        std::optional<Reply> reply;
        std::size_t after =
            0;  // requests answered as usual first  // a tree answer of the test's own
    };
    // A photo that was accepted and answered with an id but is not in the catalog reply yet;
    // rounds is the number of next_round calls until it is listed.
    struct Held {
        std::uint64_t sotr_id = 0;
        json photo;
        std::size_t rounds = 0;
    };

    CatalogStandin& catalog;
    mutable std::mutex mu;
    // Cities, schools and teachers share this map, so their refs must differ from one another.
    // Photo refs are stored behind "photo:", which keeps them apart from a row ref of the same
    // text.
    std::map<std::string, std::uint64_t> ids;  // by local_ref or client_ref
    std::uint64_t next_id = 1001;
    std::map<CatalogCall, Pending> pending;
    std::size_t list_after = 0;
    std::vector<Held> held;
    std::function<void(CatalogCall)> applied_hook;

    // A given id wins and is not stored under the ref. Otherwise the first sight of a ref takes
    // the next number and later ones return it: "t1" gets 1001, "t1" again 1001, and a new "t2"
    // gets 1002.
    std::uint64_t id_of(const std::string& ref, const json& given) {
        if (given.is_number_unsigned())
            return given.get<std::uint64_t>();
        auto [it, made] = ids.try_emplace(ref, next_id);
        next_id += made ? 1 : 0;
        return it->second;
    }

    // An element of list with this id key, appended when missing.
    static json& member(json& list, const char* key, std::uint64_t id, json fresh) {
        // An element that is found stays as it is and fresh is dropped, so a repeated row neither
        // resets a title nor empties the children. The returned reference holds only until the
        // list next grows.
        for (json& e : list) {
            if (e.value(key, std::uint64_t{0}) == id)
                return e;
        }
        list.push_back(std::move(fresh));
        return list.back();
    }

    // The pointer leads into the reply itself, so it must be used inside the same edit_reply call
    // and before the teacher arrays change.
    static json* teacher_in(json& reply, std::uint64_t sotr_id) {
        for (json& city : reply["cities"])
            for (json& org : city["orgs"])
                for (json& t : org["teachers"])
                    if (t["id_sotr"] == sotr_id)
                        return &t;
        return nullptr;
    }

    // Merges the tree into the catalog and answers city, school and teacher rows depth first, in
    // the order they were sent.
    json apply_rows(const json& rows) {
        json answer = json::array();
        catalog.edit_reply([&](json& reply) {
            for (const json& c : rows) {
                const std::string city_ref = c.value("local_ref", "");
                // The rows are const, where operator[] requires the key to exist: a new city or
                // school must still carry "id", for example as null.
                const std::uint64_t city_id = id_of(city_ref, c["city"]["id"]);
                answer.push_back({{"kind", "city"}, {"local_ref", city_ref}, {"id", city_id}});
                json& city = member(reply["cities"], "id_city", city_id,
                                    cat_city(city_id, c["city"]["title"], json::array()));
                for (const json& o : c["orgs"]) {
                    const std::string org_ref = o.value("local_ref", "");
                    const std::uint64_t org_id = id_of(org_ref, o["id"]);
                    answer.push_back({{"kind", "org"}, {"local_ref", org_ref}, {"id", org_id}});
                    json& org = member(city["orgs"], "id_org", org_id,
                                       cat_org(org_id, o["title"], json::array()));
                    for (const json& t : o["teachers"]) {
                        const std::string ref = t.value("local_ref", "");
                        // A teacher is recognised by its local_ref alone, as no id from the row is
                        // passed on.
                        const std::uint64_t sotr_id = id_of(ref, json());
                        answer.push_back(
                            {{"kind", "teacher"}, {"local_ref", ref}, {"id", sotr_id}});
                        member(org["teachers"], "id_sotr", sotr_id,
                               cat_teacher(sotr_id, t["fio"], json::array()));
                    }
                }
            }
        });
        return {{"rows", answer}};
    }

    json apply_upload(const json& body) {
        json result = json::array();
        catalog.edit_reply([&](json& reply) {
            for (const json& f : body["files"]) {
                const std::string ref = f.value("client_ref", "");
                // A repeated client_ref gets its first id back and changes nothing. This comes
                // before the teacher lookup, so the repeat is answered alike even when the teacher
                // has since been dropped.
                if (auto known = ids.find("photo:" + ref); known != ids.end()) {
                    result.push_back(
                        {{"client_ref", ref}, {"photo_id", known->second}, {"created", false}});
                    continue;
                }
                const std::uint64_t sotr_id = f.value("teacher_id", std::uint64_t{0});
                json* teacher = teacher_in(reply, sotr_id);
                // The ref is not remembered here, so the same upload can succeed later, once the
                // teacher exists.
                if (teacher == nullptr) {
                    result.push_back({{"client_ref", ref}, {"photo_id", nullptr}});
                    continue;
                }
                const json given = f.value("photo_id", json());
                if (given.is_number_unsigned()) {
                    // A replacement keeps the photo's id and takes the new file's picture.
                    for (json& p : (*teacher)["photos"]) {
                        if (p["id_photo"] == given) {
                            p["md5"] = f["md5"];
                            p["w"] = f["width"];
                            p["h"] = f["height"];
                        }
                    }
                    // Remembering the ref sends a repeat of this replacement into the known branch
                    // above.
                    ids.emplace("photo:" + ref, given.get<std::uint64_t>());
                    result.push_back(
                        {{"client_ref", ref}, {"photo_id", given}, {"created", false}});
                    continue;
                }
                const std::uint64_t photo_id = next_id++;
                ids.emplace("photo:" + ref, photo_id);
                json photo = cat_photo(photo_id, f["md5"], f["width"], f["height"], "", true);
                // The answer is the same either way; only the moment the photo appears in the
                // catalog differs.
                if (list_after > 0)
                    held.push_back(Held{sotr_id, std::move(photo), list_after});
                else
                    (*teacher)["photos"].push_back(std::move(photo));
                result.push_back({{"client_ref", ref}, {"photo_id", photo_id}, {"created", true}});
            }
        });
        return {{"result", result}};
    }

    Reply answer(CatalogCall call, const json& body) {
        bool applied = false;
        std::function<void(CatalogCall)> hook;
        // The lambda limits the lock to the answer. The hook is copied under it but runs after it
        // is released, as it may call methods such as drop_teacher that lock mu again. It still
        // runs before the reply is handed back, so its changes are in place before the client sees
        // an answer.
        Reply reply = [&] {
            std::lock_guard lock(mu);
            hook = applied_hook;
            return answer_locked(call, body, applied);
        }();
        if (applied && hook)
            hook(call);
        return reply;
    }

    // Applies the request unless its reply is to say it was refused, and answers it.
    Reply answer_locked(CatalogCall call, const json& body, bool& applied) {
        Pending* loss = nullptr;
        // With after 1 and left 2, the first request is answered as usual, the second and third
        // fail, and the fourth is usual again. Only one counter moves per request.
        if (auto it = pending.find(call); it != pending.end() && it->second.after > 0) {
            --it->second.after;
        } else if (it != pending.end() && it->second.left > 0) {
            --it->second.left;
            loss = &it->second;
        }
        // These failures return before anything is applied: the catalog, the ids and "applied"
        // stay untouched, so a repeat is treated as a first request. A plan with its own reply
        // skips this switch.
        if (loss != nullptr && !loss->reply) {
            switch (loss->loss) {
                case ReplyLoss::Refused:
                    return Reply::json(R"({"error":"сервис временно недоступен"})", 503);
                case ReplyLoss::GatewayUnapplied:
                    return Reply::html(502);
                // The client sees a body cut short, as with Dropped, but here nothing was stored.
                case ReplyLoss::ClosedUnapplied: {
                    Reply cut = Reply::json(R"({"result": []})");
                    cut.fault = Fault::CloseMidBody;
                    return cut;
                }
                default:
                    break;
            }
        }
        // From here on the request has taken effect, whatever the client gets to see.
        const json done = call == CatalogCall::Tree ? apply_rows(body) : apply_upload(body);
        applied = true;
        if (loss == nullptr)
            return Reply::json(done.dump());
        if (loss->reply)
            return *loss->reply;
        switch (loss->loss) {
            case ReplyLoss::BadGateway:
                return Reply::html(502);
            // The full answer is cut midway: the rows or photos exist, but the client cannot read
            // their ids and has to repeat the request to learn them.
            case ReplyLoss::Dropped: {
                Reply cut = Reply::json(done.dump());
                cut.fault = Fault::CloseMidBody;
                return cut;
            }
            // The answer is complete and correct, only late; it counts as lost when the delay
            // exceeds the client's own timeout.
            case ReplyLoss::TimedOut: {
                Reply late = Reply::json(done.dump());
                late.delay = loss->delay;
                return late;
            }
            // Not reached, since these three have already returned above, before the request was
            // applied.
            case ReplyLoss::Refused:
            case ReplyLoss::GatewayUnapplied:
            case ReplyLoss::ClosedUnapplied:
                break;
        }
        return Reply::json(done.dump());
    }
};

CatalogServiceStandin::CatalogServiceStandin(CatalogStandin& catalog, CatalogPushStandin& push)
    : state_(std::make_shared<State>(catalog)) {
    auto state = state_;
    push.script_tree(
        [state](const json& rows, std::size_t) { return state->answer(CatalogCall::Tree, rows); });
    push.script_upload([state](const json& body, std::size_t) {
        return state->answer(CatalogCall::Upload, body);
    });
}

// Replaces an unfinished plan for the same call instead of adding to it; the plans for Tree and
// Upload are independent.
void CatalogServiceStandin::lose(CatalogCall call, std::size_t n, ReplyLoss loss,
                                 std::chrono::milliseconds delay, std::size_t after) {
    std::lock_guard lock(state_->mu);
    state_->pending[call] = State::Pending{loss, delay, n, std::nullopt, after};
}

void CatalogServiceStandin::on_applied(std::function<void(CatalogCall)> hook) {
    std::lock_guard lock(state_->mu);
    state_->applied_hook = std::move(hook);
}

// Dropped only fills the field, as answer_locked looks at the reply first. The rows are applied
// all the same, and each of the n requests gets a copy of this reply.
void CatalogServiceStandin::lose_tree_answers(std::size_t n, Reply reply) {
    std::lock_guard lock(state_->mu);
    state_->pending[CatalogCall::Tree] =
        State::Pending{ReplyLoss::Dropped, std::chrono::milliseconds(0), n, std::move(reply)};
}

// Applies to later uploads only; photos already held keep their own count. Zero lists new photos
// at once.
void CatalogServiceStandin::list_uploads_after(std::size_t rounds) {
    std::lock_guard lock(state_->mu);
    state_->list_after = rounds;
}

void CatalogServiceStandin::next_round() {
    std::lock_guard lock(state_->mu);
    state_->catalog.edit_reply([&](json& reply) {
        std::vector<State::Held> still;
        for (State::Held& h : state_->held) {
            // With list_uploads_after(2), the first call leaves the photo held with 1 round and
            // the second lists it. The count cannot wrap, since photos are held only with at least
            // 1 round. A photo whose teacher is gone is discarded.
            if (--h.rounds > 0) {
                still.push_back(std::move(h));
            } else if (json* t = State::teacher_in(reply, h.sotr_id)) {
                (*t)["photos"].push_back(std::move(h.photo));
            }
        }
        state_->held = std::move(still);
    });
}

// Counts held photos too, so it shows what the service has accepted, not just what the catalog
// lists. Teachers who share the name are merged into one result.
std::vector<std::string> CatalogServiceStandin::photos_of(const std::string& fio) const {
    std::lock_guard lock(state_->mu);
    std::vector<std::string> out;
    state_->catalog.edit_reply([&](json& reply) {
        for (const json& c : reply["cities"])
            for (const json& org : c["orgs"])
                for (const json& t : org["teachers"]) {
                    if (t["fio"] != fio)
                        continue;
                    for (const json& p : t["photos"])
                        out.push_back(p.value("md5", ""));
                    for (const State::Held& h : state_->held)
                        if (t["id_sotr"] == h.sotr_id)
                            out.push_back(h.photo.value("md5", ""));
                }
    });
    return out;
}

std::size_t CatalogServiceStandin::teachers_named(const std::string& fio) const {
    std::lock_guard lock(state_->mu);
    std::size_t n = 0;
    state_->catalog.edit_reply([&](json& reply) {
        for (const json& c : reply["cities"])
            for (const json& org : c["orgs"])
                for (const json& t : org["teachers"])
                    n += t["fio"] == fio;
    });
    return n;
}

// Removes each teacher of that name in all schools. The ids map is left alone, so pushing the same
// local_ref again brings the teacher back under the old id.
bool CatalogServiceStandin::drop_teacher(const std::string& fio) {
    std::lock_guard lock(state_->mu);
    bool dropped = false;
    state_->catalog.edit_reply([&](json& reply) {
        for (json& c : reply["cities"])
            for (json& org : c["orgs"]) {
                json kept = json::array();
                for (json& t : org["teachers"]) {
                    if (t["fio"] == fio) {
                        dropped = true;
                        // Without this, a held photo would attach itself to a teacher created
                        // again under the same id.
                        std::erase_if(state_->held, [&](const State::Held& h) {
                            return t["id_sotr"] == h.sotr_id;
                        });
                    } else {
                        kept.push_back(std::move(t));
                    }
                }
                org["teachers"] = std::move(kept);
            }
    });
    return dropped;
}

// Reaches listed photos only, not held ones. The client_ref stays known, so repeating that upload
// returns the old photo id without listing the photo again.
bool CatalogServiceStandin::drop_photo(const std::string& md5) {
    std::lock_guard lock(state_->mu);
    bool dropped = false;
    state_->catalog.edit_reply([&](json& reply) {
        for (json& c : reply["cities"])
            for (json& org : c["orgs"])
                for (json& t : org["teachers"]) {
                    json kept = json::array();
                    for (json& p : t["photos"]) {
                        if (p.value("md5", "") == md5)
                            dropped = true;
                        else
                            kept.push_back(std::move(p));
                    }
                    t["photos"] = std::move(kept);
                }
    });
    return dropped;
}

// The id stays the same, and a later push of the same ref does not undo the new name, because
// member() leaves existing elements alone.
bool CatalogServiceStandin::rename_teacher(const std::string& fio, const std::string& to) {
    std::lock_guard lock(state_->mu);
    bool renamed = false;
    state_->catalog.edit_reply([&](json& reply) {
        for (json& c : reply["cities"])
            for (json& org : c["orgs"])
                for (json& t : org["teachers"])
                    if (t["fio"] == fio) {
                        t["fio"] = to;
                        renamed = true;
                    }
    });
    return renamed;
}

bool CatalogServiceStandin::rename_school(const std::string& title, const std::string& to) {
    std::lock_guard lock(state_->mu);
    bool renamed = false;
    state_->catalog.edit_reply([&](json& reply) {
        for (json& c : reply["cities"])
            for (json& org : c["orgs"])
                if (org["title"] == title) {
                    org["title"] = to;
                    renamed = true;
                }
    });
    return renamed;
}

// Works in two passes: the first takes the teachers out of the other schools, the second puts them
// into the target. The target school must therefore exist. Teachers already there stay and do not
// count as moved. Ids are kept, so held photos still find their teacher in next_round.
bool CatalogServiceStandin::move_teacher(const std::string& fio, const std::string& school) {
    std::lock_guard lock(state_->mu);
    bool moved = false;
    state_->catalog.edit_reply([&](json& reply) {
        std::vector<json> taken;
        for (json& c : reply["cities"])
            for (json& org : c["orgs"]) {
                if (org["title"] == school)
                    continue;
                json kept = json::array();
                for (json& t : org["teachers"]) {
                    if (t["fio"] == fio)
                        taken.push_back(std::move(t));
                    else
                        kept.push_back(std::move(t));
                }
                org["teachers"] = std::move(kept);
            }
        for (json& c : reply["cities"])
            for (json& org : c["orgs"])
                if (org["title"] == school && !taken.empty()) {
                    for (json& t : taken)
                        org["teachers"].push_back(std::move(t));
                    // Emptying the list makes the first school of that title take all the
                    // teachers, and a second one of the same title none.
                    taken.clear();
                    moved = true;
                }
    });
    return moved;
}

bool CatalogServiceStandin::drop_school(const std::string& title) {
    std::lock_guard lock(state_->mu);
    bool dropped = false;
    state_->catalog.edit_reply([&](json& reply) {
        for (json& c : reply["cities"]) {
            json kept = json::array();
            for (json& org : c["orgs"]) {
                if (org["title"] != title) {
                    kept.push_back(std::move(org));
                    continue;
                }
                dropped = true;
                // The held photos of the school's teachers go with it, since the school and its
                // teachers can return under their old ids when the same refs are pushed again.
                for (const json& t : org["teachers"])
                    std::erase_if(state_->held,
                                  [&](const State::Held& h) { return t["id_sotr"] == h.sotr_id; });
            }
            c["orgs"] = std::move(kept);
        }
    });
    return dropped;
}

// The catalog reply together with the id and listing state that belongs to it; restoring one
// without the other would let refs point at ids the catalog does not hold.
struct CatalogServiceStandin::Saved {
    json reply;
    std::map<std::string, std::uint64_t> ids;
    std::uint64_t next_id = 0;
    std::size_t list_after = 0;
    std::vector<State::Held> held;
};

std::shared_ptr<const CatalogServiceStandin::Saved> CatalogServiceStandin::save() const {
    std::lock_guard lock(state_->mu);
    auto saved = std::make_shared<Saved>();
    state_->catalog.edit_reply([&](json& reply) { saved->reply = reply; });
    saved->ids = state_->ids;
    saved->next_id = state_->next_id;
    saved->list_after = state_->list_after;
    saved->held = state_->held;
    return saved;
}

// Copies from saved, so one snapshot can be restored repeatedly. The id counter goes back too, and
// numbers given out since the save are used again. Planned failures are cleared, while the applied
// hook stays installed.
void CatalogServiceStandin::put_back(const Saved& saved) {
    std::lock_guard lock(state_->mu);
    state_->catalog.edit_reply([&](json& reply) { reply = saved.reply; });
    state_->ids = saved.ids;
    state_->next_id = saved.next_id;
    state_->list_after = saved.list_after;
    state_->held = saved.held;
    state_->pending.clear();
}

}  // namespace kev::standin
