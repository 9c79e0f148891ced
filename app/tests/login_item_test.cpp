// Launch at login through XDG autostart entries: which entry is in force,
// what turning it on and off writes, and the errors.

#include "quorel_desktop_lib/login_item.hpp"

#include "linux/support.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace quorel_desktop_lib::login_item {
namespace {

namespace fs = std::filesystem;

// Creates missing parent folders and replaces the old content, so a test can call it repeatedly on
// one entry.
void write(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << text;
}

// The arguments of an entry's Exec value, as a launcher reads them: the
// string escapes first, then the quoting.
std::vector<std::string> exec_arguments(const std::string& value) {
    // First pass, string escapes. A single backslash in a program's name is written as four in the
    // value: this pass turns four into two, and the quoting pass below turns two into one.
    std::string unescaped;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '\\' && i + 1 < value.size()) {
            const char next = value[++i];
            // Besides n, s and t, the character after a backslash stands for itself, so an escaped
            // backslash gives one backslash.
            unescaped += next == 'n' ? '\n' : next == 's' ? ' ' : next == 't' ? '\t' : next;
        } else {
            unescaped += value[i];
        }
    }
    std::vector<std::string> arguments;
    std::string current;
    bool quoted = false;
    // Tells an empty quoted argument, which counts, from no argument at all, which does not.
    bool started = false;
    for (std::size_t i = 0; i < unescaped.size(); ++i) {
        const char c = unescaped[i];
        if (quoted) {
            if (c == '\\' && i + 1 < unescaped.size()) {
                current += unescaped[++i];
            } else if (c == '"') {
                quoted = false;
            } else if (c == '%' && i + 1 < unescaped.size() && unescaped[i + 1] == '%') {
                // Inside quotes a doubled percent sign comes out as one, so "/x/100%%/q" reads as
                // /x/100%/q.
                current += unescaped[++i];
            } else {
                current += c;
            }
        } else if (c == '"') {
            quoted = started = true;
        } else if (c == ' ') {
            // Several spaces in a row add no empty arguments.
            if (started) arguments.push_back(current);
            current.clear();
            started = false;
        } else {
            current += c;
            started = true;
        }
    }
    // The last argument has no space after it to push it, so it is added here.
    if (started) arguments.push_back(current);
    return arguments;
}

std::string exec_of(const std::string& entry) {
    // The leading newline keeps a key such as TryExec from matching. The pattern is six characters
    // long, hence the offset of 6 to the value's start. If no newline follows, substr stops at the
    // end of the text.
    const std::size_t at = entry.find("\nExec=");
    if (at == std::string::npos) return {};
    const std::size_t end = entry.find('\n', at + 1);
    return entry.substr(at + 6, end - at - 6);
}

class LoginItem : public ::testing::Test {
protected:
    fs::path root() const { return temporary_.path(); }
    fs::path user() const { return root() / "config" / "autostart"; }
    fs::path system() const { return root() / "xdg" / "autostart"; }
    // Tests build a new service for nearly every call, so what is_enabled reports has to come from
    // the files and not from memory. The folder named "first" is never created here, which makes
    // the lookup pass over a missing folder before it reaches the system one.
    Service service(const fs::path& program = "/opt/quorel/bin/quorel") const {
        return Service(user(), {root() / "first" / "autostart", system()}, program);
    }

private:
    testing::TempFolder temporary_;
};

TEST_F(LoginItem, NoEntryIsOffAndTurningItOnWritesTheUsersEntry) {
    // The result can also carry an error, so comparing it with false checks both that the lookup
    // succeeded and that the answer is off.
    EXPECT_EQ(service().is_enabled(), false);
    ASSERT_TRUE(service().set_enabled(true));
    EXPECT_EQ(service().is_enabled(), true);
    const auto text = testing::read_text(user() / ENTRY);
    ASSERT_TRUE(text);
    EXPECT_TRUE(text->starts_with("[Desktop Entry]\n"));
    EXPECT_EQ(exec_arguments(exec_of(*text)), std::vector<std::string>{"/opt/quorel/bin/quorel"});
    // No temporary file may stay beside the finished entry.
    EXPECT_FALSE(fs::exists(user() / (std::string(ENTRY) + ".tmp")));

    ASSERT_TRUE(service().set_enabled(false));
    // With no system entry to hide, turning it off removes the user's file altogether.
    EXPECT_FALSE(fs::exists(user() / ENTRY));
    EXPECT_EQ(service().is_enabled(), false);
}

