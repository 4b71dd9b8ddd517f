#include "ops/catalog/getcat_reader.h"

#include <optional>
#include <sstream>
#include <vector>

#include <nlohmann/json.hpp>

#include "util/json/event_reader.h"

namespace kev::ops::catalog {

namespace {

using nlohmann::json;

// A scalar as the reader hands it over; records take what their field's type allows and
// the field's default for anything else.
struct Scalar {
    enum class Type { Other, Bool, Unsigned, String } type = Type::Other;
    bool b = false;
    std::uint64_t u = 0;
    std::string* s = nullptr;  // the reader's own buffer
};

std::uint64_t u64_of(const Scalar& v) {
    return v.type == Scalar::Type::Unsigned ? v.u : 0;
}
// Copied, not moved: the copy is the text's own size, and the reader's buffer keeps its room
// for the next text. Moving it out cost two or three allocations a text and left each record's
// strings up to twice their size (about 10 MB over 90,000 photos).
std::string text_of(const Scalar& v) {
    return v.type == Scalar::Type::String ? std::string(*v.s) : std::string();
}

// Record kinds by depth of the catalog: the root object, a city, a school, a teacher, a photo.
enum class Level { Root, City, Org, Teacher, Photo };

// Keys per level; 0 for keys the records do not have. The list key of every level is LIST.
constexpr int LIST = 100;

int key_id(Level level, std::string_view k) {
    switch (level) {
        case Level::Root:
            return k == "error" ? 1 : k == "cities" ? LIST : 0;
        case Level::City:
            return k == "id_city" ? 1 : k == "title" ? 2 : k == "orgs" ? LIST : 0;
        case Level::Org:
            return k == "id_org" ? 1 : k == "title" ? 2 : k == "teachers" ? LIST : 0;
        case Level::Teacher:
            return k == "id_sotr" ? 1 : k == "fio" ? 2 : k == "photos" ? LIST : 0;
        case Level::Photo:
            if (k == "id_photo")
                return 1;
            if (k == "md5")
                return 2;
            if (k == "ihash")
                return 3;
            if (k == "w")
                return 4;
            if (k == "h")
                return 5;
            if (k == "preview_url")
                return 6;
            return k == "orig" ? 7 : 0;
    }
    return 0;
}

class Reader {
  public:
    using number_integer_t = json::number_integer_t;
    using number_unsigned_t = json::number_unsigned_t;
    using number_float_t = json::number_float_t;
    using string_t = json::string_t;
    using binary_t = json::binary_t;

    bool null() { return scalar({}); }
    bool boolean(bool b) { return scalar({Scalar::Type::Bool, b, 0, nullptr}); }
    bool number_integer(number_integer_t) { return scalar({}); }
    bool number_unsigned(number_unsigned_t u) {
        return scalar({Scalar::Type::Unsigned, false, u, nullptr});
    }
    bool number_float(number_float_t, const string_t&) { return scalar({}); }
    bool string(string_t& s) { return scalar({Scalar::Type::String, false, 0, &s}); }
    bool binary(binary_t&) { return scalar({}); }
    bool start_object(std::size_t) { return open(false); }
    bool start_array(std::size_t) { return open(true); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }
    bool key(string_t& k) {
        Frame& f = stack_.back();
        if (f.kind == Frame::Kind::Record)
            f.key = key_id(f.level, k);
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
        error_ = e.what();
        return false;
    }
    void syntax_error(std::size_t at, const char* what) {
        error_ = std::string("syntax error at byte ") + std::to_string(at) + ": " + what;
    }

    GetcatRead result() && {
        GetcatRead out;
        if (error_) {
            out.kind = GetcatRead::Kind::NotJson;
            out.text = std::move(*error_);
        } else if (root_object_ && service_error_) {
            out.kind = GetcatRead::Kind::ServiceError;
            out.text = std::move(*service_error_);
        } else if (!root_object_ || !has_cities_) {
            out.kind = GetcatRead::Kind::NoCities;
        } else {
            out.catalog = std::move(catalog_);
        }
        return out;
    }

