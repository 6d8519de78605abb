// Strict JSON reader: checks that a whole body is one well-formed JSON value,
// then binds its members into a plain record described by a field table.
// Pure: bytes in, record or description out. It throws nothing of its own and
// never recurses deeper than the record types nest, whatever the body holds.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/expected.hpp"

// What is wrong with a body, in words the caller puts after its own prefix.
struct JsonProblem {
  std::string description;

  bool operator==(const JsonProblem&) const = default;
};

// The kinds of field a record may have, each with the only JSON values it takes.
enum class JsonKind {
  Text,     // std::string, from a string
  Float64,  // double, from any number within range
  Number,   // JsonNumber: a Float64 that also keeps the number as written
  Int64,    // int64_t, from a whole number (no fraction, no exponent) within range
  Truth,    // bool, from true or false
  Record,   // a nested record, from an object
  List,     // a list of records, from an array of objects or nulls: a
            // std::vector, or a compact store of its own (see EntryStore)
};

// A number together with its literal, for output that must repeat a number
// exactly as the body wrote it rather than as a double prints.
struct JsonNumber {
  double value = 0;
  std::string literal;  // empty until a number is stored

  bool operator==(const JsonNumber&) const = default;
};

// One row of a record's field table: which JSON member fills which field.
// Tables are built with jsonField() below, which checks the kind against the
// field's C++ type. All rows of a table must name members of one record type,
// and a table is only ever used with records of that type (the nested table
// of a Record or List row with the nested record or entry type), so the
// untyped pointers here always meet the type they stand for.
struct JsonField {
  std::string_view name;  // the JSON member name; ASCII only
  JsonKind kind;
  void* (*locate)(void* record);  // the field inside a record of the table's type
  // Record: the nested record's table. List: the table of one entry.
  std::span<const JsonField> nested = {};
  // List only: keep the first `count` entries, adding empty ones as needed.
  void (*resizeList)(void* list, size_t count) = nullptr;
  // List only: has `fill` decode into entry `index`, which exists, handed to
  // it as a record of the nested table's type.
  void (*fillEntry)(void* list, size_t index, void* context,
                    void (*fill)(void* context, void* entry)) = nullptr;
  // Optional: a flag in the record, set when the member is there with a
  // value other than null, for readers that must tell a missing member
  // from an empty one.
  bool* (*seen)(void* record) = nullptr;
};

// Checks that `body` is exactly one JSON value (RFC 8259) with nothing but
// blanks, tabs, carriage returns and line feeds around it, nested at most
// 10000 levels deep. Strings may hold any byte of 0x20 or above; bytes that
// are not valid UTF-8 are accepted here and replaced when decoded. Returns
// nothing when the body is well formed, else a description of the first flaw.
[[nodiscard]] Expected<void, JsonProblem> validateJson(std::string_view body);

// Decodes a whole body into `record`, laid out by `fields`. The body is
// validated first, so a malformed body never touches the record. A top-level
// null leaves the record as it is; anything but an object or null at the top
// fails. A value of the wrong kind leaves its field as it is and decoding
// goes on; the description of the first such value in body order is
// returned. Returns nothing on success.
//
// A member fills the field of exactly its name, else the first field whose
// name it equals with ASCII case disregarded (the Kelvin sign and the long s
// count as k and s); other members are skipped with their whole value. A
// repeated member is decoded again into the same field: a later scalar
// replaces, a later object merges, a later array refills the list entry by
// entry from its first entry (an entry at a reused index is merged into like
// an object, one beyond the earlier length starts empty) and leaves it with
// the later array's length. null empties a list and leaves every other field
// as it is; a null element leaves its entry as it is.
//
// With JsonNames::Exact a member fills only the field of exactly its name:
// for files this program wrote itself, whose member names it knows.
enum class JsonNames { IgnoringCase, Exact };
[[nodiscard]] Expected<void, JsonProblem> decodeJson(std::string_view body,
                                                     std::span<const JsonField> fields,
                                                     void* record,
                                                     JsonNames names = JsonNames::IgnoringCase);

namespace json_reader_detail {

template <auto Member>
struct MemberOf;
template <class R, class M, M R::*P>
struct MemberOf<P> {
  using Record = R;
  using Type = M;
};

template <class T>
struct IsVector : std::false_type {};
template <class E>
struct IsVector<std::vector<E>> : std::true_type {};

// A list that keeps its entries in a compact form of its own, read and
// written whole as `Entry` records: resize(n) keeps the first n and adds
// empty ones, list[i] gives a copy of entry i, set(i, entry) replaces it.
template <class T>
concept EntryStore = requires(T& list, const T& constList, size_t index,
                              const typename T::Entry& entry) {
  list.resize(index);
  { constList[index] } -> std::convertible_to<typename T::Entry>;
  list.set(index, entry);
};

template <class T>
constexpr bool isRecord() {
  if constexpr (EntryStore<T>) {
    return false;
  } else {
    return std::is_class_v<T> && std::is_default_constructible_v<T> &&
           !std::is_same_v<T, std::string> && !std::is_same_v<T, JsonNumber> && !IsVector<T>::value;
  }
}

template <class T, JsonKind Kind>
constexpr bool kindFits() {
  if constexpr (Kind == JsonKind::Text) return std::is_same_v<T, std::string>;
  if constexpr (Kind == JsonKind::Float64) return std::is_same_v<T, double>;
  if constexpr (Kind == JsonKind::Number) return std::is_same_v<T, JsonNumber>;
  if constexpr (Kind == JsonKind::Int64) return std::is_same_v<T, std::int64_t>;
  if constexpr (Kind == JsonKind::Truth) return std::is_same_v<T, bool>;
  if constexpr (Kind == JsonKind::Record) return isRecord<T>();
  if constexpr (Kind == JsonKind::List) {
    if constexpr (IsVector<T>::value) return isRecord<typename T::value_type>();
    if constexpr (EntryStore<T>) return isRecord<typename T::Entry>();
  }
  return false;
}

template <auto Member>
void* locate(void* record) {
  using R = typename MemberOf<Member>::Record;
  return &(static_cast<R*>(record)->*Member);
}

template <class List>
void resizeList(void* list, size_t count) {
  static_cast<List*>(list)->resize(count);
}

template <class List>
void fillEntry(void* list, size_t index, void* context, void (*fill)(void*, void*)) {
  auto& entries = *static_cast<List*>(list);
  if constexpr (EntryStore<List>) {
    typename List::Entry entry = entries[index];
    fill(context, &entry);
    entries.set(index, entry);
  } else {
    fill(context, &entries[index]);
  }
}

}  // namespace json_reader_detail

// A row of a field table: jsonField<&Record::Member, JsonKind::Text>("name").
// Record and List fields also name the table of the nested record or entry.
template <auto Member, JsonKind Kind>
constexpr JsonField jsonField(std::string_view name, std::span<const JsonField> nested = {}) {
  using Type = typename json_reader_detail::MemberOf<Member>::Type;
  static_assert(json_reader_detail::kindFits<Type, Kind>(), "field kind does not fit its type");
  JsonField field{name, Kind, &json_reader_detail::locate<Member>, nested};
  if constexpr (Kind == JsonKind::List) {
    field.resizeList = &json_reader_detail::resizeList<Type>;
    field.fillEntry = &json_reader_detail::fillEntry<Type>;
  }
  return field;
}