TEST_F(LoginItem, TheExecValueParsesBackToTheProgramWhateverItsName) {
    // Each name holds characters that need care in an Exec value: a space, a double quote, a
    // dollar sign with backticks, a backslash, and a percent sign. Each pass overwrites the entry
    // of the one before.
    for (const std::string program :
         {"/opt/my apps/quorel", "/home/a\"b/quorel", "/x/$HOME/`id`/q", "/x/back\\slash", "/x/100%/q"}) {
        ASSERT_TRUE(service(program).set_enabled(true)) << program;
        const auto text = testing::read_text(user() / ENTRY);
        ASSERT_TRUE(text);
        EXPECT_EQ(exec_arguments(exec_of(*text)), std::vector<std::string>{program}) << exec_of(*text);
    }
}

TEST_F(LoginItem, TheUsersEntryHidesASystemEntryOfTheSameName) {
    write(system() / ENTRY, "[Desktop Entry]\nType=Application\nExec=quorel\n");
    EXPECT_EQ(service().is_enabled(), true);
    // This key set to false switches an entry off even without a Hidden line.
    write(system() / ENTRY, "[Desktop Entry]\nExec=quorel\nX-GNOME-Autostart-enabled=false\n");
    EXPECT_EQ(service().is_enabled(), false);
    // Puts the system entry back in force, so the off state checked below can only come from the
    // user's entry.
    write(system() / ENTRY, "[Desktop Entry]\nExec=quorel\n");

    // Off with a system entry: removing ours would let that one start us.
    ASSERT_TRUE(service().set_enabled(false));
    const auto hidden = testing::read_text(user() / ENTRY);
    ASSERT_TRUE(hidden);
    EXPECT_NE(hidden->find("\nHidden=true\n"), std::string::npos);
    EXPECT_EQ(service().is_enabled(), false);
    // Turning it on again must undo the Hidden line in the user's own entry.
    ASSERT_TRUE(service().set_enabled(true));
    EXPECT_EQ(service().is_enabled(), true);
}

TEST_F(LoginItem, OnlyTheDesktopEntryGroupCounts) {
    // Hidden stands in a later group here and must not count. The carriage returns check that
    // Windows line ends do not spoil the group header.
    write(user() / ENTRY, "[Desktop Entry]\r\nExec=quorel\r\n[Desktop Action x]\nHidden=true\n");
    EXPECT_EQ(service().is_enabled(), true);
    // Spaces around the equals sign are accepted.
    write(user() / ENTRY, "[Desktop Entry]\nHidden = true\n");
    EXPECT_EQ(service().is_enabled(), false);
}

TEST_F(LoginItem, AFileWhereTheFolderBelongsFailsWithItsPath) {
    // Creates a regular file at the path that user() names as a folder, so the entry's path runs
    // through a non-folder.
    write(root() / "config" / "autostart", "not a folder");
    const auto result = service().set_enabled(true);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), (user() / ENTRY).string() + ": Not a directory");
    // Looking up the entry through that file counts as no entry, so the answer is a plain off and
    // not an error.
    EXPECT_EQ(service().is_enabled(), false);
}

TEST_F(LoginItem, AnEntryThatCannotBeReadIsAnError) {
    // Here the entry's own path is a folder: something is there but cannot be read, which must not
    // pass for off.
    fs::create_directories(user() / ENTRY);
    const auto state = service().is_enabled();
    ASSERT_FALSE(state);
    EXPECT_EQ(state.error(), (user() / ENTRY).string() + ": Is a directory");
}

TEST_F(LoginItem, TheFoldersComeFromTheEnvironment) {
    // XDG_CONFIG_HOME is left out, so the user's folder has to be derived from HOME as
    // /home/u/.config.
    const std::map<std::string, std::string> variables{
        {"HOME", "/home/u"}, {"XDG_CONFIG_DIRS", "/etc/one:relative:/etc/two"}};
    // Answers as getenv does, with a null pointer for an unset name. The pointers stay valid as
    // long as the map does.
    const auto environment = [&](const char* name) -> const char* {
        const auto found = variables.find(name);
        return found == variables.end() ? nullptr : found->second.c_str();
    };
    const Service from = Service::from(environment, "/usr/bin/quorel");
    ASSERT_TRUE(from.user_entry());
    EXPECT_EQ(*from.user_entry(), fs::path("/home/u/.config/autostart") / ENTRY);
}

} // namespace
} // namespace quorel_desktop_lib::login_item