  private:
    // A record being filled, a list of records being read, or a value of no interest (its
    // nesting counted).
    struct Frame {
        enum class Kind { Record, List, Skip } kind;
        Level level = Level::Root;  // of the record, or of the list's elements
        void* target = nullptr;     // the record, or the list's vector
        int key = 0;
        std::size_t depth = 0;
    };

    template <class T>
    static T& as(void* p) {
        return *static_cast<T*>(p);
    }

    // The vector a record's list key fills, emptied (a later key wins over an earlier one).
    void* clear_list(const Frame& f) {
        switch (f.level) {
            case Level::Root:
                has_cities_ = true;
                catalog_.cities.clear();
                return &catalog_.cities;
            case Level::City:
                as<ServerCity>(f.target).orgs.clear();
                return &as<ServerCity>(f.target).orgs;
            case Level::Org:
                as<ServerOrg>(f.target).teachers.clear();
                return &as<ServerOrg>(f.target).teachers;
            case Level::Teacher:
                as<ServerTeacher>(f.target).photos.clear();
                return &as<ServerTeacher>(f.target).photos;
            case Level::Photo:
                break;
        }
        return nullptr;
    }

    // A new record with every field at its default at the end of a list; its address.
    static void* append(const Frame& list) {
        switch (list.level) {
            case Level::City:
                return &as<std::vector<ServerCity>>(list.target).emplace_back();
            case Level::Org:
                return &as<std::vector<ServerOrg>>(list.target).emplace_back();
            case Level::Teacher:
                return &as<std::vector<ServerTeacher>>(list.target).emplace_back();
            case Level::Photo:
                return &as<std::vector<ServerPhoto>>(list.target).emplace_back();
            case Level::Root:
                break;
        }
        return nullptr;
    }

    static Level child_level(Level level) {
        switch (level) {
            case Level::Root:
                return Level::City;
            case Level::City:
                return Level::Org;
            case Level::Org:
                return Level::Teacher;
            default:
                return Level::Photo;
        }
    }

    // The value of the record's current key.
    void assign(Frame& f, const Scalar& v) {
        const int k = f.key;
        if (k == 0)
            return;
        if (k == LIST) {
            if (f.level == Level::Root) {
                has_cities_ = false;
                catalog_.cities.clear();
            } else {
                clear_list(f);
            }
            return;
        }
        switch (f.level) {
            case Level::Root:
                if (v.type == Scalar::Type::String)
                    service_error_ = std::move(*v.s);
                else
                    service_error_.reset();
                break;
            case Level::City: {
                auto& c = as<ServerCity>(f.target);
                if (k == 1)
                    c.id_city = u64_of(v);
                else
                    c.title = text_of(v);
                break;
            }
            case Level::Org: {
                auto& o = as<ServerOrg>(f.target);
                if (k == 1)
                    o.id_org = u64_of(v);
                else
                    o.title = text_of(v);
                break;
            }
            case Level::Teacher: {
                auto& t = as<ServerTeacher>(f.target);
                if (k == 1)
                    t.id_sotr = u64_of(v);
                else
                    t.fio = text_of(v);
                break;
            }
            case Level::Photo: {
                auto& p = as<ServerPhoto>(f.target);
                if (k == 1)
                    p.id_photo = u64_of(v);
                else if (k == 2)
                    p.md5 = text_of(v);
                else if (k == 3)
                    p.ihash = text_of(v);
                else if (k == 4)
                    p.w = u64_of(v);
                else if (k == 5)
                    p.h = u64_of(v);
                else if (k == 6)
                    p.preview_url = v.type == Scalar::Type::String
                                        ? std::optional<std::string>(text_of(v))
                                        : std::nullopt;
                else
                    p.orig = v.type == Scalar::Type::Bool && v.b;
                break;
            }
        }
    }

    bool scalar(const Scalar& v) {
        if (stack_.empty())
            return true;  // a root that is no object
        Frame& f = stack_.back();
        if (f.kind == Frame::Kind::Record)
            assign(f, v);
        else if (f.kind == Frame::Kind::List)
            append(f);  // an element that is no object: a record of defaults
        return true;
    }

