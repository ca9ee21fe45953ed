/*
 * Checks the PerformanceSettings record and the free functions that work on it: defaults, label
 * tables, name copying, repair, hashing, snapshots and manual masks. The tests build records by
 * direct field writes, often with values the sanitiser would reject, then compare what comes back.
 * Hashing ties much of this together: a second, independently written hash fixes the byte order,
 * and later tests use hashPerformance as a cheap whole-record comparison. Snapshot numbers are
 * one-based with 0 meaning the live values, while slot indexes are zero-based, so snapshot 5
 * refers to slot 4 throughout.
 */
#include "settings/PerformanceSettings.h"

#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>

namespace zunor
{
namespace
{
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    constexpr float inf = std::numeric_limits<float>::infinity();

    // The strnlen bound lets this read a name that has no terminator, such as one filled
    // completely with one letter, without running off the array.
    std::string nameOf (const PerformanceName& name)
    {
        return std::string (name.data(), strnlen (name.data(), name.size()));
    }

    // The bytes after the terminator matter as much as the text, because the hash covers the full
    // array. Leftovers from a longer name would make two records that read the same hash
    // differently.
    bool allZeroFrom (const PerformanceName& name, size_t start)
    {
        for (auto i = start; i < name.size(); ++i)
            if (name[i] != 0)
                return false;

        return true;
    }

    // Reference FNV-1a over an explicit byte list, independent of SectionHash.
    struct ByteHash
    {
        // This is the standard 64-bit FNV offset basis. The unsigned multiply in byte() wraps
        // modulo 2^64, which the algorithm relies on.
        std::uint64_t state = 14695981039346656037ull;

        // The 1a variant XORs first and multiplies second; swapping them gives a different hash.
        // Masking here lets u32 pass shifted words without trimming them.
        void byte (unsigned b) { state = (state ^ (b & 0xffu)) * 1099511628211ull; }
        // Emits the low byte first whatever the host byte order, so 0x12 goes in as 12 00 00 00.
        void u32 (std::uint32_t v) { for (int i = 0; i < 4; ++i) byte (v >> (8 * i)); }
        // Hashes the bit pattern and not the numeric value, so 0.0f and -0.0f count as different
        // inputs.
        void f32 (float f) { std::uint32_t bits; std::memcpy (&bits, &f, 4); u32 (bits); }
        // Feeds the whole array, padding included. The cast stops bytes above 0x7F from being
        // sign-extended where char is signed.
        void name (const PerformanceName& n) { for (auto c : n) byte ((unsigned char) c); }
    };

    // The order of these calls is the contract: moving a field, or changing its width, changes the
    // result for records that use it. Bools take one byte, integers and floats four.
    std::uint64_t referenceHash (const PerformanceSettings& p)
    {
        ByteHash h;
        h.byte (p.enabled);
        for (auto m : p.macros) h.f32 (m);
        // The cast keeps the two's complement bits, so an unassigned -1 enters as four 0xFF bytes.
        for (auto g : p.membership) h.u32 ((std::uint32_t) g);
        h.u32 ((std::uint32_t) p.snapshot);
        for (auto& slots : p.routes)
            for (auto& r : slots)
            {
                h.byte (r.on);
                h.u32 ((std::uint32_t) r.layers);
                h.u32 ((std::uint32_t) r.group);
                h.u32 ((std::uint32_t) r.destination);
                h.f32 (r.low);
                h.f32 (r.high);
            }
        for (auto& g : p.groups)
        {
            h.f32 (g.gain);
            h.byte (g.mute);
            h.byte (g.solo);
            h.name (g.name);
        }
        for (auto& s : p.snapshots)
        {
            h.byte (s.on);
            h.name (s.name);
            for (auto m : s.macros) h.f32 (m);
            for (auto& g : s.groups)
            {
                h.f32 (g.gain);
                h.byte (g.mute);
                h.byte (g.solo);
            }
        }
        // Masks are left out altogether while they are all zero, so such a record hashes as if the
        // field did not exist. Once one is set, all eight are written, which makes the position of
        // the set mask count too.
        bool anyManual = false;
        for (auto m : p.manual) anyManual = anyManual || m != 0;
        if (anyManual)
            for (auto m : p.manual) h.u32 (m);
        h.u32 ((std::uint32_t) p.root);
        h.byte (p.bendOn);
        h.f32 (p.bendRange);
        h.u32 ((std::uint32_t) p.wheel);
        h.u32 ((std::uint32_t) p.pressure);
        h.u32 ((std::uint32_t) p.mode);
        return h.state;
    }

