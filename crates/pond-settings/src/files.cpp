#include "pond_settings/files.hpp"

#include "guarded.hpp"
#include "posix_file.hpp"

#include "pond_settings/layer.hpp"
#include "pond_settings/messages.hpp"
#include "pond_settings/try.hpp"

#include "json_text.hpp"
#include "unicode_text.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace pond_settings::files {

namespace fs = std::filesystem;
using posix_file::is_file;

namespace {

constexpr std::string_view arrow = " \u2192 ";

std::string errno_text(int error) {
    return std::generic_category().message(error);
}

std::unexpected<std::string> fail(std::string_view shown, std::string_view reason) {
    std::string text(shown);
    text += ": ";
    text += reason;
    return std::unexpected(std::move(text));
}

// The whole content of the file at `path`, or the system's description of
// why it cannot be had. More than `limit` bytes is reported as `too_big`,
// also when the file grew after its size was looked at.
struct ReadFailure {
    std::string reason;
    bool too_big = false;
};

std::expected<std::string, ReadFailure> read_file(const fs::path& path, std::uintmax_t limit) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return std::unexpected(ReadFailure{errno_text(errno)});
    if (info.st_size > 0 && static_cast<std::uintmax_t>(info.st_size) > limit)
        return std::unexpected(ReadFailure{{}, true});

    // Non-blocking, so that a named pipe put where a file belongs gives an
    // error instead of waiting for a writer.
    posix_file::Fd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (file.get() < 0) return std::unexpected(ReadFailure{errno_text(errno)});

    std::string text;
    if (info.st_size > 0) text.reserve(static_cast<std::size_t>(info.st_size));
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(file.get(), buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(ReadFailure{errno_text(errno)});
        }
        if (got == 0) break;
        text.append(buffer, static_cast<std::size_t>(got));
        if (text.size() > limit) return std::unexpected(ReadFailure{{}, true});
    }
    return text;
}

// The JSON document in `text`; a fault's reason follows `shown`.
Result<Json> parse_text(std::string_view text, std::string_view shown) {
    auto value = json_text::parse(text);
    if (!value) return fail(shown, value.error());
    return value;
}

// "{dir}" without its trailing "s": the kind of file a folder holds.
std::string_view kind_of(std::string_view dir) {
    while (!dir.empty() && dir.back() == 's') dir.remove_suffix(1);
    return dir;
}

// Removes `name` from the import stack however its resolution ends.
struct StackEntry {
    std::vector<std::string>& paths;
    StackEntry(std::vector<std::string>& p, std::string_view name) : paths(p) { paths.emplace_back(name); }
    ~StackEntry() { paths.pop_back(); }
    StackEntry(const StackEntry&) = delete;
    StackEntry& operator=(const StackEntry&) = delete;
};

// The display name of a listed file: its "name" when that is a text with a
// character other than white space, else the stem. The file is read under
// the size limit of every library file and without directives; one that
// cannot be read or parsed, memory running out included, shows its stem.
std::string display_name(const fs::path& file, const std::string& stem) {
    try {
        auto text = read_file(file, max_file_bytes);
        if (!text) return stem;
        auto value = parse_text(*text, {});
        if (!value || !value->is_object()) return stem;
        auto name = value->find("name");
        if (name == value->end() || !name->is_string()) return stem;
        const auto& shown = name->get_ref<const std::string&>();
        if (unicode::is_blank(shown)) return stem;
        return shown;
    } catch (const std::exception&) {
        return stem;
    }
}

