#include "kit/kit.h"

#include "importer/importer.h"
#include "signal/format.h"

#include <toml++/toml.h>

#include <errno.h>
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

// A level in dBFS: an integer or a floating-point number in the importer's range.
double level(const toml::node &node, const char *name)
{
    std::optional<double> value = node.value_exact<double>();
    if (const std::optional<int64_t> whole = node.value_exact<int64_t>())
        value = static_cast<double>(*whole);
    if (!value || *value < IMPORTER_LEVEL_MIN_DBFS || *value > IMPORTER_LEVEL_MAX_DBFS)
        refuse(node, std::string(name) + " must be a level in dBFS from -120 to 0");
    return *value;
}

// Takes one fitting key of [fit] or of a slot's table; false when it is not one.
bool takeFit(const std::string &key, const toml::node &node, DropItem *item)
{
    if (key == "mode") {
        const std::optional<std::string> name = node.value_exact<std::string>();
        item->mode = name ? importer_mode_of(name->c_str()) : -1;
        if (item->mode < 0)
            refuse(node, "mode must be default, x2 or x4");
    } else if (key == "channel") {
        const std::optional<std::string> name = node.value_exact<std::string>();
        item->fit.channel = name ? importer_channel_of(name->c_str()) : -1;
        if (item->fit.channel < 0)
            refuse(node, "channel must be first, mix or second");
    } else if (key == "trim") {
        item->fit.trim = 1;
        item->fit.trim_dbfs = level(node, "trim");
    } else if (key == "normalize") {
        item->fit.normalize = 1;
        item->fit.normalize_dbfs = level(node, "normalize");
    } else if (key == "rate") {
        const std::optional<int64_t> rate = node.value_exact<int64_t>();
        if (!rate || *rate < IMPORTER_RATE_MIN || *rate > IMPORTER_RATE_MAX)
            refuse(node, "rate must be a number of Hz from 1000 to 96000");
        item->fit.rate = static_cast<uint32_t>(*rate);
    } else {
        return false;
    }
    return true;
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

std::vector<DropItem> readKit(const toml::table &kit, const std::filesystem::path &folder)
{
    DropItem defaults;
    const toml::table *slots = nullptr;
    for (const auto &[key, node] : kit) {
        if (key == "fit" && node.is_table()) {
            for (const auto &[fitKey, value] : *node.as_table())
                if (!takeFit(std::string(fitKey.str()), value, &defaults))
                    unknownKey(fitKey, "in [fit] (mode, channel, trim, normalize, rate)");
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
    std::vector<DropItem> items;
    // The keys come in the order of their text ("007" before "7"): a slot given twice is
    // named where it is given the second time in the file.
    const toml::key *given[SignalSlots] = {};
    for (const auto &[key, node] : *slots) {
        DropItem item = defaults;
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
                    unknownKey(slotKey, "in " + name + " (file, mode, channel, trim, normalize, rate)");
            if (!file)
                throw KitError{name + " needs a file", node.source().begin};
        }
        if (!file->is_string())
            refuse(*file, name + " must be a file name (\"\" for an empty slot) or a table with one");
        const std::string &path = file->as_string()->get();
        item.file = path.empty() ? path : (folder / path).string();
        items.push_back(item);
    }
    std::sort(items.begin(), items.end(), [](const DropItem &a, const DropItem &b) { return a.slot < b.slot; });
    return items;
}

std::string located(const std::string &path, const toml::source_position &where, const std::string &reason)
{
    if (!where)
        return path + ": " + reason;
    return path + ":" + std::to_string(where.line) + ":" + std::to_string(where.column) + ": " + reason;
}

} // namespace

KitResult kit_read(const std::string &path, std::vector<DropItem> *items, std::string *error)
{
    std::ifstream in(path, std::ios::binary);
    std::error_code ignored;
    const bool directory = std::filesystem::is_directory(path, ignored);
    std::string text;
    if (in && !directory)
        text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (!in.is_open() || directory || in.bad()) {
        *error = path + ": " + kit_result_text(KIT_ERROR_READ) + " (" + strerror(directory ? EISDIR : errno) + ")";
        return KIT_ERROR_READ;
    }
    toml::table kit;
    try {
        kit = toml::parse(text, path);
    } catch (const toml::parse_error &e) {
        *error = located(path, e.source().begin, std::string(e.description()));
        return KIT_ERROR_SYNTAX;
    }
    try {
        *items = readKit(kit, std::filesystem::path(path).parent_path());
    } catch (const KitError &e) {
        *error = located(path, e.where, e.reason);
        return KIT_ERROR_CONTENT;
    }
    return KIT_OK;
}

const char *kit_result_text(int result)
{
    const int count = static_cast<int>(sizeof kResultTexts / sizeof kResultTexts[0]);
    return result >= 0 && result < count ? kResultTexts[result] : "unknown failure";
}