    // Takes a zero-based slot from 0 to 7 and does not check it. The record's own snapshot number
    // stays 0, so a test must set it to slot + 1 to make the stored values active. Group 0 is
    // muted so that tests can see the flag travel along with the gain.
    PerformanceSettings withStoredSlot (int slot, float macro0, float group0Gain)
    {
        PerformanceSettings p;
        p.snapshots[(size_t) slot].on = true;
        p.snapshots[(size_t) slot].macros[0] = macro0;
        p.snapshots[(size_t) slot].groups[0] = { group0Gain, true, false };
        copyPerformanceName (p.snapshots[(size_t) slot].name, "Stored");
        return p;
    }
} // namespace

TEST (PerformanceSettingsTest, DefaultsMatchTheRecordTable)
{
    const PerformanceSettings p;

    EXPECT_FALSE (p.enabled);
    EXPECT_EQ (p.snapshot, 0);
    EXPECT_EQ (p.root, 60);
    EXPECT_FALSE (p.bendOn);
    EXPECT_EQ (p.bendRange, 2.0f);
    EXPECT_EQ (p.wheel, -1);
    EXPECT_EQ (p.pressure, -1);
    EXPECT_EQ (p.mode, 0);

    // One loop serves manual, membership and snapshots because each has eight entries. Membership
    // starts at -1, meaning no group, since 0 is a valid group index.
    for (int i = 0; i < 8; ++i)
    {
        EXPECT_EQ (p.manual[(size_t) i], 0u);
        EXPECT_EQ (p.membership[(size_t) i], -1);
        EXPECT_FALSE (p.snapshots[(size_t) i].on);
        EXPECT_TRUE (allZeroFrom (p.snapshots[(size_t) i].name, 0));
    }

    for (auto m : p.macros)
        EXPECT_EQ (m, 0.0f);

    for (auto& slots : p.routes)
        for (auto& r : slots)
        {
            EXPECT_FALSE (r.on);
            EXPECT_EQ (r.layers, 0);
            EXPECT_EQ (r.group, -1);
            EXPECT_EQ (r.destination, 0);
            EXPECT_EQ (r.low, -12.0f);
            EXPECT_EQ (r.high, 0.0f);
        }

    const char* names[] = { "Body", "Detail", "Rhythm", "Air", "Sub" };

    for (size_t g = 0; g < 5; ++g)
    {
        EXPECT_EQ (nameOf (p.groups[g].name), names[g]);
        // Starts right after the visible text, so for "Body" it checks from byte 4 to the end of
        // the array.
        EXPECT_TRUE (allZeroFrom (p.groups[g].name, std::strlen (names[g])));
        EXPECT_EQ (p.groups[g].gain, 0.0f);
        EXPECT_FALSE (p.groups[g].mute);
        EXPECT_FALSE (p.groups[g].solo);
    }
}

TEST (PerformanceSettingsTest, DestinationTableAndLabels)
{
    struct Row { int kind; const char* label; float min, max, step; const char* unit; };
    // Kinds 0 to 17 are the valid destinations. The last three rows probe just below, just above
    // and far above that range, and all expect the same fallback: 0 to 1 in steps of 0.01 with
    // empty, non-null strings.
    const Row rows[] = {
        { 0, "Layer level", -60, 24, 0.1f, " dB" }, { 1, "Pitch", -24, 24, 0.1f, " st" },
        { 2, "Brightness", 0, 1, 0.01f, "" }, { 3, "Movement", 0, 1, 0.01f, "" },
        { 4, "Grain size", 10, 300, 1, " ms" }, { 5, "Density", 0, 1, 0.01f, "" },
        { 6, "Atmosphere", 0, 1, 0.01f, "" }, { 7, "Pan", -1, 1, 0.01f, "" },
        { 8, "Ember", 0, 1, 0.01f, "" }, { 9, "Distortion", 0, 1, 0.01f, "" },
        { 10, "Chorus", 0, 1, 0.01f, "" }, { 11, "Phaser", 0, 1, 0.01f, "" },
        { 12, "Delay", 0, 1, 0.01f, "" }, { 13, "Space send", 0, 1, 0.01f, "" },
        { 14, "Width", 0, 1, 0.01f, "" }, { 15, "Pulse depth", 0, 1, 0.01f, "" },
        { 16, "Reverb decay", 0.2f, 12, 0.1f, " s" }, { 17, "Master air shelf", -9, 9, 0.1f, " dB" },
        { -1, "", 0, 1, 0.01f, "" }, { 18, "", 0, 1, 0.01f, "" }, { 1000, "", 0, 1, 0.01f, "" },
    };

    for (auto& row : rows)
    {
        SCOPED_TRACE (row.kind);
        const auto range = macroDestinationRange (row.kind);
        EXPECT_EQ (range.minimum, row.min);
        EXPECT_EQ (range.maximum, row.max);
        EXPECT_EQ (range.step, row.step);
        EXPECT_STREQ (range.unit, row.unit);
        EXPECT_STREQ (macroDestinationLabel (row.kind), row.label);
    }

    EXPECT_STREQ (performanceMacroLabel (0), "Tension");
    EXPECT_STREQ (performanceMacroLabel (5), "Edge");
    // An invalid macro index yields a readable word, unlike an invalid destination kind, which
    // yields an empty label.
    EXPECT_STREQ (performanceMacroLabel (-1), "Unassigned");
    EXPECT_STREQ (defaultGroupName (2), "Rhythm");
}

TEST (PerformanceSettingsTest, NameRuleCutsOnCharacterBoundaries)
{
    PerformanceName name;
    // The filler makes the clearing visible: a copy that returned early on null would leave the x
    // bytes in place.
    name.fill ('x');

    copyPerformanceName (name, nullptr);
    EXPECT_TRUE (allZeroFrom (name, 0));

    name.fill ('x');
    copyPerformanceName (name, "");
    EXPECT_TRUE (allZeroFrom (name, 0));

    copyPerformanceName (name, "Lead");
    EXPECT_EQ (nameOf (name), "Lead");
    EXPECT_TRUE (allZeroFrom (name, 4));

    // 30 two-byte characters: 47 would split the 24th, so 46 bytes remain.
    std::string twoByte;
    for (int i = 0; i < 30; ++i)
        twoByte += "\xC3\xA9";

    copyPerformanceName (name, twoByte.c_str());
    EXPECT_EQ (nameOf (name), twoByte.substr (0, 46));
    EXPECT_TRUE (allZeroFrom (name, 46));

    // Exactly 47 ASCII bytes fit; 48 lose the last byte.
    const std::string ascii (48, 'a');
    // The temporary string from substr lives until the end of the full statement, so the pointer
    // stays valid for the copy.
    copyPerformanceName (name, ascii.substr (0, 47).c_str());
    EXPECT_EQ (nameOf (name).size(), 47u);
    copyPerformanceName (name, ascii.c_str());
    EXPECT_EQ (nameOf (name).size(), 47u);
    // The last byte is reserved for the terminator, which is why 48 characters lose one.
    EXPECT_EQ (name[47], 0);

    // A two-byte character that ends exactly at byte 47 is kept whole.
    const auto fits = std::string (45, 'a') + "\xC3\xA9" + "b";
    copyPerformanceName (name, fits.c_str());
    EXPECT_EQ (nameOf (name), fits.substr (0, 47));

    // A four-byte character straddling the cut is dropped entirely.
    const auto emoji = std::string (45, 'a') + "\xF0\x9F\x8E\xB5";
    // 45 + 4 is 49 bytes, so a plain cut at 47 would keep two bytes of the character and leave
    // invalid UTF-8. The copy backs up to 45.
    copyPerformanceName (name, emoji.c_str());
    EXPECT_EQ (nameOf (name), std::string (45, 'a'));
}

TEST (PerformanceSettingsTest, SanitiserRepairsEveryField)
{
    PerformanceSettings p;
    // Mixes finite values outside 0 to 1 with non-finite ones, which follow a different rule: 2.0
    // is clamped to 1, but +inf becomes 0 and not the upper limit.
    p.macros = { nan, -0.5f, 2.0f, inf, 0.25f, -inf };
    // Only the low 18 bits survive, one for each destination kind 0 to 17. Bit 18 of 0x40001 is
    // therefore dropped and 1 remains.
    p.manual[0] = 0xFFFFFFFFu;
    p.manual[7] = 0x40001u;
    p.snapshot = 9;
    // Values below -1 collapse to -1 and values above 4 to 4, so -7 becomes unassigned while 5 and
    // 100 both land in the last group.
    p.membership = { -7, 5, 2, -1, 4, 0, 100, 3 };
    p.groups[1].gain = nan;
    p.groups[2].gain = 30.0f;
    p.groups[3].gain = -100.0f;
    // An emptied group name gets its default back, here "Rhythm" for index 2. Snapshot 0 is
    // emptied in the same way below and has to stay empty.
    p.groups[2].name.fill (0);
    // Leaves no terminator anywhere in the array. The sanitiser has to cut it to 47 characters and
    // restore the final zero.
    p.groups[4].name.fill ('z');
    p.groups[0].mute = true;
    p.groups[0].solo = true;
    p.enabled = true;
    p.root = 200;
    p.bendRange = inf;
    p.wheel = 6;
    p.pressure = -2;
    // Mode is not clamped like its neighbours: 3 falls back to 0, not to the highest valid mode,
    // 2.
    p.mode = 3;
    p.snapshots[0].name.fill (0);
    p.snapshots[1].name.fill ('q');
    p.snapshots[1].macros = { nan, 3.0f, -1.0f, 0.5f, 0, 0 };
    p.snapshots[1].groups[0] = { nan, true, true };
    p.snapshots[1].groups[1] = { 99.0f, false, false };

    // The comparison goes through the hash because the record holds NaN, which never equals itself
    // under ==, whereas its bits do match.
    const auto before = p;
    const auto s = sanitisePerformanceSettings (p);

    EXPECT_EQ (hashPerformance (p), hashPerformance (before)) << "input must stay unchanged";

    const std::array<float, 6> macros { 0, 0, 1, 0, 0.25f, 0 };
    EXPECT_EQ (s.macros, macros);
    EXPECT_EQ (s.manual[0], 0x3FFFFu);
    EXPECT_EQ (s.manual[7], 0x1u);
    EXPECT_EQ (s.snapshot, 8);

    const std::array<std::int32_t, 8> members { -1, 4, 2, -1, 4, 0, 4, 3 };
    EXPECT_EQ (s.membership, members);

    EXPECT_EQ (s.groups[1].gain, 0.0f);
    EXPECT_EQ (s.groups[2].gain, 24.0f);
    EXPECT_EQ (s.groups[3].gain, -60.0f);
    EXPECT_EQ (nameOf (s.groups[2].name), "Rhythm");
    EXPECT_EQ (nameOf (s.groups[4].name), std::string (47, 'z'));
    EXPECT_TRUE (s.groups[0].mute && s.groups[0].solo && s.enabled);

    EXPECT_TRUE (allZeroFrom (s.snapshots[0].name, 0)) << "snapshot names have no default";
    EXPECT_EQ (s.snapshots[1].name[47], 0);
    const std::array<float, 6> snapMacros { 0, 1, 0, 0.5f, 0, 0 };
    EXPECT_EQ (s.snapshots[1].macros, snapMacros);
    EXPECT_EQ (s.snapshots[1].groups[0].gain, 0.0f);
    EXPECT_TRUE (s.snapshots[1].groups[0].mute && s.snapshots[1].groups[0].solo);
    EXPECT_EQ (s.snapshots[1].groups[1].gain, 24.0f);

    EXPECT_EQ (s.root, 127);
    EXPECT_EQ (s.bendRange, 2.0f);
    EXPECT_EQ (s.wheel, 5);
    EXPECT_EQ (s.pressure, -1);
    EXPECT_EQ (s.mode, 0);
}

TEST (PerformanceSettingsTest, SanitiserMiscellaneousLimits)
{
    // Bend range is clamped to 0 to 24 when finite, but NaN and infinities return to the default
    // of 2. So -1 gives 0 while -inf gives 2.
    struct Case { float bendIn, bendOut; std::int32_t modeIn, modeOut, rootIn, rootOut; };
    const Case cases[] = {
        { 30.0f, 24.0f, 2, 2, -5, 0 },
        { -1.0f, 0.0f, -1, 0, 127, 127 },
        { nan, 2.0f, 1, 1, 0, 0 },
        { -inf, 2.0f, 1000, 0, 60, 60 },
    };

    for (auto& c : cases)
    {
        PerformanceSettings p;
        p.bendRange = c.bendIn;
        p.mode = c.modeIn;
        p.root = c.rootIn;
        const auto s = sanitisePerformanceSettings (p);
        EXPECT_EQ (s.bendRange, c.bendOut);
        EXPECT_EQ (s.mode, c.modeOut);
        EXPECT_EQ (s.root, c.rootOut);
    }

    PerformanceSettings p;
    p.snapshot = -3;
    EXPECT_EQ (sanitisePerformanceSettings (p).snapshot, 0);
}

TEST (PerformanceSettingsTest, SanitiserBringsRoutesIntoTheirDestinationRange)
{
    struct Case { bool on; std::int32_t destination; float low, high; bool onOut; std::int32_t destOut; float lowOut, highOut; };
    // An unknown destination switches the route off and resets it to kind 0, whose range then
    // limits the ends: -100 and 50 become -60 and 24. A non-finite low becomes the range minimum
    // and a non-finite high the maximum, whatever their sign. Low above high is kept, as in the 1
    // to 0 row, so an inverted route survives. Routes that are off are clamped as well.
    const Case cases[] = {
        { true, 18, -100.0f, 50.0f, false, 0, -60.0f, 24.0f },
        { true, -3, 5.0f, -3.0f, false, 0, 5.0f, -3.0f },
        { true, 4, 5.0f, nan, true, 4, 10.0f, 300.0f },
        { true, 4, inf, -inf, true, 4, 10.0f, 300.0f },
        { true, 2, 1.0f, 0.0f, true, 2, 1.0f, 0.0f },
        { true, 16, 0.0f, 20.0f, true, 16, 0.2f, 12.0f },
        { false, 17, -12.0f, 0.0f, false, 17, -9.0f, 0.0f },
    };

    PerformanceSettings p;
    for (size_t i = 0; i < std::size (cases); ++i)
    {
        // Spreads the cases over the six macros while giving each its own slot, so case 6 sits at
        // routes[0][6]. The edits to slots 12 to 15 of macro 5 cannot collide with them.
        auto& r = p.routes[i % 6][i];
        r = { cases[i].on, 0, -1, cases[i].destination, cases[i].low, cases[i].high };
    }

    // Layers is a bit mask and is cut to its low eight bits rather than clamped. That is why -1,
    // with all bits set, turns into 0xFF and not 0.
    p.routes[5][15].layers = 0x1FF;
    p.routes[5][14].layers = -1;
    p.routes[5][13].group = 5;
    p.routes[5][12].group = -9;

    const auto s = sanitisePerformanceSettings (p);

    for (size_t i = 0; i < std::size (cases); ++i)
    {
        SCOPED_TRACE (i);
        auto& r = s.routes[i % 6][i];
        EXPECT_EQ (r.on, cases[i].onOut);
        EXPECT_EQ (r.destination, cases[i].destOut);
        EXPECT_EQ (r.low, cases[i].lowOut);
        EXPECT_EQ (r.high, cases[i].highOut);
    }

    EXPECT_EQ (s.routes[5][15].layers, 0xFF);
    EXPECT_EQ (s.routes[5][14].layers, 0xFF);
    EXPECT_EQ (s.routes[5][13].group, 4);
    EXPECT_EQ (s.routes[5][12].group, -1);
}

TEST (PerformanceSettingsTest, HashFollowsTheListedByteSequence)
{
    PerformanceSettings p;
    // The default record has no manual masks, so this covers the hash path that skips them. The
    // edited record below sets one and covers the other path.
    EXPECT_EQ (hashPerformance (p), referenceHash (p));

    p.enabled = true;
    p.macros[3] = 0.4f;
    p.membership[2] = 1;
    // Layers, group and destination get different values, so hashing them in the wrong order would
    // show up as a mismatch.
    p.routes[2][7] = { true, 5, 3, 9, 0.1f, 0.9f };
    p.snapshots[6].on = true;
    copyPerformanceName (p.snapshots[6].name, "Drop");
    p.snapshots[6].groups[4] = { -3.0f, true, false };
    p.manual[5] = 0x12u;
    p.mode = 2;
    EXPECT_EQ (hashPerformance (p), referenceHash (p));
}

TEST (PerformanceSettingsTest, AnyHashedFieldMakesTheRecordCustom)
{
    // Each edit changes one thing from the defaults, so a field left out of the hash fails under
    // its own name. Two entries go beyond ordinary values: a byte at index 40, far past the end of
    // "Body", and a negative zero that compares equal to the default but has different bits. A new
    // hashed field needs an entry here.
    const std::pair<const char*, std::function<void (PerformanceSettings&)>> edits[] = {
        { "enabled", [] (auto& p) { p.enabled = true; } },
        { "macro", [] (auto& p) { p.macros[5] = 0.01f; } },
        { "membership", [] (auto& p) { p.membership[7] = 0; } },
        { "snapshot", [] (auto& p) { p.snapshot = 1; } },
        { "route on", [] (auto& p) { p.routes[5][15].on = true; } },
        { "route layers", [] (auto& p) { p.routes[0][0].layers = 1; } },
        { "route group", [] (auto& p) { p.routes[3][4].group = 0; } },
        { "route destination", [] (auto& p) { p.routes[1][2].destination = 3; } },
        { "route low", [] (auto& p) { p.routes[4][9].low = -11.0f; } },
        { "route high", [] (auto& p) { p.routes[4][9].high = 0.5f; } },
        { "group gain", [] (auto& p) { p.groups[4].gain = 1.0f; } },
        { "group mute", [] (auto& p) { p.groups[0].mute = true; } },
        { "group solo", [] (auto& p) { p.groups[3].solo = true; } },
        { "group name", [] (auto& p) { copyPerformanceName (p.groups[1].name, "Details"); } },
        { "group name padding", [] (auto& p) { p.groups[0].name[40] = 'x'; } },
        { "snapshot on", [] (auto& p) { p.snapshots[7].on = true; } },
        { "snapshot name", [] (auto& p) { copyPerformanceName (p.snapshots[2].name, "A"); } },
        { "snapshot macro", [] (auto& p) { p.snapshots[0].macros[2] = 0.5f; } },
        { "snapshot gain", [] (auto& p) { p.snapshots[4].groups[1].gain = -1.0f; } },
        { "snapshot solo", [] (auto& p) { p.snapshots[4].groups[4].solo = true; } },
        { "manual", [] (auto& p) { p.manual[6] = 1u << 17; } },
        { "root", [] (auto& p) { p.root = 61; } },
        { "bendOn", [] (auto& p) { p.bendOn = true; } },
        { "bendRange", [] (auto& p) { p.bendRange = 12.0f; } },
        { "wheel", [] (auto& p) { p.wheel = 0; } },
        { "pressure", [] (auto& p) { p.pressure = 3; } },
        { "mode", [] (auto& p) { p.mode = 1; } },
        { "negative zero", [] (auto& p) { p.macros[0] = -0.0f; } },
    };

    const PerformanceSettings defaults;
    const auto defaultHash = hashPerformance (defaults);
    EXPECT_FALSE (isCustomPerformance (defaults));

    for (auto& [name, edit] : edits)
    {
        SCOPED_TRACE (name);
        auto p = defaults;
        edit (p);
        EXPECT_TRUE (isCustomPerformance (p));
        EXPECT_NE (hashPerformance (p), defaultHash);

        // Assigning the defaults back must clear the custom state, so the answer has to depend on
        // current values and not on a record of past edits.
        p = defaults;
        EXPECT_FALSE (isCustomPerformance (p));
    }
}

TEST (PerformanceSettingsTest, ManualMasksHashOnlyWhenSet)
{
    PerformanceSettings p;
    p.manual[3] = 1u << 4;
    EXPECT_TRUE (isCustomPerformance (p));

    // Passing -1 clears all masks. With none left, the hash skips them and the record counts as
    // default again.
    refreshMacroDestinationMasks (p, -1);
    EXPECT_FALSE (isCustomPerformance (p));
    EXPECT_EQ (hashPerformance (p), hashPerformance (PerformanceSettings {}));

    // Masks on different layers are told apart.
    PerformanceSettings a, b;
    a.manual[0] = 1;
    b.manual[1] = 1;
    EXPECT_NE (hashPerformance (a), hashPerformance (b));
}

TEST (PerformanceSettingsTest, StoreSnapshotTakesTheEffectiveValues)
{
    PerformanceSettings p;
    p.macros = { 0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f };
    // Brace assignment replaces the whole group, so the name is passed back in to keep it.
    p.groups[2] = { -6.0f, true, false, p.groups[2].name };
    p.groups[4].solo = true;

    p.storeSnapshot (0, "Live");
    const auto& live = p.snapshots[0];
    EXPECT_TRUE (live.on);
    EXPECT_EQ (nameOf (live.name), "Live");
    EXPECT_EQ (live.macros, p.macros);
    EXPECT_EQ (live.groups[2].gain, -6.0f);
    EXPECT_TRUE (live.groups[2].mute);
    EXPECT_TRUE (live.groups[4].solo);
    EXPECT_EQ (p.snapshot, 0);

    // With snapshot 2 (slot 1) active and stored, its values go into slot 3.
    auto q = withStoredSlot (1, 0.75f, -12.0f);
    q.snapshot = 2;
    // The live value differs from the stored 0.75, so the check on slot 3 shows which source was
    // read.
    q.macros[0] = 0.2f;
    q.storeSnapshot (3, "Copy");
    EXPECT_TRUE (q.snapshots[3].on);
    EXPECT_EQ (nameOf (q.snapshots[3].name), "Copy");
    EXPECT_EQ (q.snapshots[3].macros[0], 0.75f);
    EXPECT_EQ (q.snapshots[3].groups[0].gain, -12.0f);
    EXPECT_TRUE (q.snapshots[3].groups[0].mute);
    // Storing never selects the new slot; snapshot 2 stays active.
    EXPECT_EQ (q.snapshot, 2);

    // An active but empty slot falls back to the live values; null names are empty.
    auto r = withStoredSlot (1, 0.75f, -12.0f);
    r.snapshot = 3;
    r.macros[0] = 0.2f;
    r.storeSnapshot (7, nullptr);
    EXPECT_TRUE (r.snapshots[7].on);
    EXPECT_TRUE (allZeroFrom (r.snapshots[7].name, 0));
    EXPECT_EQ (r.snapshots[7].macros[0], 0.2f);

    // Overwriting a slot replaces its name rather than merging.
    r.storeSnapshot (1, "B");
    EXPECT_EQ (nameOf (r.snapshots[1].name), "B");
    EXPECT_TRUE (allZeroFrom (r.snapshots[1].name, 1));
}

TEST (PerformanceSettingsTest, StoreSnapshotIgnoresSlotsOutsideTheRange)
{
    // -1 and 8 are the nearest invalid neighbours of slots 0 to 7. Comparing hashes shows that a
    // rejected call leaves the hashed fields alone, not just the slots.
    for (int slot : { -1, 8, 100, std::numeric_limits<int>::min() })
    {
        PerformanceSettings p;
        p.macros[0] = 0.5f;
        const auto hash = hashPerformance (p);
        p.storeSnapshot (slot, "X");
        EXPECT_EQ (hashPerformance (p), hash) << slot;
    }
}

TEST (PerformanceSettingsTest, AdoptActiveSnapshot)
{
    auto p = withStoredSlot (4, 0.9f, 3.0f);
    // Snapshot groups carry gain, mute and solo but no name, so adopting one must leave the live
    // group name untouched.
    copyPerformanceName (p.groups[0].name, "Mine");
    p.snapshot = 5;
    p.adoptActiveSnapshot();
    EXPECT_EQ (p.snapshot, 0);
    EXPECT_EQ (p.macros[0], 0.9f);
    EXPECT_EQ (p.groups[0].gain, 3.0f);
    EXPECT_TRUE (p.groups[0].mute);
    EXPECT_EQ (nameOf (p.groups[0].name), "Mine");

    // snapshot 5 with slot 4 not stored: live values stay.
    auto q = withStoredSlot (3, 0.9f, 3.0f);
    q.macros[0] = 0.1f;
    q.snapshot = 5;
    q.adoptActiveSnapshot();
    // The number goes back to 0 even though there was nothing to adopt.
    EXPECT_EQ (q.snapshot, 0);
    EXPECT_EQ (q.macros[0], 0.1f);
    EXPECT_EQ (q.groups[0].gain, 0.0f);

    // Out-of-range snapshot numbers in an unsanitised record are treated as Manual.
    auto r = withStoredSlot (0, 0.9f, 3.0f);
    // Number 9 would map to slot 8, one past the last of the eight, so it must be caught before
    // indexing. Slot 0 is filled to show that its 0.9 is not picked up instead.
    r.snapshot = 9;
    r.adoptActiveSnapshot();
    EXPECT_EQ (r.snapshot, 0);
    EXPECT_EQ (r.macros[0], 0.0f);
}

TEST (PerformanceSettingsTest, RefreshMasksReleasesWhatTheMacroReaches)
{
    PerformanceSettings p;
    // Starts with all 18 destination bits set on every layer, so each released bit shows up as a
    // missing one.
    p.manual.fill (0x3FFFFu);
    p.membership[6] = 2;
    p.routes[1][0] = { true, 0b101, -1, 1, 0, 1 };  // layers 0 and 2, pitch
    // With a group set, membership decides the reach and the layers mask is ignored. Despite 0xFF,
    // only layer 6 is affected, as it is the only member of group 2.
    p.routes[1][1] = { true, 0xFF, 2, 5, 0, 1 };    // group 2 = layer 6, density
    p.routes[1][2] = { false, 0xFF, -1, 3, 0, 1 };  // off: releases nothing
    // Kind 17 acts on the master and not on single layers, so its bit is cleared on all eight
    // entries even though layers is 0.
    p.routes[1][3] = { true, 0, -1, 17, 0, 1 };     // master air, all entries
    // Shifting a 32-bit mask by 40 would be undefined behaviour, so the kind must be checked
    // before the shift.
    p.routes[1][4] = { true, 0xFF, -1, 40, 0, 1 };  // unsanitised kind: ignored
    p.routes[2][0] = { true, 0xFF, -1, 0, 0, 1 };   // another macro

    auto none = p;
    // Macros run from 0 to 5, so 6 is the first index past the end and must change nothing.
    refreshMacroDestinationMasks (none, 6);
    EXPECT_EQ (none.manual, p.manual);

    refreshMacroDestinationMasks (p, 1);

    for (size_t layer = 0; layer < 8; ++layer)
    {
        SCOPED_TRACE (layer);
        // Bit 17 goes on every layer through the master route, leaving 0x1FFFF. Layers 0 and 2
        // also lose bit 1 and end at 0x1FFFD; layer 6 loses bit 5 and ends at 0x1FFDF.
        auto expected = 0x3FFFFu & ~(1u << 17);

        if (layer == 0 || layer == 2)
            expected &= ~(1u << 1);

        if (layer == 6)
            expected &= ~(1u << 5);

        EXPECT_EQ (p.manual[layer], expected);
    }

    // Unlike a single macro index, -1 also clears bits that no route reaches.
    refreshMacroDestinationMasks (p, -1);
    for (auto mask : p.manual)
        EXPECT_EQ (mask, 0u);
}

TEST (PerformanceSettingsTest, OperationsDoNotAllocate)
{
    PerformanceSettings p;
    p.enabled = true;
    p.routes[0][0] = { true, 3, -1, 2, 0, 1 };
    p.manual.fill (0xFFu);
    isCustomPerformance (p); // builds the once-only default hash outside the counter

    // Counting starts here, so setup and the first isCustomPerformance call must stay above this
    // line.
    test::AllocationCounter counter;
    auto s = sanitisePerformanceSettings (p);
    const auto custom = isCustomPerformance (s);
    const auto hash = hashPerformance (s);
    s.storeSnapshot (2, "Name");
    // Snapshot 3 is the slot 2 just stored, so the adopt call takes the path that copies values.
    s.snapshot = 3;
    s.adoptActiveSnapshot();
    refreshMacroDestinationMasks (s, 0);
    refreshMacroDestinationMasks (s, -1);
    const auto range = macroDestinationRange (4);
    // Results are kept in locals and checked only after the count has been read, so that the
    // assertions on them cannot add to it.
    EXPECT_EQ (counter.allocations(), 0u);

    EXPECT_TRUE (custom);
    EXPECT_NE (hash, 0u);
    EXPECT_EQ (range.maximum, 300.0f);
}
} // namespace zunor
