#pragma once
// Settings records are declared from one list of fields each:
//
//     #define POND_OFFSET_FIELDS(X) X(double, x, "x") X(double, y, "y")
//     struct Offset {
//         POND_SETTINGS_MEMBERS(POND_OFFSET_FIELDS)
//         bool operator==(const Offset&) const = default;
//     };
//
// X(type, member, "jsonKey"), in declaration order, which is also the order
// of the array form. The same list builds the reader and writer tables
// (reader.hpp), so a key can never be declared, read, compared or written in
// one place and forgotten in another: equality and copy are the defaulted
// memberwise ones and cover every member the list declares.
//
// Member types must not hold a top-level comma (use the aliases Pair, Rgb).

#define POND_SETTINGS_MEMBER(type, member, key) type member{};
#define POND_SETTINGS_MEMBERS(FIELDS) FIELDS(POND_SETTINGS_MEMBER)
