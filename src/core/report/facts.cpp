/*
 * Holds one value of the report tree as a kind tag plus a storage slot per family of kinds. The
 * factories set the tag and fill at most one slot; the readers pick the slot from the tag. Bool,
 * Int and Unsigned share the integer slot, Real and Single the double. Lists and objects hold
 * their children by value, so copying a Fact copies its whole subtree.
 */
#include "core/report/facts.h"

namespace hostcaps::report {

Fact Fact::Bool(bool value) {
    Fact f;
    f.kind_ = Kind::Bool;
    f.integer_ = value ? 1 : 0;
    return f;
}

Fact Fact::Int(std::int64_t value) {
    Fact f;
    f.kind_ = Kind::Int;
    f.integer_ = value;
    return f;
}

Fact Fact::Unsigned(std::uint64_t value) {
    Fact f;
    f.kind_ = Kind::Unsigned;
    // The signed slot keeps the same 64 bits, and AsUnsigned casts them back: 2^64-1 is held as -1
    // and reads back whole, while AsInt would give -1.
    f.integer_ = static_cast<std::int64_t>(value);
    return f;
}

Fact Fact::Real(double value) {
    Fact f;
    f.kind_ = Kind::Real;
    f.real_ = value;
    return f;
}

Fact Fact::Single(float value) {
    Fact f;
    f.kind_ = Kind::Single;
    f.real_ = static_cast<double>(value);
    return f;
}

Fact Fact::Text(std::string value) {
    Fact f;
    f.kind_ = Kind::Text;
    f.text_ = std::move(value);
    return f;
}

Fact Fact::List() {
    Fact f;
    f.kind_ = Kind::List;
    return f;
}

Fact Fact::Object() {
    Fact f;
    f.kind_ = Kind::Object;
    return f;
}

double Fact::AsReal() const {
    switch (kind_) {
        case Kind::Real:
        case Kind::Single:
            return real_;
        case Kind::Unsigned:
            // Converting integer_ directly would make values from 2^63 up negative.
            return static_cast<double>(AsUnsigned());
        default:
            return static_cast<double>(integer_);
    }
}

bool Fact::IsNumber() const {
    return kind_ == Kind::Int || kind_ == Kind::Unsigned || kind_ == Kind::Real || kind_ == Kind::Single;
}

bool Fact::Falsy() const {
    switch (kind_) {
        case Kind::Null:
            return true;
        case Kind::Bool:
        case Kind::Int:
        case Kind::Unsigned:
            return integer_ == 0;
        case Kind::Real:
        case Kind::Single:
            return real_ == 0;
        case Kind::Text:
            return text_.empty();
        case Kind::List:
            return items_.empty();
        case Kind::Object:
            return members_.empty();
    }
    return true;
}

Fact& Fact::Append(Fact item) {
    items_.push_back(std::move(item));
    // The reference holds until the next Append to this list, which may move the items.
    return items_.back();
}

Fact& Fact::Set(std::string key, Fact value) {
    // A replaced member keeps its position. Add skips this scan, so its caller must keep keys
    // unique; Find would return just the first of two.
    for (Member& member : members_) {
        if (member.first == key) {
            member.second = std::move(value);
            return member.second;
        }
    }
    members_.emplace_back(std::move(key), std::move(value));
    return members_.back().second;
}

Fact& Fact::Add(std::string key, Fact value) {
    members_.emplace_back(std::move(key), std::move(value));
    return members_.back().second;
}

const Fact* Fact::Find(const std::string& key) const {
    for (const Member& member : members_)
        if (member.first == key) return &member.second;
    return nullptr;
}

}  // namespace hostcaps::report
