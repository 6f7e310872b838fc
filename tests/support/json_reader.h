// A reader of the JSON the tests' data files are written in: objects, arrays,
// strings (text in UTF-8 as the file holds it; a \u escape as its character
// in UTF-8, an escaped surrogate pair as one character, and a lone surrogate
// as the three bytes of its value, as Python's "surrogatepass" writes it),
// integers, true, false and null. Malformed text throws.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace hostcaps::testing {

struct JsonValue {
    enum class Kind { kNull, kBool, kNumber, kString, kArray, kObject };
    Kind kind = Kind::kNull;
    bool boolean = false;
    std::int64_t number = 0;
    std::string text;
    std::vector<JsonValue> items;                            // of an array
    std::vector<std::pair<std::string, JsonValue>> members;  // of an object, in order

    bool IsNull() const { return kind == Kind::kNull; }
    // The member of an object; throws when there is none.
    const JsonValue& operator[](const std::string& key) const;
};

JsonValue ParseJson(const std::string& text);
JsonValue ReadJsonFile(const std::string& path);

}  // namespace hostcaps::testing