    bool open(bool array) {
        if (stack_.empty() && !seen_root_) {
            seen_root_ = true;
            root_object_ = !array;
            stack_.push_back(array ? Frame{Frame::Kind::Skip, Level::Root, nullptr, 0, 1}
                                   : Frame{Frame::Kind::Record, Level::Root, nullptr, 0, 0});
            return true;
        }
        Frame& f = stack_.back();
        switch (f.kind) {
            case Frame::Kind::Skip:
                ++f.depth;
                return true;
            case Frame::Kind::List: {
                void* record = append(f);
                const Level level = f.level;
                stack_.push_back(array ? Frame{Frame::Kind::Skip, level, nullptr, 0, 1}
                                       : Frame{Frame::Kind::Record, level, record, 0, 0});
                return true;
            }
            case Frame::Kind::Record:
                if (array && f.key == LIST) {
                    void* list = clear_list(f);
                    const Level level = child_level(f.level);
                    stack_.push_back(Frame{Frame::Kind::List, level, list, 0, 0});
                    return true;
                }
                assign(f, Scalar{});
                stack_.push_back(Frame{Frame::Kind::Skip, f.level, nullptr, 0, 1});
                return true;
        }
        return true;
    }

    bool close() {
        Frame& f = stack_.back();
        if (f.kind == Frame::Kind::Skip && --f.depth > 0)
            return true;
        if (f.kind == Frame::Kind::List)
            fit(f);
        stack_.pop_back();
        return true;
    }

    // A finished list gives back what its growth reserved: on a large catalog the spare room
    // of the photo lists alone came to a fifth of the records.
    static void fit(const Frame& list) {
        switch (list.level) {
            case Level::City:
                as<std::vector<ServerCity>>(list.target).shrink_to_fit();
                break;
            case Level::Org:
                as<std::vector<ServerOrg>>(list.target).shrink_to_fit();
                break;
            case Level::Teacher:
                as<std::vector<ServerTeacher>>(list.target).shrink_to_fit();
                break;
            case Level::Photo:
                as<std::vector<ServerPhoto>>(list.target).shrink_to_fit();
                break;
            case Level::Root:
                break;
        }
    }

    ServerCatalog catalog_;
    std::vector<Frame> stack_;
    bool seen_root_ = false;
    bool root_object_ = false;
    bool has_cities_ = false;
    std::optional<std::string> service_error_;
    std::optional<std::string> error_;
};

}  // namespace

namespace {

// A byte-order mark, which the JSON library's reader would skip, is not allowed here; no JSON
// text can begin with its first byte otherwise.
std::optional<GetcatRead> refused_mark(std::istream& in) {
    if (in.peek() != 0xEF)
        return std::nullopt;
    GetcatRead out;
    out.kind = GetcatRead::Kind::NotJson;
    out.text = "syntax error: unexpected byte-order mark at the start of the text";
    return out;
}

}  // namespace

GetcatRead read_getcat_reply(std::istream& in, std::size_t block) {
    if (auto refused = refused_mark(in))
        return std::move(*refused);
    Reader reader;
    kev::json::JsonEventReader<Reader>(*in.rdbuf(), reader, block).run();
    return std::move(reader).result();
}

GetcatRead read_getcat_reply(std::string_view text) {
    std::istringstream in{std::string(text)};
    return read_getcat_reply(in);
}

GetcatRead read_getcat_reply_with_library(std::string_view text) {
    std::istringstream in{std::string(text)};
    if (auto refused = refused_mark(in))
        return std::move(*refused);
    Reader reader;
    json::sax_parse(in, &reader, json::input_format_t::json, true);
    GetcatRead out = std::move(reader).result();
    // The library's parser ends the text at a NUL byte where a token would begin (in a string
    // one is refused), so a text it takes that holds one has bytes after its value.
    if (out.kind != GetcatRead::Kind::NotJson && text.find('\0') != std::string_view::npos) {
        out = GetcatRead{};
        out.kind = GetcatRead::Kind::NotJson;
        out.text = "syntax error: a NUL byte after the value";
    }
    return out;
}

}  // namespace kev::ops::catalog
