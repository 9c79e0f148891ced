/*
 * Checks a cell that lends its value to many readers or one writer, and ends the process when a
 * new borrow conflicts with one still held.
 */
#include "quorel_desktop_lib/main_cell.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace quorel_desktop_lib {
namespace {

TEST(MainCell, ManyReadersOrOneWriter) {
    MainCell<std::vector<int>> cell;
    // The write borrow ends with this statement, so the reads below are allowed.
    cell.write()->push_back(1);
    const auto first = cell.read();
    const auto second = cell.read();
    EXPECT_EQ(first->size(), 1u);
    // Both readers see the same object, not copies.
    EXPECT_EQ(&*first, &*second);
}

TEST(MainCell, TakeLeavesTheValueEmpty) {
    MainCell<std::vector<int>> cell;
    *cell.write() = {1, 2, 3};
    EXPECT_EQ(cell.take(), (std::vector<int>{1, 2, 3}));
    EXPECT_TRUE(cell.read()->empty());
}

TEST(MainCellDeathTest, AConflictingBorrowStopsTheProgram) {
    // Runs each death test's child by starting the test program afresh.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    MainCell<int> cell;
    EXPECT_DEATH(
        {
            const auto reading = cell.read();
            (void)cell.write();
        },
        "^already borrowed\n");
    EXPECT_DEATH(
        {
            const auto writing = cell.write();
            (void)cell.write();
        },
        "^already borrowed\n");
    // The message differs by what is asked for: a read refused by a writer says "mutably".
    EXPECT_DEATH(
        {
            const auto writing = cell.write();
            (void)cell.read();
        },
        "^already mutably borrowed\n");
}

} // namespace
} // namespace quorel_desktop_lib
