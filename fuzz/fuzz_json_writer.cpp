// Fuzzes the JSON writer with arbitrary payloads and reads every object it
// writes back twice: with an independent strict parser, which must find the
// same members in the same order, and with our own reader, which must fill a
// record with the texts that the member names select.
//
// Input layout: the first byte is a separator; the rest, split at each
// separator, is key, value, key, value, ... (a key without a value gets an
// empty one). A later equal key replaces the earlier value.
#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json_reader.hpp"
#include "core/json_writer.hpp"
#include "core/text.hpp"

#include "fuzz_support.hpp"

namespace {

using Json = nlohmann::json;

constexpr char32_t kReplacement = 0xfffd;

// The text a reader must get back: each byte at which no valid UTF-8
// character starts becomes U+FFFD, everything else stays.
std::string expectedText(std::string_view bytes) {
  std::string out;
  size_t pos = 0;
  while (pos < bytes.size()) {
    char32_t codePoint = 0;
    const size_t length = decodeUtf8(bytes.substr(pos), codePoint);
    if (length == 0) {
      appendUtf8(out, kReplacement);
      ++pos;
    } else {
      out.append(bytes.substr(pos, length));
      pos += length;
    }
  }
  return out;
}

// The written text may be embedded anywhere: valid UTF-8, no raw control
// bytes, no markup characters and no line or paragraph separators.
void checkSafeToEmbed(std::string_view json) {
  size_t pos = 0;
  while (pos < json.size()) {
    const auto byte = static_cast<unsigned char>(json[pos]);
    check(byte >= 0x20 && byte != '<' && byte != '>' && byte != '&',
          "no raw control or markup byte", json);
    char32_t codePoint = 0;
    const size_t length = decodeUtf8(json.substr(pos), codePoint);
    check(length != 0, "written text is valid UTF-8", json);
    check(codePoint != 0x2028 && codePoint != 0x2029, "no raw line or paragraph separator", json);
    pos += length;
  }
}

// Collects the members of a flat object in the order they appear.
class Members : public nlohmann::json_sax<Json> {
 public:
  std::vector<std::pair<std::string, std::string>> members;
  bool flat = true;  // only string values directly inside one object

  bool null() override { return other(); }
  bool boolean(bool) override { return other(); }
  bool number_integer(number_integer_t) override { return other(); }
  bool number_unsigned(number_unsigned_t) override { return other(); }
  bool number_float(number_float_t, const string_t&) override { return other(); }
  bool string(string_t& value) override {
    if (depth_ != 1 || members.empty()) return other();
    members.back().second = value;
    return true;
  }
  bool binary(binary_t&) override { return other(); }
  bool start_object(std::size_t) override {
    if (depth_++ != 0) return other();
    return true;
  }
  bool key(string_t& value) override {
    members.emplace_back(value, std::string());
    return true;
  }
  bool end_object() override {
    --depth_;
    return true;
  }
  bool start_array(std::size_t) override { return other(); }
  bool end_array() override { return other(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  bool other() {
    flat = false;
    return true;
  }

  size_t depth_ = 0;
};

// A record for our reader. The names hold both letters with a non-ASCII case
// variant (k and s), so that folded matches are reached too.
struct Record {
  std::string A;
  std::string K;
  std::string S;
  std::string Name;
  std::string Skill;
};

constexpr JsonField kRecordFields[] = {
    jsonField<&Record::A, JsonKind::Text>("a"),
    jsonField<&Record::K, JsonKind::Text>("k"),
    jsonField<&Record::S, JsonKind::Text>("s"),
    jsonField<&Record::Name, JsonKind::Text>("name"),
    jsonField<&Record::Skill, JsonKind::Text>("skill"),
};

constexpr std::string_view kFieldNames[] = {"a", "k", "s", "name", "skill"};

std::optional<size_t> pickField(std::string_view key) {
  for (size_t k = 0; k < std::size(kFieldNames); ++k) {
    if (kFieldNames[k] == key) return k;
  }
  for (size_t k = 0; k < std::size(kFieldNames); ++k) {
    if (foldedEquals(key, kFieldNames[k])) return k;
  }
  return std::nullopt;
}

Payload payloadFrom(std::string_view input) {
  Payload payload;
  if (input.empty()) return payload;
  const char separator = input.front();
  input.remove_prefix(1);
  std::vector<std::string_view> parts;
  for (;;) {
    const size_t end = input.find(separator);
    parts.push_back(input.substr(0, end));
    if (end == std::string_view::npos) break;
    input.remove_prefix(end + 1);
  }
  for (size_t k = 0; k < parts.size(); k += 2) {
    payload[std::string(parts[k])] = k + 1 < parts.size() ? std::string(parts[k + 1]) : "";
  }
  return payload;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Payload payload = payloadFrom(std::string_view(reinterpret_cast<const char*>(data), size));
  const std::string json = writeJsonObject(payload);

  checkSafeToEmbed(json);
  const Expected<void, JsonProblem> wellFormed = validateJson(json);
  check(wellFormed.ok(), "our reader accepts what we write",
        wellFormed ? "" : wellFormed.failure().description);
  check(Json::accept(json), "a strict parser accepts what we write", json);

  // Members in key order, texts as a reader must see them. Keys that differ
  // only in invalid bytes come out equal: both are written, in order.
  std::vector<std::pair<std::string, std::string>> expected;
  for (const auto& [key, value] : payload) {
    expected.emplace_back(expectedText(key), expectedText(value));
  }
  Members strict;
  check(Json::sax_parse(json, &strict), "a strict parser reads what we write", json);
  check(strict.flat, "only string members are written", json);
  check(strict.members == expected, "a strict parser reads back the payload", json);

  Record wanted;
  std::string* slots[] = {&wanted.A, &wanted.K, &wanted.S, &wanted.Name, &wanted.Skill};
  for (const auto& [key, value] : expected) {
    if (const std::optional<size_t> field = pickField(key)) *slots[*field] = value;
  }
  Record record;
  const Expected<void, JsonProblem> decoded = decodeJson(json, kRecordFields, &record);
  check(decoded.ok(), "our reader decodes what we write",
        decoded ? "" : decoded.failure().description);
  check(record.A == wanted.A, "field a read back", record.A);
  check(record.K == wanted.K, "field k read back", record.K);
  check(record.S == wanted.S, "field s read back", record.S);
  check(record.Name == wanted.Name, "field name read back", record.Name);
  check(record.Skill == wanted.Skill, "field skill read back", record.Skill);
  return 0;
}