// About what a parsed value takes in memory: every value the JSON library's
// own size, a text's or a key's bytes past the small-string buffer, a list's
// and an object's own record. And the "$import" texts of its objects, in
// the order of the file, leaving out what "$comment" and "$schema" hold
// (directives that are dropped unread). No recursion: a walk of its own.
void weigh(const Json& value, ParsedFile& file) {
    constexpr std::uintmax_t small_text = 15;
    const auto text_cost = [](const std::string& text) -> std::uintmax_t {
        return sizeof(std::string) + (text.size() > small_text ? text.size() + 1 : 0);
    };
    std::uintmax_t cost = 0;
    std::vector<const Json*> pending{&value};
    while (!pending.empty()) {
        const Json& each = *pending.back();
        pending.pop_back();
        cost += sizeof(Json);
        if (each.is_string()) {
            cost += text_cost(each.get_ref<const std::string&>());
        } else if (each.is_array()) {
            cost += sizeof(Json::array_t);
            for (const Json& item : each.get_ref<const Json::array_t&>()) pending.push_back(&item);
        } else if (each.is_object()) {
            cost += sizeof(Json::object_t);
            for (const auto& [key, member] : each.get_ref<const Json::object_t&>()) {
                cost += text_cost(key);
                if (key == "$comment" || key == "$schema") continue;
                if (key == "$import" && member.is_string())
                    file.imports.push_back(member.get<std::string>());
                else
                    pending.push_back(&member);
            }
        }
    }
    file.cost = std::max(file.bytes, cost);
}

// What `read_json` reads, kept with the size of its text, its weight and
// its imports.
Result<ParsedFile> read_parsed(const fs::path& path, std::string_view shown) {
    auto text = read_file(path, max_file_bytes);
    if (!text) return fail(shown, text.error().too_big ? "larger than 4 MiB" : text.error().reason);
    auto value = POND_TRY(parse_text(*text, shown));
    ParsedFile parsed{std::make_shared<const Json>(std::move(value)), text->size(), 0, {}};
    weigh(*parsed.value, parsed);
    return parsed;
}

std::uintmax_t saturated_sum(std::uintmax_t a, std::uintmax_t b) {
    return a > std::numeric_limits<std::uintmax_t>::max() - b ? std::numeric_limits<std::uintmax_t>::max() : a + b;
}

// The file at `relative` in the first root that has it (see `file_in`).
std::optional<fs::path> first_file(const std::vector<fs::path>& roots, const fs::path& relative) {
    for (const auto& root : roots)
        if (auto file = file_in(root, relative)) return file;
    return std::nullopt;
}

} // namespace

Result<Json> read_json(const fs::path& path, std::string_view shown) {
    return guarded(shown, [&]() -> Result<Json> {
        auto text = read_file(path, max_file_bytes);
        if (!text) return fail(shown, text.error().too_big ? "larger than 4 MiB" : text.error().reason);
        return parse_text(*text, shown);
    });
}

std::string pointer_at(std::string_view name, std::string_view pointer) {
    std::string text(name);
    text += " at ";
    text += pointer.empty() ? std::string_view("/") : pointer;
    return text;
}

bool is_library_name(std::string_view name) {
    if (name.empty()) return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    });
}

bool is_import_path(std::string_view path) {
    if (path.empty() || path.front() == '/' || path.find('\0') != path.npos) return false;
    std::string_view last;
    bool first = true;
    std::size_t at = 0;
    while (at <= path.size()) {
        std::size_t end = path.find('/', at);
        if (end == path.npos) end = path.size();
        const std::string_view part = path.substr(at, end - at);
        at = end + 1;
        if (part.empty()) continue; // repeated or trailing "/"
        if (part == "..") return false;
        if (part == ".") {
            if (first) return false;
            continue; // a "." after the first component changes nothing
        }
        first = false;
        last = part;
    }
    const std::size_t dot = last.rfind('.');
    return dot != last.npos && dot != 0 && last.substr(dot + 1) == "json";
}

std::optional<fs::path> file_in(const fs::path& root, const fs::path& relative) {
    // The system would end the path at a NUL and look up something else.
    if (relative.native().find('\0') != std::string::npos) return std::nullopt;
    std::error_code error;
    const fs::path folder = fs::canonical(root, error);
    if (error) return std::nullopt;
    fs::path file = fs::canonical(root / relative, error);
    if (error || !is_file(file)) return std::nullopt;
    // Compared component by component, so that "/lib/a" is not taken to be
    // inside "/li"; both are free of links, "." and "..".
    const auto [in_folder, in_file] = std::mismatch(folder.begin(), folder.end(), file.begin(), file.end());
    if (in_folder != folder.end() || in_file == file.end()) return std::nullopt;
    return file;
}

Result<Json> Files::load(std::string_view name, ImportStack& stack) const {
    return guarded(name, [&] { return load_impl(name, stack); });
}

