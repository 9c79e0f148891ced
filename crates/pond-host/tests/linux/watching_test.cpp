// One library watcher for all ponds: a burst of saves reloads every living
// pond once, in the order they registered, on the main loop.

#include "pond_host/watching.hpp"

#include "main_loop.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace pond_host::watching {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The watcher lives as long as the thread, so every test of the process
// shares its library folders: a user folder that does not exist before the
// first registration, and a second one.
const fs::path& base() {
    static const fs::path path = [] {
        std::string pattern = (fs::temp_directory_path() / "quorel-watch-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "cannot make a temporary folder";
        fs::create_directories(fs::path(pattern) / "shipped");
        return fs::path(pattern);
    }();
    return path;
}

fs::path user_root() { return base() / "user" / "library"; }

class FakePond final : public Pond {
public:
    FakePond(std::string name, std::vector<std::string>& log) : name_(std::move(name)), log_(log) {}
    std::vector<fs::path> library_roots() const override { return {user_root(), base() / "shipped"}; }
    void reload() override { log_.push_back(name_); }

private:
    std::string name_;
    std::vector<std::string>& log_;
};

void write(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << text;
}

class WatchingTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Whatever earlier tests left on the loop runs before this test's
        // ponds exist.
        testing::run_for(400ms);
    }
    std::vector<std::string> log_;
};

TEST_F(WatchingTest, CreatesTheMissingUserFolderAndWatches) {
    auto pond = std::make_shared<FakePond>("a", log_);
    watch_files(pond);
    EXPECT_TRUE(watching());
    EXPECT_TRUE(fs::is_directory(user_root()));
}

TEST_F(WatchingTest, ABurstOfSavesReloadsEveryPondOnceInStartOrder) {
    auto first = std::make_shared<FakePond>("first", log_);
    auto second = std::make_shared<FakePond>("second", log_);
    watch_files(first);
    watch_files(second);
    ASSERT_TRUE(watching());
    for (int i = 0; i < 10; ++i) write(user_root() / "overrides" / "koi-pond.json", "{\"n\": " + std::to_string(i) + "}");
    ASSERT_TRUE(testing::run_until([&] { return log_.size() >= 2; }, 10s));
    testing::run_for(500ms);
    EXPECT_EQ(log_, (std::vector<std::string>{"first", "second"}));
}

TEST_F(WatchingTest, APartialWriteReloadsNothingAndItsRenameDoes) {
    auto pond = std::make_shared<FakePond>("pond", log_);
    watch_files(pond);
    ASSERT_TRUE(watching());
    const fs::path partial = user_root() / "overrides" / "sky-pool.json.partial";
    write(partial, "{}");
    testing::run_for(600ms);
    EXPECT_TRUE(log_.empty());
    fs::rename(partial, user_root() / "overrides" / "sky-pool.json");
    ASSERT_TRUE(testing::run_until([&] { return !log_.empty(); }, 10s));
    EXPECT_EQ(log_, std::vector<std::string>{"pond"});
}

TEST_F(WatchingTest, AReleasedPondIsSkippedAndDroppedAtTheNextRegistration) {
    auto kept = std::make_shared<FakePond>("kept", log_);
    auto released = std::make_shared<FakePond>("released", log_);
    watch_files(released);
    watch_files(kept);
    released.reset();
    reload_all_on_main();
    EXPECT_EQ(log_, std::vector<std::string>{"kept"});
    auto later = std::make_shared<FakePond>("later", log_);
    watch_files(later);
    // Only the living ponds of this test are left.
    EXPECT_EQ(registered(), 2u);
}

} // namespace
} // namespace pond_host::watching
