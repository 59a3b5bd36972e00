#pragma once
// JSON reading and writing for every file the program reads or writes.
// Numbers are written with the program's own float form, and the record
// readers reject a key given twice in one of their objects.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <expected>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace ostrel::json {

using Value = nlohmann::ordered_json;

enum class Form { Pretty, Compact };

// Empties every array and object of the value from the innermost out, without
// allocating. The JSON library's destructor moves the children of a non-empty
// container onto a stack that it allocates, so destroying a tree when memory
// has run out (or while an allocation failure unwinds) would end the program
// from inside a destructor; a released value is destroyed without memory.
void release(Value& value) noexcept;

// Releases a value under construction when its scope is left by an
// exception, so that the partly built tree unwinds without allocating.
class ReleaseOnUnwind {
public:
    explicit ReleaseOnUnwind(Value& value) noexcept : value_(value), uncaught_(std::uncaught_exceptions()) {}
    ~ReleaseOnUnwind() {
        if (std::uncaught_exceptions() > uncaught_) release(value_);
    }
    ReleaseOnUnwind(const ReleaseOnUnwind&) = delete;
    ReleaseOnUnwind& operator=(const ReleaseOnUnwind&) = delete;

private:
    Value& value_;
    int uncaught_;
};

// Releases a value when its scope ends, however it ends: for a tree that is
// only read (a parsed document) or written out, and then dropped.
class ReleaseOnExit {
public:
    explicit ReleaseOnExit(Value& value) noexcept : value_(value) {}
    ~ReleaseOnExit() { release(value_); }
    ReleaseOnExit(const ReleaseOnExit&) = delete;
    ReleaseOnExit& operator=(const ReleaseOnExit&) = delete;

private:
    Value& value_;
};

// An empty object with room for `members` members. An object keeps its
// members in a vector whose growth copies them (their keys are constant),
// and a copy that fails part-way cannot be undone without memory: builders
// make their objects with room for every member first.
Value object(std::size_t members);

// `object[key] = child` and `array.push_back(child)` for trees being built:
// when the parent cannot make room, the child is released before the
// failure propagates.
void put(Value& object, std::string_view key, Value child);
void append(Value& array, Value child);

// Writes a value. Pretty: two spaces per level, one entry per line, starting
// at `indent_level` so that the text can continue an enclosing object's
// indentation; no line end after the last bracket. Compact: no whitespace.
std::string write(const Value& value, Form form, int indent_level = 0);
// The same for a tree that is written and dropped: it is released afterwards
// (also when writing fails), so that dropping it needs no memory.
std::string write(Value&& value, Form form, int indent_level = 0);

// One step of the way from the document's root to a value.
using PathStep = std::variant<std::string, std::size_t>;
using Path = std::vector<PathStep>;

// An error found while converting a parsed value into a record: what was
// wrong and where.
struct ReadError {
    std::string message;
    Path path;
};

// "a.b[2]"-style text of a path, empty for the root.
std::string path_text(const Path& path);

// The longest quotation, in characters, of the text a syntax error was
// found in.
inline constexpr std::size_t kExcerptLength = 40;

// `text` when it holds at most `limit` characters, else its first
// characters, as many as fit in `limit`, and "…". A UTF-8 sequence and the
// parser's "<U+001F>" spelling of a control character are never split.
std::string shorten_excerpt(std::string_view text, std::size_t limit);

// Deepest nesting of arrays and objects that the parser accepts.
inline constexpr std::size_t kMaxDepth = 128;

// Parses one JSON document: only whitespace may stand before and after the
// value (a byte-order mark is an error) and containers nest at most kMaxDepth
// levels. A key given twice in one object is kept twice, in order: readers
// refuse it in their own objects with `unique_keys`, and values that they
// skip may hold anything. Time is linear in the text's size. Errors name the
// line and column; a syntax error quotes at most kExcerptLength characters of
// the token it was found in.
std::expected<Value, std::string> parse(std::string_view text);

// Fails with "duplicate field `{key}`" at the second occurrence of the first
// key that `object` holds twice; anything but an object passes.
std::expected<void, ReadError> unique_keys(const Value& object, const Path& path);

// Line and column (both from 1) just after the value at `path` in `text`
// (the last of a key given twice); {0, 0} when the path does not exist.
std::pair<std::size_t, std::size_t> locate(std::string_view text, const Path& path);

// The message of a conversion error of a value read from `text`, with its
// line and column.
std::string describe(const ReadError& error, std::string_view text);
// The same for a value that was parsed elsewhere: names the value's path.
std::string describe(const ReadError& error);

// Type name of a value for messages ("null", "a boolean", "a string", ...).
std::string kind_name(const Value& value);

// Typed field readers used by record readers. Each fails with a ReadError
// whose path is `path`.
std::expected<double, ReadError> read_f64(const Value& v, const Path& path);
// A number taken to the nearest 32-bit float; one beyond the float range,
// which would become an infinity (and be written as null), is refused.
std::expected<float, ReadError> read_f32(const Value& v, const Path& path);
std::expected<bool, ReadError> read_bool(const Value& v, const Path& path);
std::expected<std::uint32_t, ReadError> read_u32(const Value& v, const Path& path);
std::expected<std::uint64_t, ReadError> read_u64(const Value& v, const Path& path);

}  // namespace ostrel::json
