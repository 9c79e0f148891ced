#pragma once
// Library files: finding a JSON file in the library folders, reading it
// under the size limit and applying its directives ("$import", "$schema",
// "$comment"), telling whether a named file exists and listing a subfolder's
// files with their display names.
//
// What it does not do: it knows nothing of what scene, theme or overrides
// files mean, checks no setting and keeps nothing between readings. A
// reading (one `ImportStack`) reads each file once, however often it is
// imported; every new reading reads the folders again, so an edit on disk is
// seen by the next one.
//
// Only what lies inside a library folder is a library file: a path is
// joined to each root in turn, and a file whose real path (every symbolic
// link resolved) is not inside that root's real path counts as no file
// there, so the lookup goes on with the next root. A link within a folder
// works, and so does a root that is itself a link; a link out of a folder
// never shows a file from elsewhere on the disk, whether it is loaded,
// imported, asked about or listed.
//
// Messages name a file by its library path ("scenes/dusk.json: …"), never by
// the full path of a library folder, and every failure is a returned text:
// nothing here throws or stops the program on what a file holds, running
// out of memory included.
//
// Threads: `Files` is never changed after it is built and the operations
// share no mutable state (each outside call brings its own import stack,
// which one thread uses at a time), so any thread may call them, also at the
// same time.

#include "pond_settings/json.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pond_settings::files {

// A library file is read only when it holds at most this many bytes (4 MiB).
inline constexpr std::uintmax_t max_file_bytes = 4'194'304;

// An import chain holds at most this many files: the file asked for and the
// imports nested beneath it.
inline constexpr std::size_t max_import_chain = 16;

// Containers nested deeper than this in one file are refused when reading,
// so no later walk over a value can run out of stack.
inline constexpr std::size_t max_nesting = 128;

// Where the containers of the JSON text `text` (outside its strings) first
// nest deeper than `max_nesting`, as a byte offset; none when they never do.
// The text need not be valid JSON. Every reader of JSON from outside (the
// program's own files, the pages' messages, the release feed) asks this
// before it parses, so that no value it makes can be too deep to copy or
// free.
[[nodiscard]] std::optional<std::size_t> too_deep_at(std::string_view text);

// One reading expands at most this many bytes into its results (16 MiB): a
// file counts each time its value is taken in, the file asked for as well as
// every import of it, with the size of its text or the memory its value
// takes, whichever is larger. Files that import each other many times over
// would otherwise grow without bound. The bound is kept before anything is
// copied: an outside call first adds up, from the parsed files alone, what
// the whole expansion will take, and refuses at once what would pass it, so
// a refused reading never takes the memory it asks for.
inline constexpr std::uintmax_t max_expanded_bytes = 16'777'216;

template <class T>
using Result = std::expected<T, std::string>;

// A file as a reading keeps it: parsed, its directives not yet applied.
struct ParsedFile {
    // Behind a pointer, so that this header needs only the declaration of
    // `Json`.
    std::shared_ptr<const Json> value;
    // The size of the text it was parsed from.
    std::uintmax_t bytes = 0;
    // What taking its value in counts towards `max_expanded_bytes`: `bytes`
    // or the memory the value takes, whichever is larger.
    std::uintmax_t cost = 0;
    // The texts of its "$import" members (outside "$comment" and "$schema"),
    // once for each time they stand there.
    std::vector<std::string> imports;
};

// One reading of library files: the import stack of the chain being
// resolved, and what the reading has read and expanded. An outside caller
// starts with an empty one; calls given the same one are one reading (a
// composition passes one to its scene, overrides and theme), sharing the
// files read and the expansion limit.
struct ImportStack {
    // The library paths whose content is being resolved, outermost first.
    // Every call leaves it as it found it.
    std::vector<std::string> paths;
    // The files read so far, by library path. Their imports are resolved
    // anew wherever they are imported, under the stack of that place, so a
    // loop or a chain too deep is found just as if the file were read again.
    std::map<std::string, ParsedFile, std::less<>> parsed;
    // The bytes of file text taken into results so far, at most
    // `max_expanded_bytes`.
    std::uintmax_t expanded = 0;
};

// One listed file: its stem and the name to show for it.
struct Listed {
    std::string stem;
    std::string name;
    bool operator==(const Listed&) const = default;
};

