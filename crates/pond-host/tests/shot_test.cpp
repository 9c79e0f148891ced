// Where the pictures of a screenshot burst go.

#include "pond_host/shot.hpp"

#include <gtest/gtest.h>

namespace pond_host::shot {
namespace {

// The second argument is the length of the burst and the third the index of the picture. A length
// of 0 or 1 gives the path back untouched: "shot" gains no extension, and index 5 is ignored.
TEST(BurstFile, ASingleShotUsesTheConfiguredPath) {
    EXPECT_EQ(burst_file("/tmp/x/pond.png", 0, 0), "/tmp/x/pond.png");
    EXPECT_EQ(burst_file("/tmp/x/pond.png", 1, 0), "/tmp/x/pond.png");
    EXPECT_EQ(burst_file("shot", 1, 5), "shot");
}

TEST(BurstFile, ABurstNumbersItsFilesAfterTheStem) {
    struct Case {
        const char* path;
        std::uint32_t taken;
        const char* file;
    };
    // The index is padded to three digits but never cut, so 1234 stays whole. Only the last
    // extension is replaced, and a leading dot belongs to the stem. A path without a usable file
    // name, or with one that is not UTF-8, takes "shot".
    const Case cases[] = {
        {"pond.png", 0, "pond-000.png"},
        {"/tmp/x/pond.png", 1, "/tmp/x/pond-001.png"},
        {"/tmp/x/pond.png", 2, "/tmp/x/pond-002.png"},
        {"frames/pond", 12, "frames/pond-012.png"},
        {"a.tar.gz", 0, "a.tar-000.png"},
        {"/tmp/.hidden", 0, "/tmp/.hidden-000.png"},
        {"pond.", 0, "pond-000.png"},
        {"pond.png", 1234, "pond-1234.png"},
        {"pond.png", 4'294'967'295u, "pond-4294967295.png"},
        {"/tmp/x/", 0, "/tmp/x/shot-000.png"},
        {"/tmp/x/..", 3, "/tmp/x/../shot-003.png"},
        {".", 0, "./shot-000.png"},
        {"/tmp/\xFF\xFE.png", 0, "/tmp/shot-000.png"},
        {"/tmp/caf\xC3\xA9.png", 0, "/tmp/caf\xC3\xA9-000.png"},
    };
    for (const auto& c : cases) EXPECT_EQ(burst_file(c.path, 3, c.taken), c.file) << c.path;
}

} // namespace
} // namespace pond_host::shot
