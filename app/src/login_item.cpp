/*
 * Switches start at login on and off through desktop autostart entries, and tells whether it is
 * on. Service::from works out the candidate paths from the environment, and a Service holds only
 * these paths and the program's, so the state is read from disk at each call. The first entry that
 * exists decides, the user's before the system's. Changes touch the user's entry alone: it is
 * written to switch on, and removed or replaced by a hidden one to switch off.
 */
#include "quorel_desktop_lib/login_item.hpp"

#include "quorel_desktop_lib/file_write.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>
#include <system_error>
#include <utility>

namespace quorel_desktop_lib::login_item {

namespace fs = std::filesystem;

namespace {

std::string failure(const fs::path& path, int error) {
    return path.string() + ": " + std::generic_category().message(error);
}

// Whether an entry's text leaves it enabled: neither hidden nor switched off,
// read from its "[Desktop Entry]" group.
bool enabled_by(std::string_view text) {
    // The flag only goes from true to false, so either key is enough to switch the entry off, and
    // a later "Hidden=false" does not undo an earlier "Hidden=true".
    bool in_group = false;
    bool enabled = true;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // A last line without a newline gives npos: the line is then all that was left, and
        // emptying the text ends the loop.
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.starts_with('[')) {
            // Any other header, such as "[Desktop Action x]", ends the group, so a Hidden key
            // below it has no effect.
            in_group = line == "[Desktop Entry]";
            continue;
        }
        if (!in_group) continue;
        const std::size_t equals = line.find('=');
        if (equals == std::string_view::npos) continue;
        // Spaces around the equals sign are dropped below: "Hidden = true" is read as key "Hidden"
        // and value "true".
        std::string_view key = line.substr(0, equals);
        std::string_view value = line.substr(equals + 1);
        while (key.ends_with(' ')) key.remove_suffix(1);
        while (value.starts_with(' ')) value.remove_prefix(1);
        if (key == "Hidden" && value == "true") enabled = false;
        if (key == "X-GNOME-Autostart-enabled" && value == "false") enabled = false;
    }
    return enabled;
}

// The entry's text; none when there is no entry; the error number when it
// exists but cannot be read.
std::expected<std::optional<std::string>, int> read_entry(const fs::path& file) {
    // Without O_NONBLOCK, opening a named pipe that has no writer would hang here.
    const int descriptor = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (descriptor < 0) {
        // ENOTDIR means that a parent in the path is a plain file, so there can be no entry below
        // it; that counts as missing, not as an error.
        if (errno == ENOENT || errno == ENOTDIR) return std::optional<std::string>{};
        return std::unexpected(errno);
    }
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(descriptor, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            // Saved first, because close may overwrite errno.
            const int error = errno;
            ::close(descriptor);
            return std::unexpected(error);
        }
        if (got == 0) break;
        // No autostart entry is this long: a device in its place is refused.
        if (text.size() > (1U << 20)) {
            ::close(descriptor);
            return std::unexpected(EFBIG);
        }
        // The size is tested before this append, so the text can end up to one buffer, 4096 bytes,
        // above the 1 MiB limit.
        text.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(descriptor);
    return std::optional<std::string>(std::move(text));
}

std::string entry_text(const fs::path& program) {
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Quorel\n"
           "Comment=Quorel koi pond live wallpaper\n"
           "Exec=" +
           exec_value(program) +
           "\n"
           "Icon=com.kelvro.quorel\n"
           "Terminal=false\n"
           "X-GNOME-Autostart-enabled=true\n";
}

// Written in place of the user's entry to mask a system one; enabled_by answers false for it
// because of the Hidden key.
constexpr std::string_view hidden_text = "[Desktop Entry]\nType=Application\nName=Quorel\nHidden=true\n";

} // namespace

// Quotes the program's path for the Exec line. With both layers of escaping, /opt/a$b becomes
// "/opt/a\\$b", the quotes included.
std::string exec_value(const fs::path& program) {
    // Inside the quotes a backslash escapes ", `, $ and \; then the value,
    // as every string of the format, writes a backslash as \\; a percent sign
    // is a field code unless doubled.
    std::string quoted = "\"";
    for (const char c : program.string()) {
        if (c == '"' || c == '`' || c == '$') {
            // Two backslashes reach the file: reading the string value leaves one, which then
            // escapes the character inside the quotes.
            quoted += "\\\\";
            quoted += c;
        } else if (c == '\\') {
            // Four backslashes reach the file, as each of the two layers halves them: four, two,
            // one.
            quoted += "\\\\\\\\";
        } else if (c == '%') {
            quoted += "%%";
        } else if (c == '\n') {
            // A raw line break would end the Exec line early, so it is written as a backslash and
            // the letter n.
            quoted += "\\n";
        } else {
            quoted += c;
        }
    }
    quoted += '"';
    return quoted;
}

