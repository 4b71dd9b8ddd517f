// A second record reader, run off the JSON library's parser events, against which the toolkit's
// hand-written record reader (util/json/record_reader.h) is checked: the same rules, reached
// another way.
// An object (exact keys, unknown keys skipped with their values, any key twice refused) or an
// array of the field values in declared order; inside a map of records a later key wins. The
// depth limit is left to the caller.
#pragma once

#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "util/json/record_io.h"

namespace kev::json::reference_reader {

// Parser events are turned into a record by a stack of frames, one for each open container.
// Handler passes each value, key or opening bracket to the top frame, which stores it in its
// target, skips it or refuses it. open_for chooses the frame for a nested container by the C++
// type of the field, and visit_fields supplies the field names and their order. A refusal returns
// as false to the parser, which stops, and decode then gives nullopt. Frames hold references into
// the record being built, so a target must stay in place while its frame is on the stack.
struct Null {};
// The value is not kept, because no field type here takes a negative number.
struct Negative {};
// Stands for whatever the parser reports as floating point: 1.0, 2e5, and also integers too large
// for 64 bits such as 18446744073709551616.
struct Fraction {};
using Scalar = std::variant<Null, bool, std::uint64_t, Negative, Fraction, std::string*>;

// False from scalar or key, or null from open, refuses the whole text. The default key is enough
// for array frames and the root, since the parser sends keys only inside objects.
class Frame {
  public:
    virtual ~Frame() = default;
    virtual bool scalar(const Scalar& v) = 0;
    // The frame for a container that starts in this frame's current place; null refuses it.
    virtual std::unique_ptr<Frame> open(bool object) = 0;
    virtual bool key(std::string&) { return false; }
};

// Swallows the value of an unknown key at any depth. Each nested container gets a frame of its
// own, so that pushes and pops stay in step; keys repeated inside are not looked at.
class SkipFrame final : public Frame {
  public:
    bool scalar(const Scalar&) override { return true; }
    std::unique_ptr<Frame> open(bool) override { return std::make_unique<SkipFrame>(); }
    bool key(std::string&) override { return true; }
};

template <class T>
bool assign(T& out, const Scalar& v) {
    if constexpr (std::is_same_v<T, kev::json::QuietCount>) {
        // A bookkeeping count that does not read is not known, and costs no record.
        if (!assign(out.value, v))
            out.value = 0;
        return true;
    } else if constexpr (std::is_same_v<T, std::string>) {
        if (auto* s = std::get_if<std::string*>(&v)) {
            // Takes the contents out of the parser's own string, which its event interface
            // permits. The pointer in the Scalar is good only during the event.
            out = std::move(**s);
            return true;
        }
        return false;
    } else if constexpr (std::is_same_v<T, std::optional<std::uint64_t>>) {
        if (std::holds_alternative<Null>(v)) {
            out.reset();
            return true;
        }
        if (auto* n = std::get_if<std::uint64_t>(&v)) {
            out = *n;
            return true;
        }
        return false;
    } else if constexpr (std::is_same_v<T, std::uint64_t> || std::is_same_v<T, std::uint32_t>) {
        auto* n = std::get_if<std::uint64_t>(&v);
        // The range is checked before the cast: 4294967296 in a 32-bit field is refused, where the
        // cast alone would make it 0.
        if (n == nullptr || *n > std::numeric_limits<T>::max())
            return false;
        out = static_cast<T>(*n);
        return true;
    } else {
        return false;  // containers and records never take a plain value
    }
}

template <class T>
std::unique_ptr<Frame> open_for(T& target, bool object);

// A visitor that stores only names. They are kept as bare pointers, so visit_fields has to pass
// strings that outlive the table, such as literals.
template <class R>
struct FieldNames {
    std::vector<const char*> names;
    template <class T>
    void operator()(const char* key, T&) {
        names.push_back(key);
    }
    static const std::vector<const char*>& of() {
        // Built once for each record type, on first use, by visiting a default-constructed R; the
        // index of a name here is the field index used by FieldAt and the record frames.
        static const std::vector<const char*> table = [] {
            FieldNames collect;
            R probe{};
            visit_fields(collect, probe);
            return collect.names;
        }();
        return table;
    }
};

// Runs f on the field at index want.
template <class F>
struct FieldAt {
    std::size_t want;
    F& f;
    std::size_t i = 0;
    template <class T>
    void operator()(const char*, T& field) {
        // Every field is visited and counted, but f runs on one only. With want past the last
        // field it never runs, and the callers keep their initial false or null, which refuses.
        if (i++ == want)
            f(field);
    }
};

template <class R>
bool scalar_at(R& rec, std::size_t index, const Scalar& v) {
    bool ok = false;
    // The parameter is auto because each field has its own type; that type selects the branch in
    // assign.
    auto f = [&](auto& field) { ok = assign(field, v); };
    FieldAt<decltype(f)> at{index, f};
    visit_fields(at, rec);
    return ok;
}

template <class R>
std::unique_ptr<Frame> open_at(R& rec, std::size_t index, bool object) {
    std::unique_ptr<Frame> child;
    auto f = [&](auto& field) { child = open_for(field, object); };
    FieldAt<decltype(f)> at{index, f};
    visit_fields(at, rec);
    return child;
}

// The key event sets current_, and the value that follows, plain or container, goes to that field.
// Keys that do not appear leave their fields at the defaults.
template <class R>
class RecordObjectFrame final : public Frame {
  public:
    explicit RecordObjectFrame(R& rec) : rec_(rec) {}
    bool key(std::string& k) override {
        const auto& names = FieldNames<R>::of();
        for (std::size_t i = 0; i < names.size(); ++i) {
            if (k == names[i]) {
                if (seen_ & (1u << i))
                    return false;
                seen_ |= 1u << i;
                current_ = static_cast<int>(i);
                return true;
            }
        }
        // Unknown names are remembered just to catch repeats: {"other":1,"other":2} is refused
        // although both values would be skipped.
        for (const std::string& u : unknown_) {
            if (u == k)
                return false;
        }
        unknown_.push_back(k);
        current_ = -1;
        return true;
    }
    bool scalar(const Scalar& v) override {
        return current_ < 0 || scalar_at(rec_, std::size_t(current_), v);
    }
    std::unique_ptr<Frame> open(bool object) override {
        if (current_ < 0)
            return std::make_unique<SkipFrame>();
        return open_at(rec_, std::size_t(current_), object);
    }

