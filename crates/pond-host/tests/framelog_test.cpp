// The frame log: its rows, the CSV text, the 216,000-row limit with the
// count of callbacks beyond it, and write failures.

#include "pond_host/framelog.hpp"

#include "temp_folder.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <system_error>

namespace pond_host::framelog {
namespace {

using test_support::read_file;
using test_support::TempFolder;
using test_support::write_file;

// Pins the exact text of the frame log and what its buffer does at the limit. A row is filled
// through row() after start_row() has reset it, record() appends it to storage reserved when the
// log is made, and write() puts the header and the recorded rows into the file. Whole lines are
// compared, because a reader of the CSV depends on the column order, the decimals and the spelling
// of true and false.
TEST(FrameLogCsv, WritesTheDocumentedColumns) {
    FrameRow row;
    row.callback_seconds = 12.0166666;
    row.fps = 30;
    row.steps = 1;
    row.rendered = true;
    row.prepare_ms = 1.25f;
    row.submit_ms = 0.3125f;
    EXPECT_EQ(csv_line(row), "12.016667,30,1,true,0.0000,1.2500,0.3125,0.0000,false");
    row = FrameRow{};
    row.surface_unavailable = true;
    row.fps = 4'294'967'295u;
    // The nearest float to 123456.78 is 123456.78125, exactly between two values of four decimals;
    // the tie goes to the even digit, hence .7812 and not .7813.
    row.submit_ms = 123456.78f;
    EXPECT_EQ(csv_line(row), "0.000000,4294967295,0,false,0.0000,0.0000,123456.7812,0.0000,true");
}

TEST(FrameLogCsv, TheLongestNumbersFitTheLine) {
    FrameRow row;
    row.callback_seconds = -std::numeric_limits<double>::max();
    row.acquire_ms = row.prepare_ms = row.submit_ms = row.present_ms = -std::numeric_limits<float>::max();
    row.fps = row.steps = std::numeric_limits<std::uint32_t>::max();
    row.rendered = row.surface_unavailable = false;
    const std::string line = csv_line(row);
    // Sign, 309 digits, point and six decimals make 317 characters; four floats of sign, 39
    // digits, point and four decimals add 180; two counts of ten digits, two words false and eight
    // commas bring the line to 535. A buffer for one line needs at least that room.
    EXPECT_EQ(line.size(), (1 + 309 + 7) + 4 * (1 + 39 + 5) + 2 * 10 + 2 * 5 + 8);
    EXPECT_TRUE(line.starts_with("-17976931348623157081452742373170435679807056752584499659891747680315726078"));
    EXPECT_TRUE(line.ends_with(",-340282346638528859811704183484516925440.0000,false")) << line;
    row.callback_seconds = std::numeric_limits<double>::quiet_NaN();
    row.prepare_ms = std::numeric_limits<float>::infinity();
    EXPECT_EQ(csv_line(row).substr(0, 4), "nan,");
}

TEST(FrameLog, WritesTheHeaderAndTheRowsInOrder) {
    TempFolder temp;
    FrameLog log(temp.path() / "frames.csv");
    EXPECT_EQ(log.rows().capacity(), capacity);
    for (std::uint32_t i = 0; i < 3; ++i) {
        log.start_row();
        EXPECT_GE(log.row().callback_seconds, 0.0);
        // start_row() has put a real time here; a fixed one makes the expected file text
        // repeatable.
        log.row().callback_seconds = 0.5 * i;
        log.row().steps = i;
        log.row().fps = 20;
        log.row().rendered = i != 1;
        log.record();
    }
    testing::internal::CaptureStderr();
    ASSERT_TRUE(log.write());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(read_file(temp.path() / "frames.csv"),
              "callback_seconds,fps,steps,rendered,acquire_ms,prepare_ms,submit_ms,present_ms,surface_unavailable\n"
              "0.000000,20,0,true,0.0000,0.0000,0.0000,0.0000,false\n"
              "0.500000,20,1,false,0.0000,0.0000,0.0000,0.0000,false\n"
              "1.000000,20,2,true,0.0000,0.0000,0.0000,0.0000,false\n");
}

TEST(FrameLog, StartingARowClearsEveryColumn) {
    TempFolder temp;
    FrameLog log(temp.path() / "frames.csv");
    log.row().fps = 30;
    log.row().rendered = true;
    log.row().surface_unavailable = true;
    log.row().prepare_ms = 3;
    log.start_row();
    // A copy, with the one column that start_row() fills set back to zero, can be compared with a
    // default row.
    FrameRow cleared = log.row();
    cleared.callback_seconds = 0;
    EXPECT_EQ(cleared, FrameRow{});
}

TEST(FrameLog, CallbacksBeyondTheBufferAreCountedAndReported) {
    TempFolder temp;
    FrameLog log(temp.path() / "frames.csv");
    const auto* storage = log.rows().data();
    // Five more than the limit, so 216,000 rows are kept and dropped() ends at 5.
    for (std::size_t i = 0; i < 216'005; ++i) {
        log.start_row();
        log.row().steps = static_cast<std::uint32_t>(i % 6);
        log.record();
    }
    EXPECT_EQ(log.rows().size(), 216'000u);
    EXPECT_EQ(log.rows().data(), storage); // recording never moved the rows
    EXPECT_EQ(log.dropped(), 5u);

    testing::internal::CaptureStderr();
    ASSERT_TRUE(log.write());
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "frame log: 5 callbacks beyond the 216000-row buffer were not recorded\n");
    const std::string text = read_file(temp.path() / "frames.csv");
    EXPECT_TRUE(text.starts_with(std::string(header) + "\n"));
    EXPECT_TRUE(text.ends_with("\n"));
    const auto lines = std::count(text.begin(), text.end(), '\n');
    EXPECT_EQ(lines, 216'001);
}

TEST(FrameLog, AFileThatCannotBeWrittenGivesTheSystemsText) {
    TempFolder temp;
    FrameLog missing_folder(temp.path() / "no-such-folder" / "frames.csv");
    const auto written = missing_folder.write();
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), std::generic_category().message(ENOENT));

    // On Linux this device opens normally but fails writes with ENOSPC. So little text can sit in
    // a stream buffer until it is flushed, so the result of the flush has to reach the caller too.
    FrameLog full("/dev/full");
    full.start_row();
    full.record();
    testing::internal::CaptureStderr();
    const auto flushed = full.write();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    ASSERT_FALSE(flushed);
    EXPECT_EQ(flushed.error(), std::generic_category().message(ENOSPC));
}

TEST(FrameLog, AnEmptyLogWritesTheHeaderOnly) {
    TempFolder temp;
    FrameLog log(temp.path() / "frames.csv");
    // Longer than the header, so leftover text would show if the file were opened without
    // truncation.
    write_file(temp.path() / "frames.csv", "an older, longer file that is truncated first");
    ASSERT_TRUE(log.write());
    EXPECT_EQ(read_file(temp.path() / "frames.csv"), std::string(header) + "\n");
}

} // namespace
} // namespace pond_host::framelog
