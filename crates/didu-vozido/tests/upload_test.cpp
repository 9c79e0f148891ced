/*
 * Checks how the frame upload packs pushed bytes into its staging buffer, on a real device from
 * the GPU fixture. Each push first pads the staging with zeros to the asked alignment, then
 * appends, and returns the begin and end offsets. Offsets build on the pushes before, so tests
 * that need a fresh start call clear first. The death tests expect the process to stop with a
 * message when the buffer would overflow or the alignment is 0.
 */
#include "gpu_support.hpp"

#include "pond_render/gpu.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace pond_render::testing {
namespace {

using Range = std::pair<std::uint64_t, std::uint64_t>;

std::vector<std::byte> bytes(std::size_t count, std::uint8_t value = 0x7F) {
    return std::vector<std::byte>(count, std::byte{value});
}

class UploadTest : public GpuTest {
protected:
    // The base opens the device, so it runs first. A fatal failure there only returns from the
    // base's SetUp, hence the check before the device is used.
    void SetUp() override {
        GpuTest::SetUp();
        if (!HasFatalFailure()) upload_.emplace(gpu().device());
    }
    gpu::Upload& upload() { return *upload_; }

private:
    // Optional because the device exists only after SetUp, later than construction.
    std::optional<gpu::Upload> upload_;
};

TEST_F(UploadTest, TakesTheDeviceAlignments) {
    EXPECT_EQ(upload().uniform_alignment(), 256U);
    EXPECT_EQ(upload().storage_alignment(), 256U);
}

TEST_F(UploadTest, PadsWithZerosToTheAlignment) {
    EXPECT_EQ(upload().push_bytes(bytes(12), 256), Range(0, 12));
    EXPECT_EQ(upload().push_bytes(bytes(4), 256), Range(256, 260));
    const auto staging = upload().staging();
    // The end is not padded: 12 bytes, 244 zeros and 4 bytes make 260.
    ASSERT_EQ(staging.size(), 260U);
    auto equals = [](std::uint8_t value) { return [value](std::byte b) { return b == std::byte{value}; }; };
    EXPECT_TRUE(std::all_of(staging.begin(), staging.begin() + 12, equals(0x7F)));
    EXPECT_TRUE(std::all_of(staging.begin() + 12, staging.begin() + 256, equals(0)));
}

TEST_F(UploadTest, PushesNothingAtAnAlignedLengthAndPadsAtAnUnalignedOne) {
    struct Case {
        std::size_t before;
        std::uint64_t alignment;
        std::uint64_t at;
    };
    for (const Case& c : {Case{0, 16, 0}, Case{32, 16, 32}, Case{33, 16, 48}, Case{1, 256, 256}, Case{5, 1, 5}}) {
        upload().clear();
        // Alignment 1 adds no padding, so the length before the tested push is exactly c.before.
        if (c.before > 0) upload().push_bytes(bytes(c.before), 1);
        EXPECT_EQ(upload().push_bytes({}, c.alignment), Range(c.at, c.at))
            << c.before << " bytes, alignment " << c.alignment;
        EXPECT_EQ(upload().staging().size(), c.at);
    }
}

TEST_F(UploadTest, FillsTheBufferToItsLastByte) {
    upload().push_bytes(bytes(gpu::Upload::size - 100), 1);
    EXPECT_EQ(upload().push_bytes(bytes(100), 4),
              Range(gpu::Upload::size - 100, gpu::Upload::size));
}

TEST_F(UploadTest, ClearKeepsTheCapacity) {
    upload().push_bytes(bytes(1000), 16);
    upload().clear();
    EXPECT_TRUE(upload().staging().empty());
    // The 1000 bytes are gone: had they stayed, this push would begin at 1024.
    EXPECT_EQ(upload().push_bytes(bytes(4), 256), Range(0, 4));
}

// Queue writes take whole 4-byte words: a staging of 6 bytes goes out as 8,
// the last two zero, and the device reports no error.
TEST_F(UploadTest, WritesAnUnalignedStagingPaddedToWholeWords) {
    upload().push_bytes(bytes(6), 1);
    upload().write(gpu().queue());
    const WGPUCommandEncoderDescriptor descriptor{.label = gpu::view("after write")};
    // An empty command buffer is submitted and waited for, so that errors of the write can arrive
    // before they are counted.
    submit_and_wait(gpu(), gpu::CommandEncoder(wgpuDeviceCreateCommandEncoder(gpu().device(), &descriptor)));
    EXPECT_EQ(new_errors(), 0U);
    const auto staging = upload().staging();
    ASSERT_EQ(staging.size(), 8U);
    EXPECT_EQ(staging[5], std::byte{0x7F});
    EXPECT_EQ(staging[6], std::byte{0});
    EXPECT_EQ(staging[7], std::byte{0});
}

// Re-run in a fresh process: the device's threads make a plain fork unsafe.
class UploadDeathTest : public UploadTest {
protected:
    void SetUp() override {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        UploadTest::SetUp();
    }
};

TEST_F(UploadDeathTest, StopsOneBytePastTheBuffer) {
    upload().push_bytes(bytes(gpu::Upload::size - 100), 1);
    // 8388508 + 101 is 8388609, one too many.
    EXPECT_DEATH(upload().push_bytes(bytes(101), 1), "(^|\n)frame upload over 8388608 bytes\n$");
}

TEST_F(UploadDeathTest, StopsWhenThePaddingAlonePassesTheBuffer) {
    upload().push_bytes(bytes(gpu::Upload::size - 1), 1);
    // 8388607 rounds up to 8388609, the next multiple of 3, so even an empty push overflows.
    EXPECT_DEATH(upload().push_bytes({}, 3), "(^|\n)frame upload over 8388608 bytes\n$");
    // Padding to UINT64_MAX and adding one byte wraps a 64-bit sum to 0, which must not pass for a
    // fit. The push above ran in a child process, so the length here is still size - 1.
    EXPECT_DEATH(upload().push_bytes(bytes(1), UINT64_MAX), "(^|\n)frame upload over 8388608 bytes\n$");
}

TEST_F(UploadDeathTest, StopsOnAZeroAlignment) {
    EXPECT_DEATH(upload().push_bytes(bytes(4), 0), "(^|\n)frame upload alignment 0\n$");
}

} // namespace
} // namespace pond_render::testing
