/*
 * Reads and writes JSON on top of nlohmann's parser, with errors that carry a position. parse()
 * feeds the text through a CountingIterator to a StrictBuilder, which assembles the document from
 * a stack of frames. The typed readers return a ReadError holding a message and a path; describe()
 * turns that into text, and given the source it parses again with a Locator to find the line and
 * column. Both passes share one device, a mark that the iterators push forward to the furthest
 * byte read. Trees are taken apart by release(), which recurses, so the depth limit applied while
 * building matters there too.
 */
#include "ostrel/core/json.hpp"

#include <limits>
#include <new>
#include <string_view>
#include <utility>
#include <unordered_set>

#include <fmt/format.h>

#include "ostrel/core/numeric.hpp"
#include "ostrel/core/text.hpp"

namespace ostrel::json {
namespace {

// Appends v to out, recursing into containers. level is the depth at which v itself stands: its
// members are indented one step deeper and its closing bracket returns to level. Nothing is
// indented before the opening bracket, as the caller has already placed it.
void write_value(std::string& out, const Value& v, Form form, int level) {
    const bool pretty = form == Form::Pretty;
    // Does nothing in the compact form, so the container branches below can call it without
    // testing the form.
    auto newline = [&](int lvl) {
        if (!pretty) return;
        out += '\n';
        out.append(static_cast<std::size_t>(lvl) * 2, ' ');
    };
    switch (v.type()) {
    case Value::value_t::object: {
        // Without this case the pretty form would put a line break between the two brackets.
        if (v.empty()) {
            out += "{}";
            return;
        }
        out += '{';
        bool first = true;
        for (const auto& [key, item] : v.items()) {
            if (!first) out += ',';
            first = false;
            newline(level + 1);
            // Passing the key through a Value lets the library add the quotes and escapes.
            out += Value(key).dump();
            out += pretty ? ": " : ":";
            write_value(out, item, form, level + 1);
        }
        newline(level);
        out += '}';
        return;
    }
    case Value::value_t::array: {
        if (v.empty()) {
            out += "[]";
            return;
        }
        out += '[';
        bool first = true;
        for (const auto& item : v) {
            if (!first) out += ',';
            first = false;
            newline(level + 1);
            write_value(out, item, form, level + 1);
        }
        newline(level);
        out += ']';
        return;
    }
    case Value::value_t::number_float: out += text::json_number(v.get<double>()); return;
    // The replace handler writes U+FFFD for invalid UTF-8 in a string, where the default handler
    // would throw.
    default: out += v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace); return;
    }
}

// Iterator over the input that records how far the parser has read, so that
// events can be given a position.
struct CountingIterator {
    using iterator_category = std::forward_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    const char* p = nullptr;
    // Points to a mark held outside the iterator, so copies made by the parser all advance the
    // same one.
    const char** high = nullptr;

    reference operator*() const {
        // The mark is one past the furthest byte read and moves only forward, so an older copy
        // reading again cannot pull it back.
        if (p + 1 > *high) *high = p + 1;
        return *p;
    }
    CountingIterator& operator++() {
        ++p;
        return *this;
    }
    CountingIterator operator++(int) {
        auto old = *this;
        ++p;
        return old;
    }
    bool operator==(const CountingIterator& o) const { return p == o.p; }
};

// The length in bytes and in characters of the character at the start of
// `s`: one UTF-8 sequence (a lead byte and its continuation bytes), or the
// lexer's eight-character spelling "<U+001F>" of a control character.
std::pair<std::size_t, std::size_t> excerpt_unit(std::string_view s) {
    constexpr std::string_view kControl = "<U+";
    if (s.starts_with(kControl) && s.size() >= 8 && s[7] == '>') return {8, 8};
    // At least one byte is consumed even when s starts with a stray continuation byte, so the loop
    // in shorten_excerpt() makes progress on malformed text.
    std::size_t len = 1;
    while (len < s.size() && (static_cast<unsigned char>(s[len]) & 0xC0) == 0x80) ++len;
    return {len, 1};
}

std::pair<std::size_t, std::size_t> line_column(std::string_view text, std::size_t offset) {
    std::size_t line = 1, col = 0;
    for (std::size_t i = 0; i < offset && i < text.size(); ++i) {
        if (text[i] == '\n') {
            ++line;
            col = 0;
        } else {
            ++col;
        }
    }
    return {line, col};
}

// Builds the document. Every container is assembled in a frame of its own
// and moved into its parent when it closes, so no value is ever copied, and
// nesting is refused past kMaxDepth levels. A key given twice in one object
// is kept twice: whether that is an error depends on the object's role, and
// the record readers check their own objects with `unique_keys`.
class StrictBuilder : public nlohmann::json_sax<Value> {
public:
    StrictBuilder(std::string_view text, const char** high) : text_(text), high_(high) {}
    // The frames left open by an error and a root that was not taken are
    // dropped without allocating (see `release`).
    ~StrictBuilder() override { release(root); }
    StrictBuilder(const StrictBuilder&) = delete;
    StrictBuilder& operator=(const StrictBuilder&) = delete;