  private:
    R& rec_;
    std::uint32_t seen_ = 0;
    // Index of the field awaiting its value, or -1 when the key is unknown and the value is to be
    // skipped.
    int current_ = -1;
    std::vector<std::string> unknown_;
};

// Values fill the fields by position, and a shorter array leaves the rest at their defaults.
template <class R>
class RecordArrayFrame final : public Frame {
  public:
    explicit RecordArrayFrame(R& rec) : rec_(rec) {}
    bool scalar(const Scalar& v) override { return next() && scalar_at(rec_, index_ - 1, v); }
    std::unique_ptr<Frame> open(bool object) override {
        return next() ? open_at(rec_, index_ - 1, object) : nullptr;
    }

  private:
    // Counts the value even as it checks, hence index_ - 1 in the callers. For five fields the
    // fifth value sees 4 < 5 and passes, the sixth sees 5 < 5 and is refused.
    bool next() { return index_++ < FieldNames<R>::of().size(); }
    R& rec_;
    std::size_t index_ = 0;
};

template <class R>
class ListFrame final : public Frame {
  public:
    explicit ListFrame(std::vector<R>& list) : list_(list) {}
    bool scalar(const Scalar&) override { return false; }
    std::unique_ptr<Frame> open(bool object) override {
        list_.emplace_back();
        // The reference to the last element holds because the list grows again only after the
        // child frame has been popped.
        return open_for(list_.back(), object);
    }

  private:
    std::vector<R>& list_;
};

template <class R>
class MapFrame final : public Frame {
  public:
    explicit MapFrame(std::map<std::string, R>& map) : map_(map) {}
    bool key(std::string& k) override {
        key_ = std::move(k);
        return true;
    }
    bool scalar(const Scalar&) override { return false; }
    std::unique_ptr<Frame> open(bool object) override {
        // A std::map never moves its entries, so the child frame's reference to the slot stays
        // good.
        R& slot = map_[key_];
        slot = R{};  // a later entry under the same key replaces the earlier one
        return open_for(slot, object);
    }

