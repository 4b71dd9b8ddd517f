/*
 * Runs an operation against a message channel, answers questions about what it sent, and sets up
 * the folder, config and client that service tests start from. run_op gathers the messages into a
 * Sent, whose methods then scan that vector without changing it. The verdicts rest on
 * done_is_last, so a run that ends in anything but a Done is not ok, and its text is a
 * placeholder.
 */
#include "files_test_support.h"

#include "api/config.h"

namespace kev::ops::test {

namespace fs = std::filesystem;

std::vector<std::string> Sent::logs() const {
    std::vector<std::string> out;
    for (const auto& m : messages) {
        if (const auto* log = std::get_if<LogMsg>(&m)) {
            out.push_back(log->text);
        }
    }
    return out;
}

std::vector<std::pair<std::uint64_t, std::uint64_t>> Sent::progress() const {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> out;
    for (const auto& m : messages) {
        if (const auto* p = std::get_if<ProgressMsg>(&m)) {
            out.emplace_back(p->done, p->total);
        }
    }
    return out;
}

std::size_t Sent::done_count() const {
    std::size_t n = 0;
    for (const auto& m : messages) {
        n += is_done(m) ? 1 : 0;
    }
    return n;
}

bool Sent::done_is_last() const {
    // The empty check comes first because back() on an empty vector is undefined; ok() and text()
    // lean on it.
    return !messages.empty() && is_done(messages.back());
}

bool Sent::ok() const {
    return done_is_last() && std::holds_alternative<DoneOk>(messages.back());
}

std::string Sent::text() const {
    if (!done_is_last()) {
        return "<no Done>";
    }
    if (const auto* d = std::get_if<DoneOk>(&messages.back())) {
        return d->text;
    }
    // A last Done that is not DoneOk has to be DoneErr here, as std::get throws on any other
    // alternative.
    return std::get<DoneErr>(messages.back()).text;
}

bool Sent::logged(const std::string& line) const {
    for (const auto& l : logs()) {
        if (l == line) {
            return true;
        }
    }
    return false;
}

bool Sent::logged_containing(const std::string& part) const {
    for (const auto& l : logs()) {
        if (l.find(part) != std::string::npos) {
            return true;
        }
    }
    return false;
}

Sent run_op(const std::function<void(const OpSender&)>& op) {
    auto channel = make_op_channel();
    op(channel.sender);
    // The channel's own sender is dropped before the drain, which starts after the operation has
    // returned.
    channel.sender.reset();
    Sent sent;
    while (auto m = channel.receiver.try_recv()) {
        sent.messages.push_back(std::move(*m));
    }
    return sent;
}

ServiceFixture::ServiceFixture() {
    // The config is written first, since clients are made from this folder.
    services.write_config(base.path());
    order = base.path() / "orders" / "order5";
    fs::create_directories(order);
    client = api::ApiClient::create(base.path());
    client->set_token("tok-5");
}

std::unique_ptr<api::ApiClient> ServiceFixture::make_client(std::chrono::milliseconds timeout) {
    auto config = api::load_config(base.path());
    api::ClientTimeouts timeouts;
    timeouts.request = timeout;
    auto c = api::ApiClient::create(base.path(), config.value(), timeouts);
    c->set_token("tok-5");
    return c;
}

}  // namespace kev::ops::test
