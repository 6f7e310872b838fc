// The capabilities' records are made from field tables: each record's table
// is a macro of rows X(key, member, Type, initial), one row per field in the
// order Python's dataclass and the report show them: the field's name there
// (the dataclass field and the JSON key), the C++ member, its type and its
// initial value. The struct is made from the table with
// HOSTCAPS_FIELD_MEMBER, and so are the binding's Python values and the
// report's JSON and text (core/report/fields.h); a test matches the
// package's dataclass fields against the tables by name. Adding a field is a
// row and the code that fills it.
#pragma once

#define HOSTCAPS_FIELD_MEMBER(key, member, Type, initial) Type member = initial;
