// Kit files: what a kit says each slot is to hold, and every way a kit is refused, with
// the line and column the musician has to look at.
#include "kit/kit.h"

#include "temp_dir.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Each test writes its kit as kit.toml in its own temporary directory; write replaces the file on
// every call and returns its path, which is also the prefix of every error message.
class KitTest : public testing::Test
{
protected:
    std::string write(const std::string &text)
    {
        const std::string path = dir.file("kit.toml");
        writeBytes(path, std::vector<uint8_t>(text.begin(), text.end()));
        return path;
    }

    TempDir dir;
};

// One kit gives a slot in each way: a bare string, an empty string, an inline table and a
// [slots.N] table. Items come back in slot order (9 to 12) though slot 12 is written first.
// Relative names are joined to the kit's folder and an absolute one stays as is. Whatever a slot
// leaves out comes from [fit].
TEST_F(KitTest, SlotsTakeTheirFileAndFittingOverTheDefaults)
{
    const std::string path = write("# a kit\n"
                                   "[fit]\n"
                                   "mode = \"x2\"\n"
                                   "channel = \"mix\"\n"
                                   "trim = -60\n"
                                   "rate = 22050\n"
                                   "bits = 12\n"
                                   "within = \"5:07\"\n"
                                   "\n"
                                   "[slots]\n"
                                   "12 = \"\"\n"
                                   "9 = \"drums/kick 01.wav\"\n"
                                   "10 = { file = \"/abs/snare.flac\", normalize = -3.5, mode = \"default\", bits = 16 }\n"
                                   "[slots.11]\n"
                                   "file = \"../hat.wav\"\n"
                                   "channel = \"second\"\n"
                                   "trim = -40.5\n"
                                   "rate = 16000\n"
                                   "bits = 8\n");
    std::vector<KitSlot> items;
    std::string error;
    // within starts at 0 here; the next test starts it at 99 to show kit_read writes 0 when the
    // kit has no budget.
    uint32_t within = 0;
    ASSERT_EQ(kit_read(path, &items, &error, &within), KIT_OK) << error;
    ASSERT_EQ(items.size(), 4u);
    // "5:07" is 5 minutes and 7 seconds, 307 seconds.
    EXPECT_EQ(within, 5u * 60 + 7);
    // What [fit] gives a slot that sets nothing: mixed channels, trim on at -60 dBFS, no
    // normalize, 22050 Hz; mode x2 and 12 bits are checked on their own fields.
    const ImporterFit defaults = {IMPORTER_CHANNEL_MIX, 1, -60, 0, 0, 22050};
    struct Expected {
        int slot;
        std::string file;
        int mode;
        ImporterFit fit;
        int bits;
    };
    // Slot 10 overrides normalize, mode and bits, keeping [fit]'s channel, trim and rate; slot 11
    // overrides channel, trim, rate and bits but keeps mode x2; the empty slot 12 takes every
    // default.
    const Expected expected[] = {
        {9, dir.file("drums/kick 01.wav"), IMPORTER_MODE_X2, defaults, 12},
        {10, "/abs/snare.flac", IMPORTER_MODE_DEFAULT, {IMPORTER_CHANNEL_MIX, 1, -60, 1, -3.5, 22050}, 16},
        {11, dir.file("../hat.wav"), IMPORTER_MODE_X2, {IMPORTER_CHANNEL_SECOND, 1, -40.5, 0, 0, 16000}, 8},
        {12, "", IMPORTER_MODE_X2, defaults, 12},
    };
    // The loop bound is items.size(), already asserted to be 4, so expected[i] never runs past its
    // end.
    for (size_t i = 0; i < items.size(); ++i) {
        SCOPED_TRACE(expected[i].slot);
        EXPECT_EQ(items[i].slot, expected[i].slot);
        EXPECT_EQ(items[i].file, expected[i].file);
        EXPECT_EQ(items[i].mode, expected[i].mode);
        EXPECT_EQ(items[i].fit.channel, expected[i].fit.channel);
        EXPECT_EQ(items[i].fit.trim, expected[i].fit.trim);
        EXPECT_EQ(items[i].fit.trim_dbfs, expected[i].fit.trim_dbfs);
        EXPECT_EQ(items[i].fit.normalize, expected[i].fit.normalize);
        EXPECT_EQ(items[i].fit.normalize_dbfs, expected[i].fit.normalize_dbfs);
        EXPECT_EQ(items[i].fit.rate, expected[i].fit.rate);
        EXPECT_EQ(items[i].bits, expected[i].bits);
    }
}

