/*
 * Implements the JSON tree: values made of a head word (tag, flags, position) and a payload word,
 * and keys that hold short text inline. Parsed parts may borrow their memory, while parts built or
 * copied here own heap blocks; flags in the head decide how a payload is read and whether
 * release() frees it. push() and set() change owned containers only, and growing one moves its
 * elements, so earlier references and spans go stale. Accessors such as as_bool() and items()
 * abort on the wrong kind, whereas the read functions and Object check first and return an Error.
 */
#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>

#include "base/json.hpp"
#include "json_tree.hpp"

namespace json {

void* allocate_or_crash(std::size_t bytes) {
  void* p = std::malloc(bytes);  // NOLINT(cppcoreguidelines-no-malloc)
  if (p == nullptr) std::abort();
  return p;
}

namespace {

void free_raw(void* p) {
  std::free(p);  // NOLINT(cppcoreguidelines-no-malloc)
}

// Text out of line: its size, then its bytes.
std::uint64_t new_heap_text(std::string_view s) {
  auto* p = static_cast<std::size_t*>(allocate_or_crash(sizeof(std::size_t) + s.size()));
  *p = s.size();
  if (!s.empty()) std::memcpy(p + 1, s.data(), s.size());
  return reinterpret_cast<std::uintptr_t>(p);
}

template <class T>
void destroy_elements(detail::Block* b) {
  T* e = b->elements<T>();
  for (std::size_t i = 0; i < b->size; ++i)
    e[i].~T();
}

// Capacity equals the number copied, so the first added element reallocates. An empty span still
// gives a block, with size 0.
template <class T>
detail::Block* copy_block(std::span<const T> from) {
  detail::Block* b = new_heap_block<T>(from.size());
  T* dst = b->elements<T>();
  for (const T& e : from) {
    new (dst + b->size) T(e);
    ++b->size;
  }
  return b;
}

// A heap block with room for at least one more element; the old one's
// elements move over and it is freed (its keeper stays with the new one).
template <class T>
detail::Block* with_room(detail::Block* old) {
  if (old != nullptr && old->size < prefix_of(old)->capacity) return old;
  // A parsed or copied container may have a block with no room at all.
  const std::size_t capacity = old == nullptr ? 4 : std::max<std::size_t>(4, 2 * old->size);
  // No block gives room for 4, a full block of 3 gives 6, one of 4 gives 8.
  detail::Block* b = new_heap_block<T>(capacity);
  if (old != nullptr) {
    prefix_of(b)->end = prefix_of(old)->end;
    // Items may point into the arena, so the new block takes the keeper over. The old block is
    // then freed raw, without deleting its keeper, which leaves the arena alive with one owner.
    prefix_of(b)->keeper = prefix_of(old)->keeper;
    T* src = old->elements<T>();
    T* dst = b->elements<T>();
    for (std::size_t i = 0; i < old->size; ++i) {
      new (dst + i) T(std::move(src[i]));
      src[i].~T();
    }
    b->size = old->size;
    free_raw(prefix_of(old));
  }
  return b;
}

template <class T>
detail::Block* block_of(std::vector<T>& elements) {
  // An empty container needs no block: its bits_ is 0, which elements(), release() and
  // end_position() test for.
  if (elements.empty()) return nullptr;
  detail::Block* b = new_heap_block<T>(elements.size());
  T* dst = b->elements<T>();
  for (T& e : elements) {
    new (dst + b->size) T(std::move(e));
    ++b->size;
  }
  return b;
}

// Line and column get 28 bits each in head_, above 4 bits of tag and 4 of flags: 4 + 4 + 28 + 28 =
// 64. The largest value is 268,435,455.
constexpr std::uint32_t position_max = (std::uint32_t{1} << 28) - 1;

}  // namespace

// ---- keys ----------------------------------------------------------------

Key::Key(std::string_view s) {
  // The byte at inline_size holds either an inline key's length or a far mark, so far_owned and
  // far_borrowed must differ from every length from 0 to inline_size.
  if (s.size() <= inline_size) {
    if (!s.empty()) std::memcpy(raw_, s.data(), s.size());
    raw_[inline_size] = static_cast<char>(s.size());
    return;
  }
  auto* p = static_cast<char*>(allocate_or_crash(s.size()));
  std::memcpy(p, s.data(), s.size());
  // Kept in raw_ from here on, and freed by release().
  *this = borrowed(p, s.size());  // NOLINT(clang-analyzer-unix.Malloc)
  raw_[inline_size] = far_owned;
}

// Long text is not copied: its bytes must outlive the key and whatever the key is moved to. Short
// text is copied inline and has no such tie.
Key Key::borrowed(const char* data, std::size_t size) {
  Key k;
  if (size <= inline_size) {
    if (size != 0) std::memcpy(k.raw_, data, size);
    k.raw_[inline_size] = static_cast<char>(size);
    return k;
  }
  std::memcpy(k.raw_, static_cast<const void*>(&data), sizeof data);
  // The size takes seven bytes, lowest first: 300 is 0x12C, stored as 2C, 01 and five zeros.
  for (std::size_t i = 0; i < 7; ++i)
    k.raw_[8 + i] = static_cast<char>((size >> (8 * i)) & 0xff);
  k.raw_[inline_size] = far_borrowed;
  return k;
}

const char* Key::far_data() const {
  const char* p = nullptr;
  std::memcpy(static_cast<void*>(&p), raw_, sizeof p);
  return p;
}

std::size_t Key::far_size() const {
  std::size_t n = 0;
  for (std::size_t i = 0; i < 7; ++i)
    n |= std::size_t{static_cast<unsigned char>(raw_[8 + i])} << (8 * i);
  return n;
}

// For an inline key the view points into the key object itself, so it goes stale when the key
// moves, as when an object's block grows.
Text Key::view() const {
  const char m = mode();
  if (m == far_owned || m == far_borrowed) return {far_data(), far_size()};
  return {raw_, static_cast<std::size_t>(m)};
}

void Key::release() {
  if (mode() == far_owned)
    free_raw(const_cast<char*>(far_data()));  // NOLINT(cppcoreguidelines-pro-type-const-cast)
}

Key::Key(Key&& other) noexcept {
  std::memcpy(raw_, other.raw_, sizeof raw_);
  // Leaves an empty inline key, so the source's destructor does not free the buffer now held here.
  std::memset(other.raw_, 0, sizeof other.raw_);
}

Key& Key::operator=(const Key& other) {
  if (this != &other) *this = Key(other);
  return *this;
}

Key& Key::operator=(Key&& other) noexcept {
  if (this != &other) {
    release();
    std::memcpy(raw_, other.raw_, sizeof raw_);
    std::memset(other.raw_, 0, sizeof other.raw_);
  }
  return *this;
}

Key::~Key() {
  release();
}

// ---- values --------------------------------------------------------------

std::uint64_t Value::bits_of(double d) {
  return std::bit_cast<std::uint64_t>(d);
}

// Up to 8 bytes fit in bits_ itself, with the length in the four bits that hold flags for longer
// text and containers: "name" gives short_text_ | 4 << 4.
Value::Value(std::string_view s) {
  if (s.size() <= sizeof bits_) {
    head_ = short_text_ | std::uint64_t{s.size()} << 4;
    if (!s.empty()) std::memcpy(&bits_, s.data(), s.size());
  } else {
    head_ = text_;
    bits_ = new_heap_text(s);
  }
}

// Elements copy themselves in turn, so the copy is deep; position and the ended_ flag carry over
// in head_. Flags are cleared only from text_ upwards, because in short text those bits are the
// length.
Value::Value(const Value& other) : head_(other.head_), bits_(other.bits_) {
  // A copy owns its parts, each container with a block of its own.
  if (other.tag() >= text_) head_ &= ~((borrowed_ | counted_) << 4);
  if (other.tag() == text_) bits_ = new_heap_text(other.as_string());
  if ((other.tag() != array_ && other.tag() != object_) || other.bits_ == 0) return;
  Block* b = other.tag() == array_ ? copy_block(other.elements<Value>())
                                   : copy_block(other.elements<Member>());
  // The ended_ flag came along with head_, so the end must follow, or end_position() would read
  // the blank one in the new prefix.
  if ((other.aux() & ended_) != 0) prefix_of(b)->end = *end_before(other.address());
  bits_ = reinterpret_cast<std::uintptr_t>(b);
}

Value& Value::operator=(const Value& other) {
  if (this != &other) *this = Value(other);
  // The copy is complete before the old content is released, so assigning a value from inside this
  // one works.
  return *this;
}

Value& Value::operator=(Value&& other) noexcept {
  if (this != &other) {
    release();
    head_ = other.head_;
    bits_ = other.bits_;
    other.head_ = 0;
    other.bits_ = 0;
  }
  return *this;
}

void Value::release() {
  const Tag t = tag();
  // Relies on the numbering of tags: kinds that own no memory sit below text_, and both containers
  // above it.
  if (t < text_ || (aux() & borrowed_) != 0 || bits_ == 0) return;
  if (t == text_) {
    free_raw(pointer_in<void>(bits_));
    return;
  }
  auto* b = pointer_in<Block>(bits_);
  if (t == array_) {
    destroy_elements<Value>(b);
  } else {
    destroy_elements<Member>(b);
  }
  HeapPrefix* prefix = prefix_of(b);
  delete prefix->keeper;  // after the items that point into it
  free_raw(prefix);
}

Value Value::array(std::vector<Value> items) {
  Value v;
  v.head_ = array_;
  v.bits_ = reinterpret_cast<std::uintptr_t>(block_of(items));
  return v;
}

Value Value::object() {
  Value v;
  v.head_ = object_;
  return v;
}

// Members are taken as they come, with no check for duplicate keys; find() and set() then act on
// the first match.
Value Value::object(std::vector<Member> members) {
  Value v;
  v.head_ = object_;
  v.bits_ = reinterpret_cast<std::uintptr_t>(block_of(members));
  return v;
}

void Value::set_position(Position p) {
  const std::uint64_t line = std::min(p.line, position_max);
  const std::uint64_t column = std::min(p.column, position_max);
  head_ = (head_ & 0xff) | line << 8 | column << 36;
}

Position Value::position() const {
  return {static_cast<std::uint32_t>((head_ >> 8) & position_max),
          static_cast<std::uint32_t>(head_ >> 36)};
}

const detail::Block* Value::block() const {
  return pointer_in<const Block>(bits_);
}

template <class T>
std::span<const T> Value::elements() const {
  if (bits_ == 0) return {};
  // The stored count is one less than the real one: 0 means one child, 3 means four.
  if ((aux() & counted_) != 0) return {pointer_in<const T>(address()), (bits_ & count_bits_) + 1};
  const Block* b = block();
  return {b->elements<T>(), b->size};
}

// push() and set() get their block here, so they abort on a borrowed container; a copy of it can
// be changed. Null means an empty container without a block.
detail::Block* Value::owned_block() {
  if ((aux() & borrowed_) != 0) std::abort();  // parsed parts are reached read-only
  return pointer_in<Block>(bits_);
}

bool Value::as_bool() const {
  if (tag() != false_ && tag() != true_) std::abort();
  return tag() == true_;
}

double Value::as_number() const {
  switch (tag()) {
    case double_:
      return std::bit_cast<double>(bits_);
    case int64_:
      return static_cast<double>(static_cast<std::int64_t>(bits_));
    case uint64_:
      return static_cast<double>(bits_);
    default:
      std::abort();
  }
}

Text Value::as_string() const {
  // This view points at the value's own payload word, so it holds only while the value stays in
  // place and unchanged.
  if (tag() == short_text_) return {reinterpret_cast<const char*>(&bits_), aux()};
  if (tag() != text_) std::abort();
  const auto* p = pointer_in<const std::size_t>(bits_);
  return {reinterpret_cast<const char*>(p + 1), *p};
}

std::span<const Value> Value::items() const {
  if (tag() != array_) std::abort();
  return elements<Value>();
}

std::span<const Member> Value::members() const {
  if (tag() != object_) std::abort();
  return elements<Member>();
}

Position Value::end_position() const {
  if ((tag() != array_ && tag() != object_) || (aux() & ended_) == 0) return {};
  // A kept end sits right in front of the children. Without a block it is derived from the start:
  // [] at column 5 ends at column 6.
  if (bits_ != 0) return *end_before(address());
  // Parsed as two adjacent brackets.
  const Position start = position();
  return {start.line, std::min(start.column + 1, position_max)};
}

// Takes either integer form if it fits; a value held as a double gives nothing, even when it is
// whole.
std::optional<std::int64_t> Value::as_int64() const {
  if (tag() == int64_) return static_cast<std::int64_t>(bits_);
  if (tag() == uint64_ &&
      bits_ <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return static_cast<std::int64_t>(bits_);
  }
  return std::nullopt;
}

std::optional<std::uint64_t> Value::as_uint64() const {
  if (tag() == uint64_) return bits_;
  if (tag() == int64_ && static_cast<std::int64_t>(bits_) >= 0) return bits_;
  return std::nullopt;
}

const Value* Value::find(std::string_view key) const {
  if (tag() != object_) return nullptr;
  for (const Member& m : members()) {
    if (m.first == key) return &m.second;
  }
  return nullptr;
}

// The item arrives by value, so pushing a copy of one of this array's own elements works even when
// growth moves them.
Value& Value::push(Value item) {
  if (tag() != array_) std::abort();
  const Position end = end_position();  // perhaps told by the start alone, so far
  Block* b = with_room<Value>(owned_block());
  // Once bits_ is set, end_position() reads the prefix instead of deriving the end, so a former []
  // needs it stored too.
  prefix_of(b)->end = end;
  bits_ = reinterpret_cast<std::uintptr_t>(b);
  // The elements follow the header in the same allocation.
  auto* slot =
      new (b->elements<Value>() + b->size)  // NOLINT(clang-analyzer-cplusplus.PlacementNew)
      Value(std::move(item));
  ++b->size;
  return *slot;
}

Value& Value::set(Key key, Value value) {
  if (tag() != object_) std::abort();
  // A known key keeps its place in the order and only its value is replaced.
  if (Block* b = owned_block()) {
    auto* m = b->elements<Member>();
    for (std::size_t i = 0; i < b->size; ++i) {
      if (m[i].first == key.view()) return m[i].second = std::move(value);
    }
  }
  const Position end = end_position();  // perhaps told by the start alone, so far
  Block* b = with_room<Member>(owned_block());
  prefix_of(b)->end = end;
  bits_ = reinterpret_cast<std::uintptr_t>(b);
  auto* slot =
      new (b->elements<Member>() + b->size)  // NOLINT(clang-analyzer-cplusplus.PlacementNew)
      Member(std::move(key), std::move(value));
  ++b->size;
  return slot->second;
}

bool operator==(const Value& a, const Value& b) {
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case Value::Kind::null:
      return true;
    case Value::Kind::boolean:
      return a.as_bool() == b.as_bool();
    case Value::Kind::number:
      // A signed 5 equals an unsigned 5; 2^63 and -1 share no integer form, so they are unequal.
      if (a.tag() != Value::double_ && b.tag() != Value::double_) {
        // Exact, also beyond 2^53; a signed and an unsigned form may be equal.
        const auto ai = a.as_int64();
        const auto bi = b.as_int64();
        if (ai && bi) return *ai == *bi;
        const auto au = a.as_uint64();
        const auto bu = b.as_uint64();
        return au && bu && *au == *bu;
      }
      // With a double on either side both compare as doubles: the integer 2^53 + 1 equals the
      // double 2^53, and NaN equals nothing.
      return a.as_number() == b.as_number();
    case Value::Kind::string:
      return a.as_string() == b.as_string();
    case Value::Kind::array:
      return std::ranges::equal(a.items(), b.items());
    case Value::Kind::object:
      // Order counts: {"a":1,"b":2} differs from {"b":2,"a":1}. Positions take no part.
      return std::ranges::equal(a.members(), b.members(), [](const Member& x, const Member& y) {
        return x.first.view() == y.first.view() && x.second == y.second;
      });
  }
  return false;
}

