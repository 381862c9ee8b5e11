#include "kit/kit.h"

#include "importer/importer.h"
#include "signal/format.h"

#include <toml++/toml.h>

#include <errno.h>
#include <math.h>
#include <string.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>

namespace {

const char *const kResultTexts[] = {
    "read",
    "cannot be read",
    "not a TOML file",
    "not a kit",
    "larger than a kit can be",
};

// A refusal of the kit: the reason and where in the file it lies.
struct KitError {
    std::string reason;
    toml::source_position where; // line 0 when nowhere in particular
};

// How a value is written in the file, for "got ...".
std::string written(const toml::node &node)
{
    if (const auto *text = node.as_string())
        return '"' + text->get() + '"';
    if (node.is_table())
        return "a table";
    if (node.is_array())
        return "an array";
    std::ostringstream out;
    node.visit([&out](const auto &value) { out << value; });
    return out.str();
}

[[noreturn]] void refuse(const toml::node &node, const std::string &reason)
{
    throw KitError{reason + ", got " + written(node), node.source().begin};
}

// The numbers a kit may set, each a row: a value is taken only when it is a number of
// the row's kind, finite, and within the row's range (nan and inf are none of these).
struct NumberKey {
    const char *name;
    const char *kind; // what the number is, for "must be ..."
    double min;
    double max;
    bool whole;       // an integer only, as opposed to an integer or a floating-point number
    void (*take)(KitSlot *item, double value);
};

const NumberKey kNumberKeys[] = {
    {"trim", "a level in dBFS", IMPORTER_LEVEL_MIN_DBFS, IMPORTER_LEVEL_MAX_DBFS, false,
     [](KitSlot *item, double value) {
         item->fit.trim = 1;
         item->fit.trim_dbfs = value;
     }},
    {"normalize", "a level in dBFS", IMPORTER_LEVEL_MIN_DBFS, IMPORTER_LEVEL_MAX_DBFS, false,
     [](KitSlot *item, double value) {
         item->fit.normalize = 1;
         item->fit.normalize_dbfs = value;
     }},
    {"rate", "a number of Hz", IMPORTER_RATE_MIN, IMPORTER_RATE_MAX, true,
     [](KitSlot *item, double value) { item->fit.rate = static_cast<uint32_t>(value); }},
    {"bits", "a depth in bits", SignalMinBits, SignalMaxBits, true,
     [](KitSlot *item, double value) { item->bits = static_cast<int>(value); }},
};

// Takes the number a row stands for, or refuses it at its place.
void takeNumber(const NumberKey &key, const toml::node &node, KitSlot *item)
{
    std::optional<double> value;
    if (const std::optional<int64_t> whole = node.value_exact<int64_t>())
        value = static_cast<double>(*whole);
    else if (!key.whole)
        value = node.value_exact<double>();
    if (!value || !std::isfinite(*value) || !(*value >= key.min && *value <= key.max)) {
        std::ostringstream must;
        must << key.name << " must be " << key.kind << " from " << key.min << " to " << key.max;
        refuse(node, must.str());
    }
    key.take(item, *value);
}

// Takes one fitting key of [fit] or of a slot's table; false when it is not one.
bool takeFit(const std::string &key, const toml::node &node, KitSlot *item)
{
    if (key == "mode") {
        const std::optional<std::string> name = node.value_exact<std::string>();
        item->mode = name ? importer_mode_of(name->c_str()) : -1;
        if (item->mode < 0)
            refuse(node, "mode must be default, x2 or x4");
        return true;
    }
    if (key == "channel") {
        const std::optional<std::string> name = node.value_exact<std::string>();
        item->fit.channel = name ? importer_channel_of(name->c_str()) : -1;
        if (item->fit.channel < 0)
            refuse(node, "channel must be first, mix or second");
        return true;
    }
    for (const NumberKey &number : kNumberKeys) {
        if (key == number.name) {
            takeNumber(number, node, item);
            return true;
        }
    }
    return false;
}

// The keys a slot's table or [fit] may set, for the words of an unknown one.
std::string fitKeys()
{
    std::string keys = "mode, channel";
    for (const NumberKey &number : kNumberKeys)
        keys += std::string(", ") + number.name;
    return keys;
}

[[noreturn]] void unknownKey(const toml::key &key, const std::string &where)
{
    throw KitError{"unknown key \"" + std::string(key.str()) + "\" " + where, key.source().begin};
}

// The slot a key of [slots] names: a whole number from 0 to 99.
int slotOf(const toml::key &key)
{
    const std::string_view text = key.str();
    if (text.empty() || text.size() > 3 || text.find_first_not_of("0123456789") != std::string_view::npos)
        throw KitError{"slot \"" + std::string(text) + "\" must be a number from 0 to 99", key.source().begin};
    const int slot = std::stoi(std::string(text));
    if (slot >= SignalSlots)
        throw KitError{"slot " + std::to_string(slot) + " is outside 0..99", key.source().begin};
    return slot;
}

// The time budget of [fit]: a string "M:SS".
uint32_t takeWithin(const toml::node &node)
{
    const std::optional<std::string> text = node.value_exact<std::string>();
    uint32_t seconds = 0;
    if (!text || !kit_parse_within(*text, &seconds))
        refuse(node, "within must be a time budget as \"M:SS\" (e.g. \"5:00\")");
    return seconds;
}

std::vector<KitSlot> readKit(const toml::table &kit, const std::filesystem::path &folder, uint32_t *within)
{
    KitSlot defaults;
    const toml::table *slots = nullptr;
    for (const auto &[key, node] : kit) {
        if (key == "fit" && node.is_table()) {
            for (const auto &[fitKey, value] : *node.as_table()) {
                if (fitKey == "within")
                    *within = takeWithin(value);
                else if (!takeFit(std::string(fitKey.str()), value, &defaults))
                    unknownKey(fitKey, "in [fit] (" + fitKeys() + ", within)");
            }
        } else if (key == "slots" && node.is_table()) {
            slots = node.as_table();
        } else if (key == "fit" || key == "slots") {
            refuse(node, "[" + std::string(key.str()) + "] must be a table");
        } else {
            unknownKey(key, "(a kit has [fit] and [slots])");
        }
    }
    if (!slots)
        throw KitError{"no [slots] table", {}};
    std::vector<KitSlot> items;
    // The keys come in the order of their text ("007" before "7"): a slot given twice is
    // named where it is given the second time in the file.
    const toml::key *given[SignalSlots] = {};
    for (const auto &[key, node] : *slots) {
        KitSlot item = defaults;
        item.slot = slotOf(key);
        if (const toml::key *first = given[item.slot]) {
            const toml::source_position &later = std::max(first->source().begin, key.source().begin);
            throw KitError{"slot " + std::to_string(item.slot) + " is given twice", later};
        }
        given[item.slot] = &key;
        const std::string name = "slot " + std::to_string(item.slot);
        const toml::node *file = &node;
        if (const toml::table *table = node.as_table()) {
            file = table->get("file");
            for (const auto &[slotKey, value] : *table)
                if (slotKey != "file" && !takeFit(std::string(slotKey.str()), value, &item))
                    unknownKey(slotKey, "in " + name + " (file, " + fitKeys() + ")");
            if (!file)
                throw KitError{name + " needs a file", node.source().begin};
        }
        if (!file->is_string())
            refuse(*file, name + " must be a file name (\"\" for an empty slot) or a table with one");
        const std::string &path = file->as_string()->get();
        item.file = path.empty() ? path : (folder / path).string();
        items.push_back(item);
    }
    std::sort(items.begin(), items.end(), [](const KitSlot &a, const KitSlot &b) { return a.slot < b.slot; });
    return items;
}

// Where a text goes deeper than a kit can, looked at before the parser sees it: the
// parser recurses into every level of a table header, a dotted key, an array or an
// inline table, and a key of a few thousand parts would overflow its stack. The depth at
// a place is the arrays and inline tables open there, the parts of the key or header on
// its line, and on a key's line the parts of the table header above it. The dots of a
// number on the line count too: a kit's line holds a few numbers at most. Strings and
// comments are skipped as TOML reads them.
class DepthScan
{
public:
    explicit DepthScan(const std::string &text) : text(text) {}

