/*
 * Checks the text form of a pointer and the registry that decides which pointer types are
 * accepted. EncodePointer writes an underscore, the address bytes as hex digits and a type name;
 * DecodePointer reads the digits back and hands over what follows them as the rest, which is the
 * type name the registry side matches. The codec tests compare exact text, round trips and each
 * refusal. The registry tests build descriptors on the stack and look at how calls change them in
 * place, so the order of the calls within a test matters.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "binding/pointers/pointer_codec.h"
#include "binding/pointers/type_registry.h"

namespace hostcaps::binding {
namespace {

// Copies the bytes into the pointer's own storage, so the result has this memory image on either
// byte order. The pointer is never dereferenced, and the array reference makes a wrong length a
// compile error.
void* FromBytes(const unsigned char (&bytes)[sizeof(void*)]) {
    void* p;
    std::memcpy(&p, bytes, sizeof p);
    return p;
}

TEST(PointerCodec, WritesBytesInMemoryOrderLowercase) {
    unsigned char bytes[sizeof(void*)] = {};
    // With 4-byte pointers only the first four bytes are used, hence the two expected texts. The
    // 0x00 must come out as two digits, not be dropped.
    const unsigned char pattern[] = {0x78, 0x56, 0x34, 0x12, 0xab, 0x00, 0xcd, 0xef};
    std::memcpy(bytes, pattern, sizeof bytes);
    char buf[kPointerTextCapacity];
    const std::size_t n = EncodePointer(FromBytes(bytes), "_p_PowerState", buf, sizeof buf);
    const std::string expected = sizeof(void*) == 8 ? "_78563412ab00cdef_p_PowerState" : "_78563412_p_PowerState";
    EXPECT_EQ(std::string(buf), expected);
    EXPECT_EQ(n, expected.size());
}

TEST(PointerCodec, RoundTripsAddressesWithAllDigitsAndZeroBytes) {
    // With 32-bit pointers the casts keep the low half: 0x7fffffffe010 becomes 0xffffe010, still a
    // valid sample.
    const std::uintptr_t samples[] = {
        1,
        0xff,
        0x100,
        0xabcdef,
        0xdeadbeef,
        0x80000000u,
        static_cast<std::uintptr_t>(-1),
        static_cast<std::uintptr_t>(0x00fa00ce00b000a0ULL),
        static_cast<std::uintptr_t>(0x7fffffffe010ULL),
        static_cast<std::uintptr_t>(0x0123456789abcdefULL),
    };
    for (std::uintptr_t v : samples) {
        void* address = reinterpret_cast<void*>(v);
        char buf[kPointerTextCapacity];
        ASSERT_GT(EncodePointer(address, "_p_CPUState", buf, sizeof buf), 0u);
        void* back = nullptr;
        std::string_view rest;
        ASSERT_EQ(DecodePointer(buf, &back, &rest), DecodeResult::Address) << buf;
        EXPECT_EQ(back, address) << buf;
        EXPECT_EQ(rest, "_p_CPUState");
    }
}

TEST(PointerCodec, DecodeCases) {
    // All-zero digits count as an Address, whose value is the null pointer; only the word NULL
    // gives the Null result.
    const std::string digits(kPointerDigits, '0');
    struct Case {
        std::string text;
        DecodeResult result;
        std::string rest;
    } cases[] = {
        {"NULL", DecodeResult::Null, ""},
        {"", DecodeResult::NoPrefix, ""},
        {"null", DecodeResult::NoPrefix, ""},
        {"x" + digits + "_p_CPUState", DecodeResult::NoPrefix, ""},
        {"_", DecodeResult::Short, ""},
        {"_" + digits.substr(1), DecodeResult::Short, ""},
        {"_" + digits, DecodeResult::Address, ""},
        {"_" + digits + "_p_CPUState extra", DecodeResult::Address, "_p_CPUState extra"},
        // Only the digits EncodePointer writes: lowercase hex.
        {"_" + std::string(kPointerDigits, 'z') + "_p_CPUState", DecodeResult::BadDigit, ""},
        {"_" + digits.substr(1) + "A_p_CPUState", DecodeResult::BadDigit, ""},
        {"_g" + digits.substr(1) + "_p_CPUState", DecodeResult::BadDigit, ""},
        {"_" + digits.substr(2) + "\xc3\xa9_p_CPUState", DecodeResult::BadDigit, ""},
        {"_" + digits.substr(1) + " ", DecodeResult::BadDigit, ""},
        {"_" + digits.substr(1) + std::string(1, '\0'), DecodeResult::BadDigit, ""},
    };
    for (const Case& c : cases) {
        // Start values no case would decode to, so a write to either output shows. Null leaves
        // both alone too, so a caller has to set its own pointer to null then.
        void* address = reinterpret_cast<void*>(1);
        std::string_view rest = "untouched";
        EXPECT_EQ(DecodePointer(c.text, &address, &rest), c.result) << c.text;
        if (c.result == DecodeResult::Address) {
            EXPECT_EQ(rest, c.rest) << c.text;
        } else {
            // Nothing is decoded from a text that is refused.
            EXPECT_EQ(address, reinterpret_cast<void*>(1)) << c.text;
            EXPECT_EQ(rest, "untouched") << c.text;
        }
    }
}

TEST(PointerCodec, RefusesTooSmallBuffer) {
    // The text needs 29 bytes with 8-byte pointers (1 + 16 + 11 and the terminator) and 21 with
    // 4-byte ones, so 8 is too few for both.
    char buf[8];
    EXPECT_EQ(EncodePointer(reinterpret_cast<void*>(1), "_p_CPUState", buf, sizeof buf), 0u);
}

TEST(TypeRegistry, RegistersOnceAndFrontInserts) {
    TypeRegistry registry;
    TypeDescriptor a{"_p_A", "A *", nullptr, {"_p_A"}};
    TypeDescriptor b{"_p_B", "B *", nullptr, {"_p_B"}};
    EXPECT_EQ(registry.RegisterType(&a), &a);
    EXPECT_EQ(registry.RegisterType(&b), &b);
    ASSERT_EQ(registry.Registered().size(), 2u);
    EXPECT_EQ(registry.Registered()[0], &b);

    // A second descriptor of the same name is not entered; its accepted names
    // go in front of the registered one's.
    TypeDescriptor a2{"_p_A", "A *", nullptr, {"_p_Alias"}};
    // The descriptor registered first is returned, so callers must go on with the result and not
    // with the one they passed.
    EXPECT_EQ(registry.RegisterType(&a2), &a);
    EXPECT_EQ(registry.Registered().size(), 2u);
    EXPECT_EQ(a.accepted, (std::vector<std::string>{"_p_Alias", "_p_A"}));
}

TEST(TypeRegistry, ShadowClassReachesDescriptorsOfAcceptedNames) {
    TypeRegistry registry;
    // Acceptance runs one way: a lists b's name, but b does not list a's. Setting a's class
    // therefore reaches b, while setting b's later leaves a as it was.
    TypeDescriptor a{"_p_A", "A *", nullptr, {"_p_A", "_p_B"}};
    TypeDescriptor b{"_p_B", "B *", nullptr, {"_p_B"}};
    registry.RegisterType(&a);
    registry.RegisterType(&b);
    int cls1 = 0, cls2 = 0;
    registry.SetShadowClass(&a, &cls1);
    EXPECT_EQ(a.shadowClass, &cls1);
    EXPECT_EQ(b.shadowClass, &cls1);
    registry.SetShadowClass(&b, &cls2);
    EXPECT_EQ(b.shadowClass, &cls2);
    EXPECT_EQ(a.shadowClass, &cls1);
}

TEST(TypeRegistry, CheckTypeIsExactAndMovesMatchToFront) {
    TypeDescriptor d{"_p_A", "A *", nullptr, {"_p_A", "_p_B", "_p_C"}};
    EXPECT_EQ(CheckType("_p_a", &d), nullptr);
    EXPECT_EQ(CheckType("_p_A ", &d), nullptr);
    const std::string* match = CheckType("_p_C", &d);
    ASSERT_NE(match, nullptr);
    EXPECT_EQ(*match, "_p_C");
    // The match is moved, not swapped: the others keep their order, where a swap would give C, B,
    // A.
    EXPECT_EQ(d.accepted, (std::vector<std::string>{"_p_C", "_p_A", "_p_B"}));
    ASSERT_NE(CheckType("_p_C", &d), nullptr);
    EXPECT_EQ(d.accepted.front(), "_p_C");
}

}  // namespace
}  // namespace hostcaps::binding
