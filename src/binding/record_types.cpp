/*
 * Builds one pointer type descriptor per record of the table, plus two text types, and registers
 * them once per process. TypeOf reads the result through PointerTypes(), whose members are null
 * until InitTypes has run.
 */
#include "binding/record_types.h"

namespace hostcaps::binding {

namespace {

#define HOSTCAPS_DESCRIPTOR(Record, ...) {"_p_" #Record, #Record " *", nullptr, {"_p_" #Record}},
TypeDescriptor g_descriptors[] = {HOSTCAPS_RECORDS(HOSTCAPS_DESCRIPTOR) HOSTCAPS_DESCRIPTOR(char)
                                      HOSTCAPS_DESCRIPTOR(WCHAR)};
#undef HOSTCAPS_DESCRIPTOR

bool g_typesBuilt = false;
Types g_types{};

}  // namespace

TypeRegistry& PointerTypeRegistry() {
    static TypeRegistry registry;
    return registry;
}

const Types& PointerTypes() { return g_types; }

void InitTypes() {
    if (g_typesBuilt) return;
    // Walks the array in the order it was built; registering in another order would give a member
    // another type's descriptor.
    TypeDescriptor* next = g_descriptors;
#define HOSTCAPS_REGISTER(Record, ...) g_types.Record = PointerTypeRegistry().RegisterType(next++);
    HOSTCAPS_RECORDS(HOSTCAPS_REGISTER)
#undef HOSTCAPS_REGISTER
    g_types.Char = PointerTypeRegistry().RegisterType(next++);
    g_types.InstanceNameText = PointerTypeRegistry().RegisterType(next++);
    g_typesBuilt = true;
}

}  // namespace hostcaps::binding
