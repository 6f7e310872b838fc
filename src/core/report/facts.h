// The report's facts as one tree of plain values: what every capability's
// field table (core/report/fields.h) makes of its records, and what the
// binding hands to Python, the JSON writer writes and the text report reads.
// Objects keep their members in order; text is UTF-8 as the sources gave it
// (bytes that are not UTF-8 are shown as \xNN by each writer).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace hostcaps::report {

class Fact {
public:
    enum class Kind { Null, Bool, Int, Unsigned, Real, Single, Text, List, Object };
    using Member = std::pair<std::string, Fact>;

    Fact() = default;
    static Fact Bool(bool value);
    static Fact Int(std::int64_t value);
    static Fact Unsigned(std::uint64_t value);
    static Fact Real(double value);
    static Fact Single(float value);  // a field kept in single precision: JSON shows its shortest text
    static Fact Text(std::string value);
    static Fact List();
    static Fact Object();

    Kind kind() const { return kind_; }
    bool IsNull() const { return kind_ == Kind::Null; }
    bool AsBool() const { return integer_ != 0; }
    std::int64_t AsInt() const { return integer_; }
    std::uint64_t AsUnsigned() const { return static_cast<std::uint64_t>(integer_); }
    double AsReal() const;  // any number
    const std::string& AsText() const { return text_; }
    // True for a number, bool aside.
    bool IsNumber() const;
    // True for a value Python reads as false (null, false, 0, "", empty list or object).
    bool Falsy() const;

    // A list's items, an object's members (empty for the other kinds).
    const std::vector<Fact>& items() const { return items_; }
    const std::vector<Member>& members() const { return members_; }

    Fact& Append(Fact item);
    // Adds a member; one of that key already there takes the new value in
    // its place (as a dict update does).
    Fact& Set(std::string key, Fact value);
    // Adds a member whose key is not there yet.
    Fact& Add(std::string key, Fact value);
    // The member of that key, null when absent (or this is no object).
    const Fact* Find(const std::string& key) const;

private:
    Kind kind_ = Kind::Null;
    std::int64_t integer_ = 0;
    double real_ = 0;
    std::string text_;
    std::vector<Fact> items_;
    std::vector<Member> members_;
};

}  // namespace hostcaps::report