// Without a user folder user_entry_ stays empty, which is_enabled passes over and set_enabled
// reports as an error. The order of the system folders is kept, as it is their precedence.
Service::Service(std::optional<fs::path> user, std::vector<fs::path> system, fs::path program)
    : program_(std::move(program)) {
    if (user) user_entry_ = *user / ENTRY;
    for (const fs::path& folder : system) system_entries_.push_back(folder / ENTRY);
}

Service Service::from(const folders::Environment& environment, fs::path program) {
    std::optional<fs::path> user;
    if (const auto config = folders::resolve(environment).config) user = config->parent_path() / "autostart";
    std::vector<fs::path> system;
    const char* dirs = environment("XDG_CONFIG_DIRS");
    // An unset and an empty variable both fall back to /etc/xdg. A list such as "/a:rel:/b" gives
    // /a/autostart and /b/autostart, in that order.
    std::string_view list = dirs != nullptr && dirs[0] != '\0' ? dirs : "/etc/xdg";
    while (!list.empty()) {
        const std::size_t colon = list.find(':');
        const std::string_view folder = list.substr(0, colon);
        list = colon == std::string_view::npos ? std::string_view{} : list.substr(colon + 1);
        // Relative folders are ignored, as the base directories say.
        if (folder.starts_with('/')) system.push_back(fs::path(folder) / "autostart");
    }
    return Service(std::move(user), std::move(system), std::move(program));
}

// The first entry found settles the answer even when it says off, which is how a hidden user entry
// masks a system one. An entry that exists but cannot be read ends the search with an error; no
// entry at all means off.
std::expected<bool, std::string> Service::is_enabled() const {
    if (user_entry_) {
        const auto text = read_entry(*user_entry_);
        if (!text) return std::unexpected(failure(*user_entry_, text.error()));
        // The outer value holds the result of the read and the inner optional tells whether the
        // entry exists, hence the double dereference.
        if (*text) return enabled_by(**text);
    }
    for (const fs::path& entry : system_entries_) {
        const auto text = read_entry(entry);
        if (!text) return std::unexpected(failure(entry, text.error()));
        if (*text) return enabled_by(**text);
    }
    return false;
}

std::expected<void, std::string> Service::set_enabled(bool on) const {
    if (!user_entry_) return std::unexpected(std::string("no home folder for the autostart entry"));
    const fs::path& entry = *user_entry_;
    bool system_entry = false;
    for (const fs::path& candidate : system_entries_) {
        const auto text = read_entry(candidate);
        if (text && *text) {
            system_entry = true;
            break;
        }
    }
    if (!on && !system_entry) {
        // An entry that is already gone is what was asked for, so ENOENT counts as success.
        if (::unlink(entry.c_str()) != 0 && errno != ENOENT) return std::unexpected(failure(entry, errno));
        return {};
    }
    // Removing the user's entry would let the system's start the program:
    // hide it instead.
    // A folder that cannot be made shows in the write's error.
    std::error_code ignored;
    fs::create_directories(entry.parent_path(), ignored);
    // Switching on writes the full entry even when the system has one, since a hidden user entry
    // may have to be replaced.
    const std::string text = on ? entry_text(program_) : std::string(hidden_text);
    if (const int error = file_write::replace(entry, text); error != 0) return std::unexpected(failure(entry, error));
    return {};
}

namespace os {

// Builds a new Service at each call, so the environment is read afresh; the link names the running
// executable, however it was started.
Service service() {
    std::error_code ignored;
    fs::path program = fs::read_symlink("/proc/self/exe", ignored);
    return Service::from([](const char* name) -> const char* { return std::getenv(name); }, std::move(program));
}

std::expected<bool, std::string> is_enabled() { return service().is_enabled(); }

} // namespace os

} // namespace quorel_desktop_lib::login_item