Result<Json> Files::load_impl(std::string_view name, ImportStack& stack) const {
    auto& paths = stack.paths;
    if (std::find(paths.begin(), paths.end(), name) != paths.end()) {
        std::string chain = "import loop: ";
        for (const auto& entry : paths) {
            chain += unicode::shortened(entry);
            chain += arrow;
        }
        chain += unicode::shortened(name);
        return std::unexpected(std::move(chain));
    }
    if (paths.size() >= max_import_chain)
        return fail(unicode::shortened(name),
                    "imports are nested more than " + std::to_string(max_import_chain) + " deep");

    static_assert(max_expanded_bytes == 16u << 20, "the message names the limit");
    // An outside call: the whole expansion is added up first, from the
    // parsed files alone, so that one that would pass the limit takes none
    // of the memory it asks for, and no time.
    if (paths.empty()) {
        std::map<std::string, Forecast, std::less<>> known;
        std::vector<std::string> path;
        const std::optional<Forecast> ahead = forecast(name, stack, known, path);
        if (ahead && ahead->cost > max_expanded_bytes - stack.expanded)
            return fail(name, "imports expand to more than 16 MiB");
    }

    auto read = stack.parsed.find(name);
    if (read == stack.parsed.end()) {
        // Every caller passes a relative path inside the library; anything
        // else (an absolute path, a ".." step) would leave the library
        // folders and is never looked up.
        std::optional<fs::path> file;
        if (is_import_path(name)) file = first_file(roots, fs::path(name));
        if (!file) return fail(unicode::shortened(name), "no such file in the library folders");
        auto fresh = POND_TRY(read_parsed(*file, name));
        read = stack.parsed.emplace(std::string(name), std::move(fresh)).first;
    }

    // Counted before the value is copied, so that a refused expansion never
    // takes the memory it asks for (where the forecast could not tell).
    const ParsedFile& parsed = read->second;
    if (parsed.cost > max_expanded_bytes - stack.expanded)
        return fail(paths.empty() ? name : std::string_view(paths.front()), "imports expand to more than 16 MiB");
    stack.expanded += parsed.cost;

    StackEntry entry(paths, name);
    return resolve_impl(Json(*parsed.value), name, {}, stack);
}

std::optional<Files::Forecast> Files::forecast(std::string_view name, ImportStack& stack,
                                               std::map<std::string, Forecast, std::less<>>& known,
                                               std::vector<std::string>& path) const {
    if (const auto done = known.find(name); done != known.end()) return done->second;
    if (std::find(path.begin(), path.end(), name) != path.end() || path.size() >= max_import_chain)
        return std::nullopt;
    auto read = stack.parsed.find(name);
    if (read == stack.parsed.end()) {
        std::optional<fs::path> file;
        if (is_import_path(name)) file = first_file(roots, fs::path(name));
        if (!file) return std::nullopt;
        auto fresh = read_parsed(*file, name);
        if (!fresh) return std::nullopt;
        read = stack.parsed.emplace(std::string(name), std::move(*fresh)).first;
    }
    Forecast ahead{.cost = read->second.cost, .chain = 1};
    path.emplace_back(name);
    // A copy of the names: reading an import adds to `stack.parsed`.
    const std::vector<std::string> imports = read->second.imports;
    for (const std::string& import : imports) {
        const std::optional<Forecast> below = forecast(import, stack, known, path);
        if (!below) return std::nullopt;
        ahead.cost = saturated_sum(ahead.cost, below->cost);
        ahead.chain = std::max(ahead.chain, below->chain + 1);
    }
    path.pop_back();
    known.emplace(std::string(name), ahead);
    return ahead;
}

Result<Json> Files::resolve_value(Json value, std::string_view name, std::string_view pointer,
                                  ImportStack& stack) const {
    return guarded(name, [&] { return resolve_impl(std::move(value), name, pointer, stack); });
}

Result<Json> Files::resolve_impl(Json value, std::string_view name, std::string_view pointer,
                                 ImportStack& stack) const {
    if (value.is_object()) return resolve_object(std::move(value), name, pointer, stack);
    if (value.is_array()) {
        auto& items = value.get_ref<Json::array_t&>();
        for (std::size_t i = 0; i < items.size(); ++i) {
            std::string place(pointer);
            place += '/';
            place += std::to_string(i);
            auto resolved = resolve_impl(std::move(items[i]), name, place, stack);
            if (!resolved) return resolved;
            items[i] = std::move(*resolved);
        }
    }
    return value;
}

