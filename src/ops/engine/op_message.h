// What an operation reports: any number of Log, Status and Progress messages, then one Done.
// The channel is unbounded and many-producer: sends never block, and sends after the
// receiver is gone are dropped silently.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>

namespace kev::ops {

struct DoneOk {
    std::string text;
};
struct DoneErr {
    std::string text;
};
struct LogMsg {
    std::string text;
};
struct StatusMsg {
    std::string text;
};
struct ProgressMsg {
    std::uint64_t done = 0;
    std::uint64_t total = 0;
};

// Declared order: Done (success), Done (error), Log, Status, Progress.
using OpMessage = std::variant<DoneOk, DoneErr, LogMsg, StatusMsg, ProgressMsg>;

inline bool is_done(const OpMessage& m) {
    return m.index() <= 1;
}

namespace detail {
struct Channel;
}

struct ChannelPair;
ChannelPair make_op_channel();

class OpSender {
  public:
    OpSender(const OpSender&);
    OpSender& operator=(const OpSender&);
    OpSender(OpSender&&) noexcept;
    OpSender& operator=(OpSender&&) noexcept;
    ~OpSender();

    void send(OpMessage message) const;
    void log(std::string text) const { send(LogMsg{std::move(text)}); }
    void status(std::string text) const { send(StatusMsg{std::move(text)}); }
    void progress(std::uint64_t done, std::uint64_t total) const { send(ProgressMsg{done, total}); }
    void done_ok(std::string text = {}) const { send(DoneOk{std::move(text)}); }
    void done_err(std::string text) const { send(DoneErr{std::move(text)}); }
    // Messages sent and not yet read; sends after the receiver is gone are dropped and never
    // counted.
    std::size_t pending() const;

    // Drops this handle's share of the channel now (the destructor does the same).
    void reset();

  private:
    friend ChannelPair make_op_channel();
    explicit OpSender(std::shared_ptr<detail::Channel> ch);
    std::shared_ptr<detail::Channel> ch_;
};

class OpReceiver {
  public:
    OpReceiver(OpReceiver&&) noexcept;
    OpReceiver& operator=(OpReceiver&&) noexcept;
    OpReceiver(const OpReceiver&) = delete;
    OpReceiver& operator=(const OpReceiver&) = delete;
    ~OpReceiver();

    // Blocks until a message arrives; absent once the channel is empty and every sender is gone.
    std::optional<OpMessage> recv();
    // Non-blocking: a message if one is waiting.
    std::optional<OpMessage> try_recv();
    // Waits up to `wait` for a message.
    std::optional<OpMessage> recv_for(std::chrono::milliseconds wait);
    // True once every sender is gone and nothing is left to read.
    bool closed() const;

  private:
    friend ChannelPair make_op_channel();
    explicit OpReceiver(std::shared_ptr<detail::Channel> ch);
    std::shared_ptr<detail::Channel> ch_;
};

struct ChannelPair {
    OpSender sender;
    OpReceiver receiver;
};

ChannelPair make_op_channel();

}  // namespace kev::ops