    Value root;
    std::string error;

    bool null() override { return put(Value(nullptr)); }
    bool boolean(bool v) override { return put(Value(v)); }
    bool number_integer(number_integer_t v) override { return put(Value(v)); }
    bool number_unsigned(number_unsigned_t v) override { return put(Value(v)); }
    bool number_float(number_float_t v, const string_t&) override { return put(Value(v)); }
    bool string(string_t& v) override { return put(Value(std::move(v))); }
    bool binary(binary_t&) override { return fail("unexpected binary value"); }
    bool start_object(std::size_t) override { return open(true); }
    bool key(string_t& k) override {
        // Held in the frame until the member's value is complete; put() then moves it out together
        // with that value.
        stack_.back().key = std::move(k);
        return true;
    }
    bool end_object() override {
        // The frame is taken off the stack first, so that the put() at the end sees the enclosing
        // container, or an empty stack for the root.
        Frame frame = std::move(stack_.back());
        stack_.pop_back();
        Value object = Value::object();
        ReleaseOnUnwind guard(object);
        auto& members = object.get_ref<Value::object_t&>();
        members.reserve(frame.members.size());
        // The ordered map is a vector of pairs; appending keeps every key,
        // in order, and the reserve above means nothing is reallocated.
        for (auto& [k, v] : frame.members) members.emplace_back(std::move(k), std::move(v));
        return put(std::move(object));
    }
    bool start_array(std::size_t) override { return open(false); }
    bool end_array() override {
        Value array = std::move(stack_.back().array);
        stack_.pop_back();
        return put(std::move(array));
    }
    // Keeps the parser's message in a shorter form; returning false ends the parse, and parse()
    // hands the stored text to its caller.
    bool parse_error(std::size_t, const std::string& last_token, const nlohmann::detail::exception& ex) override {
        // nlohmann's text starts with "[json.exception.parse_error.101] parse
        // error at line 1, column 2: "; keep what follows the tag.
        std::string msg = ex.what();
        if (auto close = msg.find("] "); msg.starts_with("[json.exception") && close != std::string::npos)
            msg = msg.substr(close + 2);
        // It quotes the whole token it failed in, which for a string left
        // open is the rest of the file: quote its beginning only.
        const std::string quoted = "last read: '" + last_token + "'";
        // The quoted token is searched for as literal text, so a message worded differently is
        // kept unchanged.
        if (auto at = msg.find(quoted); at != std::string::npos)
            msg.replace(at, quoted.size(), "last read: '" + shorten_excerpt(last_token, kExcerptLength) + "'");
        error = msg;
        return false;
    }

private:
    // A container still being filled. An object collects its entries in members, with key waiting
    // for its value; an array uses only the array field.
    struct Frame {
        bool object = false;
        std::vector<std::pair<std::string, Value>> members;  // nothrow-movable, unlike the map's pairs
        Value array;
        std::string key;

        Frame() = default;
        // A declared destructor suppresses the implicit moves, so they are spelled out. Being
        // noexcept, they let stack_ move its frames when it grows.
        Frame(Frame&&) noexcept = default;
        Frame& operator=(Frame&&) noexcept = default;
        ~Frame() {
            for (auto& member : members) release(member.second);
            release(array);
        }
    };