Result<Json> Files::resolve_object(Json object, std::string_view name, std::string_view pointer,
                                   ImportStack& stack) const {
    auto& members = object.get_ref<Json::object_t&>();
    members.erase("$schema");
    members.erase("$comment");

    std::optional<Json> imported;
    if (auto import = members.find("$import"); import != members.end()) {
        if (!import->second.is_string()) return fail(pointer_at(name, pointer), "$import must be a path");
        const std::string path = import->second.get<std::string>();
        members.erase(import);
        if (!is_import_path(path))
            return fail(pointer_at(name, pointer),
                        messages::quoted(path) + " must be a .json path inside the library folder");
        auto loaded = load_impl(path, stack);
        if (!loaded) return loaded;
        imported = std::move(*loaded);
    }

    for (const auto& [key, value] : members)
        if (!key.empty() && key.front() == '$')
            return fail(pointer_at(name, pointer), "unknown directive " + messages::quoted(key));

    for (auto& [key, value] : members) {
        std::string place(pointer);
        place += '/';
        place += unicode::shortened(key);
        auto resolved = resolve_impl(std::move(value), name, place, stack);
        if (!resolved) return resolved;
        value = std::move(*resolved);
    }

    if (!imported) return object;
    if (members.empty()) return std::move(*imported);
    if (!imported->is_object())
        return fail(pointer_at(name, pointer), "only an imported object can have settings beside $import");
    return layer::merged(*imported, object);
}

Result<Json> Files::resolve_named(std::string_view dir, std::string_view name, std::string_view what) const {
    ImportStack stack;
    return resolve_named(dir, name, what, stack);
}

Result<Json> Files::resolve_named(std::string_view dir, std::string_view name, std::string_view what,
                                  ImportStack& stack) const {
    if (!is_library_name(name)) {
        std::string text = messages::quoted(name);
        text += " is not a ";
        text += kind_of(dir);
        text += " name";
        return std::unexpected(std::move(text));
    }
    std::string path(dir);
    path += '/';
    path += name;
    path += ".json";
    auto value = load(path, stack);
    if (!value) return value;
    if (!value->is_object()) return fail(path, std::string(what) + " must be a JSON object");
    return value;
}

bool Files::has(std::string_view dir, std::string_view name) const {
    if (!is_library_name(name)) return false;
    return first_file(roots, fs::path(dir) / (std::string(name) + ".json")).has_value();
}

std::vector<Listed> Files::list(std::string_view dir) const {
    constexpr std::string_view extension = ".json";
    std::vector<std::string> stems;
    for (const auto& root : roots) {
        std::error_code error;
        fs::directory_iterator entries(root / fs::path(dir), error);
        if (error) continue;
        for (auto it = fs::begin(entries); it != fs::end(entries); it.increment(error)) {
            if (error) break;
            const std::string file = it->path().filename().native();
            if (unicode::invalid_utf8_at(file)) continue;
            if (file.size() <= extension.size() || !file.ends_with(extension)) continue;
            std::string stem = file.substr(0, file.size() - extension.size());
            if (!is_library_name(stem) || !file_in(root, fs::path(dir) / file)) continue;
            stems.push_back(std::move(stem));
        }
    }
    std::sort(stems.begin(), stems.end());
    stems.erase(std::unique(stems.begin(), stems.end()), stems.end());

    struct Keyed {
        std::string key;
        Listed listed;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(stems.size());
    for (auto& stem : stems) {
        const fs::path relative = fs::path(dir) / (stem + ".json");
        auto file = first_file(roots, relative);
        std::string name = file ? display_name(*file, stem) : stem;
        keyed.push_back({unicode::to_lower(name), {std::move(stem), std::move(name)}});
    }
    // Byte order of the lower-case UTF-8 texts; std::string compares bytes
    // as unsigned, a prefix before the longer text.
    std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) { return a.key < b.key; });

    std::vector<Listed> listed;
    listed.reserve(keyed.size());
    for (auto& entry : keyed) listed.push_back(std::move(entry.listed));
    return listed;
}

} // namespace pond_settings::files