// A kit that sets no depth and no budget: 16 bits, and none.
TEST_F(KitTest, TheDepthIsSixteenAndThereIsNoBudgetUnlessTheKitSaysSo)
{
    const std::string path = write("[slots]\n1 = \"a.wav\"\n");
    std::vector<KitSlot> items;
    std::string error;
    uint32_t within = 99;
    ASSERT_EQ(kit_read(path, &items, &error, &within), KIT_OK) << error;
    ASSERT_EQ(items.size(), 1u);
    // 16 bits is the depth when neither [fit] nor the slot gives one.
    EXPECT_EQ(items[0].bits, 16);
    EXPECT_EQ(within, 0u);
}

// Accepted: minutes up to 999 (a leading zero allowed), a colon, then exactly two digits of
// seconds from 00 to 59, with a total above zero. 12:05 is 12 × 60 + 5 = 725 and 999:59 is 59999.
// 0:00, a missing or third part, a space, a sign or a letter is refused.
TEST(KitWithin, ReadsMinutesAndSecondsOnly)
{
    const struct {
        const char *text;
        uint32_t seconds; // 0: refused
    } rows[] = {{"5:00", 300}, {"0:30", 30}, {"12:05", 725}, {"999:59", 59999}, {"05:00", 300},
                {"0:00", 0},   {"5", 0},     {"5:0", 0},      {"5:60", 0},       {"1000:00", 0},
                {":30", 0},    {"-1:00", 0}, {"5:00:00", 0},  {" 5:00", 0},      {"5:0a", 0}, {"", 0}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.text);
        uint32_t seconds = 0;
        // The return value says whether the text was taken; seconds must be 0 after every refusal,
        // whether kit_parse_within cleared it or left the initial 0.
        EXPECT_EQ(kit_parse_within(row.text, &seconds), row.seconds != 0);
        EXPECT_EQ(seconds, row.seconds);
    }
}

// "a.a.a...", `parts` parts.
std::string dotted(size_t parts)
{
    // dotted(3) is "a.a.a": a key of that many parts, each one a level of nesting.
    std::string key = "a";
    for (size_t i = 1; i < parts; ++i)
        key += ".a";
    return key;
}

// "{ a = { a = ... } }", `depth` tables deep.
std::string nestedTables(size_t depth)
{
    // nestedTables(2) is "{ a = { a = 1 } }": depth inline tables around the value 1.
    std::string text;
    for (size_t i = 0; i < depth; ++i)
        text += "{ a = ";
    text += "1";
    for (size_t i = 0; i < depth; ++i)
        text += " }";
    return text;
}

// Dots and brackets in strings and comments nest nothing: such a kit is read.
TEST_F(KitTest, WhatOnlyLooksDeepIsRead)
{
    // Forty brackets, a 40-part dotted key and forty more brackets: far past the 16-level limit if
    // read as structure, so the kit is read only when comments and strings are taken as plain
    // text.
    const std::string many = std::string(40, '[') + dotted(40) + std::string(40, ']');
    // The text appears in several places: a comment, a comment after a header, a basic string and
    // a literal string. It is also in a multi-line literal, a multi-line basic string with escaped
    // quotes and a line-ending backslash, and an escaped quote inside an inline table.
    const std::string path = write("# " + many + "\n"
                                   "[slots]  # " + many + "\n"
                                   "1 = \"" + many + ".wav\"\n"
                                   "2 = '" + many + ".wav'\n"
                                   "3 = { file = '''\n" + many + "\n" + many + ".wav''' }\n"
                                   "4 = \"\"\"\\\n  " + many + "\\\"\\\"\\\"" + many + ".wav\"\"\"\n"
                                   "5 = { file = \"a\\\"" + many + "\", normalize = -1.5 }\n");
    std::vector<KitSlot> items;
    std::string error;
    ASSERT_EQ(kit_read(path, &items, &error), KIT_OK) << error;
    ASSERT_EQ(items.size(), 5u);
    EXPECT_EQ(items[0].file, dir.file(many + ".wav"));
    // The newline right after the opening ''' is dropped; the one between the two copies is kept.
    EXPECT_EQ(items[2].file, dir.file(many + "\n" + many + ".wav"));
    // The line-ending backslash removes the newline and the indent after it, and each escaped
    // quote becomes a quote, leaving three quotes between the copies.
    EXPECT_EQ(items[3].file, dir.file(many + "\"\"\"" + many + ".wav"));
    EXPECT_EQ(items[4].fit.normalize_dbfs, -1.5);
}