    bool open(bool object) {
        // Checked before the push, so kMaxDepth open containers are accepted and the next one is
        // refused. The limit also bounds the recursion of write_value() and release() over a
        // parsed document.
        if (stack_.size() >= kMaxDepth) return fail(fmt::format("nesting deeper than {} levels", kMaxDepth));
        Frame frame;
        frame.object = object;
        if (!object) frame.array = Value::array();
        stack_.push_back(std::move(frame));
        return true;
    }
    bool put(Value v) {
        ReleaseOnUnwind guard(v);
        // An empty stack means that the value just finished is the document itself.
        if (stack_.empty()) {
            root = std::move(v);
        } else if (Frame& parent = stack_.back(); parent.object) {
            parent.members.emplace_back(std::move(parent.key), std::move(v));
        } else {
            parent.array.get_ref<Value::array_t&>().push_back(std::move(v));
        }
        return true;
    }
    bool fail(std::string msg) {
        // The mark minus the start of the text is the number of bytes read, so for a nesting error
        // the position is that of the bracket that went too deep.
        const auto [line, col] = line_column(text_, static_cast<std::size_t>(*high_ - text_.data()));
        error = fmt::format("{} at line {} column {}", msg, line, col);
        return false;
    }

    std::string_view text_;
    const char** high_;
    std::vector<Frame> stack_;
};

// Follows the parse and notes where the value at a given path ends; of a key
// given twice, the later value is the one found.
class Locator : public nlohmann::json_sax<Value> {
public:
    // Keeps a reference to the target path, which must outlive the locator.
    Locator(const Path& target, const char** high) : target_(target), high_(high) {}
    const char* found = nullptr;

