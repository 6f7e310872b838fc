// The pointer types and their registry. The shadow class is carried as an
// opaque reference (the binding stores a Python class object there), so the
// registry itself needs no interpreter.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace hostcaps::binding {

struct TypeDescriptor {
    std::string name;        // "_p_CPUState": the tail of every pointer text of the type
    std::string nativeType;  // "CPUState *", for description only
    void* shadowClass = nullptr;
    std::vector<std::string> accepted;  // names conversion to this type accepts, searched from the front
};

class TypeRegistry {
public:
    // The descriptor under which the type is registered: the one given, put at
    // the front, or the one already registered under its name, which then
    // takes the given descriptor's accepted names in front of its own.
    TypeDescriptor* RegisterType(TypeDescriptor* descriptor);

    TypeDescriptor* Find(std::string_view name) const;

    // Sets the class and passes it on to every registered descriptor named by
    // the descriptor's accepted names.
    void SetShadowClass(TypeDescriptor* descriptor, void* shadowClass);

    const std::vector<TypeDescriptor*>& Registered() const { return registered_; }

private:
    std::vector<TypeDescriptor*> registered_;  // most recently registered first
};

// The accepted name of the descriptor that equals text, moved to the front of
// the list so that the next check succeeds at once; null when none matches.
const std::string* CheckType(std::string_view text, TypeDescriptor* descriptor);

}  // namespace hostcaps::binding