    // The place of the first level too deep; line 0 when there is none.
    toml::source_position tooDeep()
    {
        for (; at < text.size(); ++at) {
            const char c = text[at];
            if (c == '\n') {
                endLine();
            } else if (c == '#') {
                skipComment();
            } else if (c == '"' || c == '\'') {
                skipString(c);
            } else if (c == '.' || c == '[' || c == '{') {
                if (c == '[' && nesting == 0 && lineStart())
                    headerLine = true;
                if (c == '.')
                    dots++;
                else
                    nesting++;
                if (nesting + dots + (headerLine ? 0 : headerParts) > KitMaxDepth)
                    return {static_cast<toml::source_index>(line), static_cast<toml::source_index>(at - lineBegin + 1)};
            } else if ((c == ']' || c == '}') && nesting > 0) {
                nesting--;
            }
        }
        return {};
    }

private:
    // Whether only blanks come before this character on its line.
    bool lineStart() const { return text.find_first_not_of(" \t", lineBegin) == at; }

    void endLine()
    {
        if (headerLine)
            headerParts = dots + 1;
        headerLine = false;
        dots = 0;
        line++;
        lineBegin = at + 1;
    }

    void skipComment()
    {
        while (at + 1 < text.size() && text[at + 1] != '\n')
            at++;
    }

