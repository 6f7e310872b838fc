/*
 * Finds pointer types by name and lets one type accept the texts of others. Types are linked only
 * by the names in their accepted lists, which SetShadowClass follows and CheckType reorders. The
 * registry stores bare pointers and frees none, so a descriptor must outlive its use here.
 */
#include "binding/pointers/type_registry.h"

#include <algorithm>

namespace hostcaps::binding {

TypeDescriptor* TypeRegistry::Find(std::string_view name) const {
    for (TypeDescriptor* d : registered_)
        if (d->name == name) return d;
    return nullptr;
}

TypeDescriptor* TypeRegistry::RegisterType(TypeDescriptor* descriptor) {
    if (TypeDescriptor* existing = Find(descriptor->name)) {
        existing->accepted.insert(existing->accepted.begin(), descriptor->accepted.begin(), descriptor->accepted.end());
        return existing;
    }
    registered_.insert(registered_.begin(), descriptor);
    return descriptor;
}

void TypeRegistry::SetShadowClass(TypeDescriptor* descriptor, void* shadowClass) {
    // Ends the recursion when types accept each other or themselves: the second visit finds the
    // class already set.
    if (descriptor->shadowClass == shadowClass) return;
    descriptor->shadowClass = shadowClass;
    // Copy: a recursive call may reorder nothing here, but stay safe anyway.
    const std::vector<std::string> names = descriptor->accepted;
    for (const std::string& name : names)
        for (TypeDescriptor* d : registered_)
            if (d->name == name) SetShadowClass(d, shadowClass);
}

const std::string* CheckType(std::string_view text, TypeDescriptor* descriptor) {
    auto& names = descriptor->accepted;
    for (auto it = names.begin(); it != names.end(); ++it) {
        if (*it != text) continue;
        // With the third name matching, A B C becomes C A B: the others keep their order.
        if (it != names.begin()) std::rotate(names.begin(), it, it + 1);
        return &names.front();
    }
    return nullptr;
}

}  // namespace hostcaps::binding