  private:
    std::map<std::string, R>& map_;
    std::string key_;
};

// Null means that this type cannot start with this bracket: plain fields take neither, vectors
// only arrays, maps only objects, records both. A type that matches no earlier branch is treated
// as a record and needs a visit_fields.
template <class T>
std::unique_ptr<Frame> open_for(T& target, bool object) {
    if constexpr (std::is_same_v<T, kev::json::QuietCount>) {
        // Even a container in place of the count costs nothing: the count becomes 0 and the
        // contents are skipped.
        target.value = 0;
        return std::make_unique<SkipFrame>();
    } else if constexpr (std::is_same_v<T, std::string> || std::is_integral_v<T> ||
                         std::is_same_v<T, std::optional<std::uint64_t>>) {
        return nullptr;
    } else if constexpr (record_io::is_vector<T>::value) {
        if (object)
            return nullptr;
        target.clear();
        return std::make_unique<ListFrame<typename T::value_type>>(target);
    } else if constexpr (record_io::is_string_map<T>::value) {
        if (!object)
            return nullptr;
        target.clear();
        return std::make_unique<MapFrame<typename T::mapped_type>>(target);
    } else if (object) {
        return std::make_unique<RecordObjectFrame<T>>(target);
    } else {
        return std::make_unique<RecordArrayFrame<T>>(target);
    }
}

// The top: exactly one record.
template <class R>
class RootFrame final : public Frame {
  public:
    explicit RootFrame(R& rec) : rec_(rec) {}
    bool scalar(const Scalar&) override { return false; }
    std::unique_ptr<Frame> open(bool object) override {
        return used_++ == 0 ? open_for(rec_, object) : nullptr;
    }

  private:
    R& rec_;
    int used_ = 0;
};

// The parser calls these methods by name, and false from one of them ends the parse. The root
// frame stays at the bottom and each pop answers an earlier push, so top() has a frame to give.
class Handler {
  public:
    explicit Handler(std::unique_ptr<Frame> root) { stack_.push_back(std::move(root)); }

    bool null() { return top().scalar(Null{}); }
    bool boolean(bool b) { return top().scalar(b); }
    bool number_integer(std::int64_t n) {
        // Literals with a minus sign arrive here; -0 comes as 0 and is therefore taken as an
        // unsigned zero.
        return n >= 0 ? top().scalar(std::uint64_t(n)) : top().scalar(Negative{});
    }
    bool number_unsigned(std::uint64_t n) { return top().scalar(n); }
    bool number_float(double, const std::string&) { return top().scalar(Fraction{}); }
    bool string(std::string& s) { return top().scalar(&s); }
    bool binary(nlohmann::json::binary_t&) { return false; }
    bool start_object(std::size_t) { return push(true); }
    bool key(std::string& k) { return top().key(k); }
    bool end_object() { return pop(); }
    bool start_array(std::size_t) { return push(false); }
    bool end_array() { return pop(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::json::exception&) {
        return false;
    }

  private:
    Frame& top() { return *stack_.back(); }
    bool push(bool object) {
        auto child = top().open(object);
        if (!child)
            return false;
        stack_.push_back(std::move(child));
        return true;
    }
    bool pop() {
        // Nothing is handed upwards, since the frame wrote straight into its target.
        stack_.pop_back();
        return true;
    }
    std::vector<std::unique_ptr<Frame>> stack_;
};

// The library would skip a byte order mark by itself, so it has to be refused before parsing. The
// casts matter where char is signed: there 0xEF would read as a negative number and never match.
inline bool starts_with_bom(std::string_view t) {
    return t.size() >= 3 && static_cast<unsigned char>(t[0]) == 0xEF &&
           static_cast<unsigned char>(t[1]) == 0xBB && static_cast<unsigned char>(t[2]) == 0xBF;
}

template <class R>
std::optional<R> decode(std::string_view text) {
    if (starts_with_bom(text))
        return std::nullopt;
    // Declared before the handler, whose frames refer to it. After a refusal it may be half filled
    // and is dropped.
    R out{};
    Handler handler(std::make_unique<RootFrame<R>>(out));
    bool ok = false;
    try {
        // The last argument makes the parser refuse further text after the value.
        ok = nlohmann::json::sax_parse(text.begin(), text.end(), &handler,
                                       nlohmann::json::input_format_t::json, true);
    } catch (const std::exception&) {
        ok = false;
    }
    if (!ok)
        return std::nullopt;
    return out;
}

}  // namespace kev::json::reference_reader