    // From the opening quote to the closing one (at the last character of the string). A
    // string of one line ends at the end of its line at the latest; one of three quotes
    // may close with up to two quotes more, which belong to it.
    void skipString(char quote)
    {
        const bool multiline = text.compare(at, 3, std::string(3, quote)) == 0;
        at += multiline ? 3 : 1;
        for (; at < text.size(); ++at) {
            const char c = text[at];
            if (c == '\\' && quote == '"') {
                if (at + 1 < text.size() && text[at + 1] == '\n')
                    continue; // a line ending escaped: the newline is counted below
                at++;
            } else if (c == '\n') {
                if (!multiline) {
                    at--;
                    return;
                }
                endLine();
            } else if (c == quote && (!multiline || text.compare(at, 3, std::string(3, quote)) == 0)) {
                if (multiline) {
                    at += 2;
                    for (int extra = 0; extra < 2 && at + 1 < text.size() && text[at + 1] == quote; ++extra)
                        at++;
                }
                return;
            }
        }
    }

    const std::string &text;
    size_t at = 0;
    size_t line = 1;
    size_t lineBegin = 0;
    int nesting = 0;      // arrays and inline tables open, a table header's bracket among them
    int dots = 0;         // on this line
    int headerParts = 0;  // of the last table header
    bool headerLine = false;
};

std::string located(const std::string &path, const toml::source_position &where, const std::string &reason)
{
    if (!where)
        return path + ": " + reason;
    return path + ":" + std::to_string(where.line) + ":" + std::to_string(where.column) + ": " + reason;
}

} // namespace

KitResult kit_read(const std::string &path, std::vector<KitSlot> *items, std::string *error, uint32_t *withinSeconds)
{
    std::ifstream in(path, std::ios::binary);
    std::error_code ignored;
    const bool directory = std::filesystem::is_directory(path, ignored);
    // Read up to one byte more than a kit may have, which tells a file that is too large.
    std::string text;
    char piece[65536];
    while (in && !directory && text.size() <= KitMaxBytes) {
        in.read(piece, sizeof piece);
        text.append(piece, static_cast<size_t>(in.gcount()));
    }
    if (!in.is_open() || directory || in.bad()) {
        *error = path + ": " + kit_result_text(KIT_ERROR_READ) + " (" + strerror(directory ? EISDIR : errno) + ")";
        return KIT_ERROR_READ;
    }
    if (text.size() > KitMaxBytes) {
        *error = path + ": " + kit_result_text(KIT_ERROR_BOUNDS) + " (more than " + std::to_string(KitMaxBytes) +
                 " bytes; a kit is a page of text)";
        return KIT_ERROR_BOUNDS;
    }
    const toml::source_position deep = DepthScan(text).tooDeep();
    if (deep) {
        *error = located(path, deep, "too deeply nested (more than " + std::to_string(KitMaxDepth) +
                                         " levels of tables, keys and arrays; a kit needs 3)");
        return KIT_ERROR_BOUNDS;
    }
    toml::table kit;
    try {
        kit = toml::parse(text, path);
    } catch (const toml::parse_error &e) {
        *error = located(path, e.source().begin, std::string(e.description()));
        return KIT_ERROR_SYNTAX;
    }
    uint32_t within = 0;
    try {
        *items = readKit(kit, std::filesystem::path(path).parent_path(), &within);
    } catch (const KitError &e) {
        *error = located(path, e.where, e.reason);
        return KIT_ERROR_CONTENT;
    }
    if (withinSeconds)
        *withinSeconds = within;
    return KIT_OK;
}

bool kit_parse_within(const std::string &text, uint32_t *seconds)
{
    const size_t colon = text.find(':');
    if (colon == std::string::npos || colon == 0 || colon > 3 || text.size() != colon + 3 ||
        text.find_first_not_of("0123456789:") != std::string::npos || text.find(':', colon + 1) != std::string::npos)
        return false;
    const uint32_t minutes = static_cast<uint32_t>(std::stoul(text.substr(0, colon)));
    const uint32_t rest = static_cast<uint32_t>(std::stoul(text.substr(colon + 1)));
    if (rest > 59 || minutes * 60 + rest == 0)
        return false;
    *seconds = minutes * 60 + rest;
    return true;
}

const char *kit_result_text(int result)
{
    const int count = static_cast<int>(sizeof kResultTexts / sizeof kResultTexts[0]);
    return result >= 0 && result < count ? kResultTexts[result] : "unknown failure";
}