// Each case expects a result code and the exact message after the path: ":line:column: text", or
// ": text" when there is no place to point at.
TEST_F(KitTest, AKitThatCannotBeUsedIsRefusedWithItsPlace)
{
    struct Case {
        const char *what;
        std::string text;
        int result;
        std::string error; // after "<path>"
    };
    // KIT_ERROR_SYNTAX is text that is not valid TOML, KIT_ERROR_CONTENT valid TOML that is no
    // kit, and KIT_ERROR_BOUNDS a file past a depth or size limit. 7 and 007 are different TOML
    // keys but one slot number, so only the kit's check catches them. The deep cases report
    // columns near the start of their lines, so reading stops at the limit rather than at the end.
    // The last file is KitMaxBytes of '#' plus the 8-byte header line.
    const Case cases[] = {
        {"a syntax error", "[slots]\n10 = \"kick.wav\n", KIT_ERROR_SYNTAX, ":2:15: Error while parsing string: unescaped control characters other than TAB (U+0009) are explicitly prohibited"},
        {"a key twice", "[slots]\n10 = \"a.wav\"\n10 = \"b.wav\"\n", KIT_ERROR_SYNTAX, ":3:6: Error while parsing key-value pair: cannot redefine existing string '10'"},
        {"no slots", "[fit]\nrate = 22050\n", KIT_ERROR_CONTENT, ": no [slots] table"},
        {"an unknown table", "[slot]\n1 = \"a.wav\"\n", KIT_ERROR_CONTENT,
         ":1:2: unknown key \"slot\" (a kit has [fit] and [slots])"},
        {"an unknown key in [fit]", "[fit]\nspeed = 2\n[slots]\n", KIT_ERROR_CONTENT,
         ":2:1: unknown key \"speed\" in [fit] (mode, channel, trim, normalize, rate, bits, within)"},
        {"an unknown key in a slot", "[slots]\n3 = { file = \"a.wav\", gain = 2 }\n", KIT_ERROR_CONTENT,
         ":2:23: unknown key \"gain\" in slot 3 (file, mode, channel, trim, normalize, rate, bits)"},
        {"a budget for one slot", "[slots]\n3 = { file = \"a.wav\", within = \"1:00\" }\n", KIT_ERROR_CONTENT,
         ":2:23: unknown key \"within\" in slot 3 (file, mode, channel, trim, normalize, rate, bits)"},
        {"a depth below 8", "[fit]\nbits = 7\n[slots]\n", KIT_ERROR_CONTENT,
         ":2:8: bits must be a depth in bits from 8 to 16, got 7"},
        {"a depth above 16", "[slots]\n1 = { file = \"a.wav\", bits = 24 }\n", KIT_ERROR_CONTENT,
         ":2:30: bits must be a depth in bits from 8 to 16, got 24"},
        {"a depth with a fraction", "[fit]\nbits = 12.5\n[slots]\n", KIT_ERROR_CONTENT,
         ":2:8: bits must be a depth in bits from 8 to 16, got 12.5"},
        {"a budget of minutes alone", "[fit]\nwithin = 5\n[slots]\n", KIT_ERROR_CONTENT,
         ":2:10: within must be a time budget as \"M:SS\" (e.g. \"5:00\"), got 5"},
        {"a budget of 60 seconds a minute", "[fit]\nwithin = \"4:60\"\n[slots]\n", KIT_ERROR_CONTENT,
         ":2:10: within must be a time budget as \"M:SS\" (e.g. \"5:00\"), got \"4:60\""},
        {"slot 100", "[slots]\n100 = \"a.wav\"\n", KIT_ERROR_CONTENT, ":2:1: slot 100 is outside 0..99"},
        {"a slot that is no number", "[slots]\nkick = \"a.wav\"\n", KIT_ERROR_CONTENT,
         ":2:1: slot \"kick\" must be a number from 0 to 99"},
        {"a negative slot", "[slots]\n-1 = \"a.wav\"\n", KIT_ERROR_CONTENT,
         ":2:1: slot \"-1\" must be a number from 0 to 99"},
        {"a slot twice", "[slots]\n7 = \"a.wav\"\n007 = \"b.wav\"\n", KIT_ERROR_CONTENT, ":3:1: slot 7 is given twice"},
        {"a slot without a file", "[slots]\n7 = { rate = 22050 }\n", KIT_ERROR_CONTENT, ":2:5: slot 7 needs a file"},
        {"a slot that is a number", "[slots]\n7 = 5\n", KIT_ERROR_CONTENT,
         ":2:5: slot 7 must be a file name (\"\" for an empty slot) or a table with one, got 5"},
        {"a rate that is a word", "[fit]\nrate = \"fast\"\n[slots]\n", KIT_ERROR_CONTENT,
         ":2:8: rate must be a number of Hz from 1000 to 96000, got \"fast\""},
        {"a rate out of range", "[slots]\n1 = { file = \"a.wav\", rate = 500 }\n", KIT_ERROR_CONTENT,
         ":2:30: rate must be a number of Hz from 1000 to 96000, got 500"},
        {"a rate with a fraction", "[fit]\nrate = 22050.5\n[slots]\n", KIT_ERROR_CONTENT,
         ":2:8: rate must be a number of Hz from 1000 to 96000, got 22050.5"},
        {"a level above 0", "[fit]\nnormalize = 3\n[slots]\n", KIT_ERROR_CONTENT,
         ":2:13: normalize must be a level in dBFS from -120 to 0, got 3"},
        {"a level that is text", "[fit]\ntrim = \"-60\"\n[slots]\n", KIT_ERROR_CONTENT,
         ":2:8: trim must be a level in dBFS from -120 to 0, got \"-60\""},
        {"an unknown mode", "[fit]\nmode = \"x3\"\n[slots]\n", KIT_ERROR_CONTENT,
         ":2:8: mode must be default, x2 or x4, got \"x3\""},
        {"an unknown channel", "[slots]\n1 = { file = \"a.wav\", channel = \"left\" }\n", KIT_ERROR_CONTENT,
         ":2:33: channel must be first, mix or second, got \"left\""},
        {"fit that is no table", "fit = 3\n[slots]\n", KIT_ERROR_CONTENT, ":1:7: [fit] must be a table, got 3"},
        {"a level that is nan", "[fit]\ntrim = nan\n[slots]\n", KIT_ERROR_CONTENT,
         ":2:8: trim must be a level in dBFS from -120 to 0, got nan"},
        {"a level that is -inf", "[slots]\n1 = { file = \"a.wav\", normalize = -inf }\n", KIT_ERROR_CONTENT,
         ":2:35: normalize must be a level in dBFS from -120 to 0, got -inf"},
        {"a rate that is inf", "[fit]\nrate = inf\n[slots]\n", KIT_ERROR_CONTENT,
         ":2:8: rate must be a number of Hz from 1000 to 96000, got inf"},
        {"a table header of 40000 parts", "[slots]\n1 = \"a.wav\"\n[" + dotted(40000) + "]\n", KIT_ERROR_BOUNDS,
         ":3:33: too deeply nested (more than 16 levels of tables, keys and arrays; a kit needs 3)"},
        {"a dotted key of 50000 parts", "[slots]\n" + dotted(50000) + " = 1\n", KIT_ERROR_BOUNDS,
         ":2:32: too deeply nested (more than 16 levels of tables, keys and arrays; a kit needs 3)"},
        {"a key below a deep header", "[" + dotted(10) + "]\n" + dotted(8) + " = 1\n", KIT_ERROR_BOUNDS,
         ":2:14: too deeply nested (more than 16 levels of tables, keys and arrays; a kit needs 3)"},
        {"arrays in arrays", "x = " + std::string(3000, '[') + "\n", KIT_ERROR_BOUNDS,
         ":1:21: too deeply nested (more than 16 levels of tables, keys and arrays; a kit needs 3)"},
        {"inline tables in inline tables", "[slots]\n1 = " + nestedTables(3000) + "\n", KIT_ERROR_BOUNDS,
         ":2:95: too deeply nested (more than 16 levels of tables, keys and arrays; a kit needs 3)"},
        {"more than a page", "[slots]\n" + std::string(KitMaxBytes, '#'), KIT_ERROR_BOUNDS,
         ": larger than a kit can be (more than 1048576 bytes; a kit is a page of text)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = write(c.text);
        // One default KitSlot goes in before each read; a size of 1 afterwards shows a refused kit
        // leaves the caller's items as they were.
        std::vector<KitSlot> items = {KitSlot{}};
        std::string error;
        EXPECT_EQ(kit_read(path, &items, &error), c.result);
        // The whole message must match, path included, so a moved column or changed wording fails
        // here.
        EXPECT_EQ(error, path + c.error);
        EXPECT_EQ(items.size(), 1u) << "the items are untouched";
    }
    // A missing file is refused as unreadable, with the system's reason in parentheses and no line
    // or column, since there is no text to point into.
    std::vector<KitSlot> items;
    std::string error;
    EXPECT_EQ(kit_read(dir.file("missing.toml"), &items, &error), KIT_ERROR_READ);
    EXPECT_EQ(error, dir.file("missing.toml") + ": cannot be read (No such file or directory)");
}

} // namespace