    bool null() override { return scalar(); }
    bool boolean(bool) override { return scalar(); }
    bool number_integer(number_integer_t) override { return scalar(); }
    bool number_unsigned(number_unsigned_t) override { return scalar(); }
    bool number_float(number_float_t, const string_t&) override { return scalar(); }
    bool string(string_t&) override { return scalar(); }
    bool binary(binary_t&) override { return scalar(); }
    bool start_object(std::size_t) override { return open(false); }
    bool key(string_t& k) override {
        // The last step belongs to the innermost open object. Each new key overwrites it,
        // including the empty string placed there by open().
        path_.back() = k;
        return true;
    }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(true); }
    bool end_array() override { return close(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
    // Before a value inside an array, advance the array's index.
    void enter() {
        if (!path_.empty() && in_array_.back()) {
            auto& idx = std::get<std::size_t>(path_.back());
            // The index starts at 0 and must not move for the first element. In [7, 8] the first
            // value only sets started_, and the second raises the index to 1.
            if (started_.back()) ++idx;
            started_.back() = true;
        }
    }
    bool scalar() {
        enter();
        if (path_ == target_) found = *high_;
        return true;
    }
    bool open(bool array) {
        enter();
        // Stores the depth plus one so that 0 can mean that no container at the target has been
        // opened; a target that is the root gives 1.
        if (path_ == target_) opened_at_ = path_.size() + 1;
        // path_, in_array_ and started_ grow and shrink together, one entry per open container, so
        // back() refers to the same container in all three.
        in_array_.push_back(array);
        started_.push_back(false);
        path_.push_back(array ? PathStep(std::size_t{0}) : PathStep(std::string()));
        return true;
    }
    bool close() {
        path_.pop_back();
        in_array_.pop_back();
        started_.pop_back();
        // The path is popped first, so it names the container itself again rather than its last
        // child. The end is noted here because only now has the closing bracket been read.
        if (opened_at_ == path_.size() + 1 && path_ == target_) found = *high_;
        return true;
    }

    const Path& target_;
    const char** high_;
    Path path_;
    std::vector<bool> in_array_;
    std::vector<bool> started_;
    std::size_t opened_at_ = 0;
};

ReadError type_error(const Value& v, const char* expected, const Path& path) {
    return ReadError{fmt::format("invalid type: {}, expected {}", kind_name(v), expected), path};
}

}  // namespace

// Cuts text to at most limit characters, never inside a UTF-8 sequence or a control character's
// spelling. The ellipsis comes on top of the limit: "abcd" with limit 3 becomes "abc…". A spelling
// such as <U+001F> counts as eight and is left out whole if it does not fit.
std::string shorten_excerpt(std::string_view text, std::size_t limit) {
    std::size_t at = 0, chars = 0;
    while (at < text.size()) {
        const auto [bytes, width] = excerpt_unit(text.substr(at));
        if (chars + width > limit) return std::string(text.substr(0, at)) + "…";
        chars += width;
        at += bytes;
    }
    return std::string(text);
}

// Empties a tree from the leaves up. The library's own destructor moves nested children to a
// heap-allocated stack, which could fail when memory is short; a container already emptied leaves
// it nothing to move. The value keeps its type, as an empty array or object.
void release(Value& value) noexcept {
    if (value.is_array()) {
        auto& items = value.get_ref<Value::array_t&>();
        for (Value& item : items) release(item);
        items.clear();
    } else if (value.is_object()) {
        auto& members = value.get_ref<Value::object_t&>();
        for (auto& member : members) release(member.second);
        members.clear();
    }
}

Value object(std::size_t members) {
    Value v = Value::object();
    v.get_ref<Value::object_t&>().reserve(members);
    return v;
}

void put(Value& object, std::string_view key, Value child) {
    ReleaseOnUnwind guard(child);
    // Assigning to a key that exists replaces its value and keeps its place in the order. The
    // lookup scans the members, so the cost grows with the size of the object.
    object[std::string(key)] = std::move(child);
}

void append(Value& array, Value child) {
    ReleaseOnUnwind guard(child);
    array.push_back(std::move(child));
}

std::string write(const Value& value, Form form, int indent_level) {
    std::string out;
    write_value(out, value, form, indent_level);
    return out;
}

std::string write(Value&& value, Form form, int indent_level) {
    ReleaseOnExit drop(value);
    return write(std::as_const(value), form, indent_level);
}

// Joins keys with dots and puts indices in brackets: the steps a, 2, b give a[2].b. Dots inside a
// key are not escaped, so the text is for messages and not for reading back.
std::string path_text(const Path& path) {
    std::string out;
    for (const auto& step : path) {
        if (const auto* key = std::get_if<std::string>(&step)) {
            if (!out.empty()) out += '.';
            out += *key;
        } else {
            out += fmt::format("[{}]", std::get<std::size_t>(step));
        }
    }
    return out;
}

std::expected<Value, std::string> parse(std::string_view text) {
    // The parser would skip a UTF-8 byte-order mark; only whitespace may
    // stand before the value.
    if (text.starts_with("\xEF\xBB\xBF"))
        return std::unexpected(std::string("byte-order mark before the value at line 1 column 1"));
    const char* high = text.data();
    StrictBuilder builder(text, &high);
    CountingIterator first{text.data(), &high};
    CountingIterator last{text.data() + text.size(), &high};
    bool ok = false;
    try {
        // The final true makes the parser demand the end of the input after the value, so trailing
        // text other than whitespace is an error.
        ok = Value::sax_parse(first, last, &builder, nlohmann::json::input_format_t::json, true);
    } catch (const std::bad_alloc&) {
        // Not a fault of the text: the caller reports the lack of memory.
        throw;
    } catch (const std::exception& e) {
        return std::unexpected(std::string(e.what()));
    }
    if (!ok) return std::unexpected(builder.error.empty() ? std::string("invalid JSON") : builder.error);
    // The move leaves the builder's root null, so its destructor finds nothing to release.
    return std::move(builder.root);
}

// Parses the text again just to find where the value at path ends. Lines start at 1, so {0, 0} is
// free to mean that no position was found, which is also the answer when the parse throws.
std::pair<std::size_t, std::size_t> locate(std::string_view text, const Path& path) {
    const char* high = text.data();
    Locator locator(path, &high);
    CountingIterator first{text.data(), &high};
    CountingIterator last{text.data() + text.size(), &high};
    try {
        Value::sax_parse(first, last, &locator, nlohmann::json::input_format_t::json, true);
    } catch (...) {
        return {0, 0};
    }
    if (locator.found == nullptr) return {0, 0};
    return line_column(text, static_cast<std::size_t>(locator.found - text.data()));
}

std::string describe(const ReadError& error, std::string_view text) {
    const auto [line, col] = locate(text, error.path);
    // Without a position, the message falls back to naming the path.
    if (line == 0) return describe(error);
    return fmt::format("{} at line {} column {}", error.message, line, col);
}

std::string describe(const ReadError& error) {
    if (error.path.empty()) return error.message;
    return fmt::format("{} at `{}`", error.message, path_text(error.path));
}

// The parser keeps repeated keys, so record readers call this before trusting a lookup by name.
// Anything but an object passes, since there is nothing to repeat. The set holds views into the
// object's own keys, which stay put because the object is not changed.
std::expected<void, ReadError> unique_keys(const Value& object, const Path& path) {
    if (!object.is_object() || object.size() < 2) return {};
    std::unordered_set<std::string_view> seen;
    seen.reserve(object.size());
    for (const auto& [key, item] : object.get_ref<const Value::object_t&>()) {
        if (!seen.insert(key).second) {
            // The path names the repeated key, and the locator settles on the later of two equal
            // keys, so the reported position is that of the repetition.
            Path at = path;
            at.emplace_back(key);
            return std::unexpected(ReadError{fmt::format("duplicate field `{}`", key), std::move(at)});
        }
    }
    return {};
}

std::string kind_name(const Value& v) {
    switch (v.type()) {
    case Value::value_t::null: return "null";
    case Value::value_t::boolean: return fmt::format("boolean `{}`", v.get<bool>());
    case Value::value_t::number_integer: return fmt::format("integer `{}`", v.get<std::int64_t>());
    case Value::value_t::number_unsigned: return fmt::format("integer `{}`", v.get<std::uint64_t>());
    case Value::value_t::number_float: return fmt::format("floating point `{}`", text::json_number(v.get<double>()));
    case Value::value_t::string: return fmt::format("string {}", v.dump());
    case Value::value_t::array: return "sequence";
    case Value::value_t::object: return "map";
    default: return "value";
    }
}

// Integers are accepted as well, and those beyond 2^53 may be rounded to the nearest double.
std::expected<double, ReadError> read_f64(const Value& v, const Path& path) {
    if (!v.is_number()) return std::unexpected(type_error(v, "a number", path));
    return v.get<double>();
}

std::expected<float, ReadError> read_f32(const Value& v, const Path& path) {
    auto x = read_f64(v, path);
    if (!x) return std::unexpected(std::move(x).error());
    // Tested before the cast, because converting a double outside the range of float is undefined
    // behaviour.
    if (!fits_float(*x))
        return std::unexpected(ReadError{fmt::format("invalid value: {}, expected f32", kind_name(v)), path});
    return static_cast<float>(*x);
}

std::expected<bool, ReadError> read_bool(const Value& v, const Path& path) {
    if (!v.is_boolean()) return std::unexpected(type_error(v, "a boolean", path));
    return v.get<bool>();
}

std::expected<std::uint64_t, ReadError> read_u64(const Value& v, const Path& path) {
    // is_number_integer() is true for unsigned values too, so they are taken first. The signed
    // branch then handles numbers stored as int64, where only negative ones are refused. A float
    // such as 3.0 is a type error.
    if (v.is_number_unsigned()) return v.get<std::uint64_t>();
    if (v.is_number_integer()) {
        const auto i = v.get<std::int64_t>();
        if (i >= 0) return static_cast<std::uint64_t>(i);
        return std::unexpected(ReadError{fmt::format("invalid value: integer `{}`, expected u64", i), path});
    }
    return std::unexpected(type_error(v, "u64", path));
}

std::expected<std::uint32_t, ReadError> read_u32(const Value& v, const Path& path) {
    if (!v.is_number_integer()) return std::unexpected(type_error(v, "u32", path));
    const bool neg = !v.is_number_unsigned() && v.get<std::int64_t>() < 0;
    // 4294967295 is the largest value accepted; 4294967296 is refused instead of wrapping to 0.
    if (neg || v.get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max())
        return std::unexpected(ReadError{fmt::format("invalid value: {}, expected u32", kind_name(v)), path});
    return static_cast<std::uint32_t>(v.get<std::uint64_t>());
}

}  // namespace ostrel::json