// ---- strict typed access -------------------------------------------------

namespace {

// Completes type_error(), e.g. "invalid type: integer `5`, expected a string". Integers are tried
// before format_number() so that large ones print exactly.
std::string describe(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::null:
      return "null";
    case Value::Kind::boolean:
      return v.as_bool() ? "boolean `true`" : "boolean `false`";
    case Value::Kind::number:
      if (auto i = v.as_int64()) return "integer `" + std::to_string(*i) + "`";
      if (auto u = v.as_uint64()) return "integer `" + std::to_string(*u) + "`";
      return "number `" + format_number(v.as_number()) + "`";
    case Value::Kind::string:
      return "string " + write_compact(v);
    case Value::Kind::array:
      return "array";
    case Value::Kind::object:
      return "object";
  }
  return "value";
}

}  // namespace

Error type_error(const Value& found, std::string_view expected) {
  return error_at(found,
                  "invalid type: " + describe(found) + ", expected " + std::string(expected));
}

namespace detail {

std::expected<bool, Error> read_bool(const Value& value) {
  if (!value.is_bool()) return std::unexpected(type_error(value, "a boolean"));
  return value.as_bool();
}

std::expected<double, Error> read_number(const Value& value) {
  if (!value.is_number()) return std::unexpected(type_error(value, "a number"));
  return value.as_number();
}

// The view points into the value's storage, so it must not be used once the value is changed or
// gone.
std::expected<std::string_view, Error> read_string(const Value& value) {
  if (!value.is_string()) return std::unexpected(type_error(value, "a string"));
  return std::string_view(value.as_string());
}

// With min 0 and max 255, 300 is out of range, and so is 2^63, which only as_uint64() can return;
// 1.5 is a type error.
std::expected<std::int64_t, Error> read_int64(const Value& value, std::int64_t min,
                                              std::int64_t max) {
  if (value.is_number()) {
    if (auto i = value.as_int64()) {
      if (*i >= min && *i <= max) return *i;
      return std::unexpected(error_at(value, "integer out of range"));
    }
    if (value.as_uint64()) return std::unexpected(error_at(value, "integer out of range"));
  }
  return std::unexpected(type_error(value, "an integer"));
}

std::expected<std::uint64_t, Error> read_uint64(const Value& value, std::uint64_t max) {
  if (value.is_number()) {
    if (auto u = value.as_uint64()) {
      if (*u <= max) return *u;
      return std::unexpected(error_at(value, "integer out of range"));
    }
    // Only negative integers get this far, since as_uint64() takes the others: -1 is out of range,
    // not of the wrong type.
    if (value.as_int64()) return std::unexpected(error_at(value, "integer out of range"));
  }
  return std::unexpected(type_error(value, "a non-negative integer"));
}

}  // namespace detail

std::expected<Object, Error> Object::of(const Value& value) {
  if (!value.is_object()) return std::unexpected(type_error(value, "an object"));
  return Object(value);
}

// A null member counts as absent, so required() reports it as a missing field too.
const Value* Object::find(std::string_view key) const {
  const Value* v = value_->find(key);
  return v == nullptr || v->is_null() ? nullptr : v;
}

std::expected<const Value*, Error> Object::required(std::string_view key) const {
  if (const Value* v = find(key)) return v;
  return std::unexpected(error_at(*value_, "missing field `" + std::string(key) + "`"));
}

std::expected<std::span<const Value>, Error> read_array(const Value& value) {
  if (!value.is_array()) return std::unexpected(type_error(value, "an array"));
  return value.items();
}

}  // namespace json
