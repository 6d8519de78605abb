// Encoding a request payload as one compact JSON object.
#pragma once

#include <map>
#include <string>
#include <string_view>

// Request members by name. std::map orders its keys byte by byte as unsigned
// values, which is the order the members are written in.
using Payload = std::map<std::string, std::string>;

// One JSON object, no white space, members in key order. Bytes that start no
// valid UTF-8 character become U+FFFD; "<", ">", "&", U+2028 and U+2029 are
// escaped so the text is safe to embed anywhere.
std::string writeJsonObject(const Payload& payload);

// Appends one JSON string, quoted and escaped by the same rules.
void appendJsonString(std::string& out, std::string_view text);