// Reads one JSON file of at most `max_file_bytes` bytes that is valid UTF-8.
// Every error begins with `shown` and a colon; no directive is applied.
[[nodiscard]] Result<Json> read_json(const std::filesystem::path& path, std::string_view shown);

// "{name} at {pointer}", the empty pointer written "/": where a message
// places a value inside a library file.
std::string pointer_at(std::string_view name, std::string_view pointer);

// Not empty, and only ASCII letters, ASCII digits, "-" and "_": the names
// of scenes, themes and overrides.
bool is_library_name(std::string_view name);

// Whether an "$import" text names a ".json" file inside the library folders:
// relative, no ".." component, not beginning with a "." component, no NUL
// (which would end the path the system sees before its ".json").
bool is_import_path(std::string_view path);

// The regular file at `relative` under the library folder `root`, as its
// real path; nothing when there is none, or when that real path is not
// inside the root's real path (a link out of the folder). Reading the real
// path, not the one asked for, reads the file that was checked.
std::optional<std::filesystem::path> file_in(const std::filesystem::path& root,
                                             const std::filesystem::path& relative);

// The library folders in search order, the user's first: a file is always
// taken from the first root that has it.
struct Files {
    std::vector<std::filesystem::path> roots;

    // The file at library path `name` with its directives applied. `stack`
    // is the reading (empty from an outside caller, or one shared with
    // earlier calls); its paths are the same when the call returns as when
    // it was made. Beyond `max_expanded_bytes` it fails with
    // "{file}: imports expand to more than 16 MiB", {file} being the
    // outermost file being loaded; when memory runs out, with
    // "{name}: out of memory".
    [[nodiscard]] Result<Json> load(std::string_view name, ImportStack& stack) const;

    // `value`, from the file `name` at `pointer` (empty for the whole file),
    // with its directives applied at every depth; its imports are part of
    // the reading `stack`, as in `load`.
    [[nodiscard]] Result<Json> resolve_value(Json value, std::string_view name, std::string_view pointer,
                               ImportStack& stack) const;

    // The object in "{dir}/{name}.json"; `what` names the file's role in the
    // message for a value that is not an object ("a scene", "overrides").
    // Without `stack`, a reading of its own; with it, one more outside call
    // of that reading.
    [[nodiscard]] Result<Json> resolve_named(std::string_view dir, std::string_view name, std::string_view what) const;
    [[nodiscard]] Result<Json> resolve_named(std::string_view dir, std::string_view name, std::string_view what,
                               ImportStack& stack) const;

    // Whether some root holds "{dir}/{name}.json" as a regular file (see
    // `file_in`). The file is not read; an invalid library name is never
    // looked up.
    bool has(std::string_view dir, std::string_view name) const;

    // The ".json" files of `dir` over all roots, each stem once, sorted by
    // the lower-case form of their display names. A display name is read
    // under the same size limit as every library file; a larger file shows
    // its stem. Never fails: what cannot be read is passed over.
    std::vector<Listed> list(std::string_view dir) const;

private:
    // `load` and `resolve_value` without turning what is thrown into a
    // failure, which only the outside call does.
    [[nodiscard]] Result<Json> load_impl(std::string_view name, ImportStack& stack) const;
    [[nodiscard]] Result<Json> resolve_impl(Json value, std::string_view name, std::string_view pointer,
                              ImportStack& stack) const;
    [[nodiscard]] Result<Json> resolve_object(Json object, std::string_view name, std::string_view pointer,
                                ImportStack& stack) const;

    // What loading `name` will count, with everything it imports, and the
    // length of its longest import chain; worked out from the parsed files
    // alone (read into `stack` as the loading would read them), each file
    // once. None when the files cannot tell: one missing or unreadable, an
    // import that is no import path, a loop, a chain too deep. The loading
    // itself then meets and names that.
    struct Forecast {
        std::uintmax_t cost = 0;
        std::size_t chain = 0;
    };
    [[nodiscard]] std::optional<Forecast> forecast(std::string_view name, ImportStack& stack,
                                                   std::map<std::string, Forecast, std::less<>>& known,
                                                   std::vector<std::string>& path) const;
};

} // namespace pond_settings::files
