// What a spanning pond really shows: the real program on two 1920 × 1080
// monitors under openbox and the private CPU Vulkan driver, and both
// monitors' pictures read back from the X server at one instant. The two
// pictures must be the left and the right half of one pond: they meet without
// a seam, while their outer edges do not.

#include "pond_run.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace quorel_desktop_lib::testing {
namespace {

constexpr Rect LEFT_MONITOR{0, 0, 1920, 1080};
constexpr Rect RIGHT_MONITOR{1920, 0, 1920, 1080};
// Each monitor shows 480 × 270 pond points, four pixels a point.
constexpr int POINT = 4;
constexpr int WIDTH = 1920 / POINT;
constexpr int HEIGHT = 1080 / POINT;

// A monitor's picture reduced to pond points: the mean colour of each point's
// pixels, red, green and blue from 0 to 255.
class Points {
public:
    static Points of(const std::vector<unsigned char>& pixels) {
        Points points;
        points.values_.assign(static_cast<std::size_t>(WIDTH * HEIGHT * 3), 0.0);
        if (pixels.size() != static_cast<std::size_t>(WIDTH * POINT * HEIGHT * POINT * 3)) return points;
        for (int y = 0; y < HEIGHT * POINT; ++y) {
            for (int x = 0; x < WIDTH * POINT; ++x) {
                for (int c = 0; c < 3; ++c) {
                    points.at(x / POINT, y / POINT, c) +=
                        pixels[static_cast<std::size_t>((y * WIDTH * POINT + x) * 3 + c)] / double(POINT * POINT);
                }
            }
        }
        return points;
    }

    double at(int x, int y, int c) const { return values_[static_cast<std::size_t>((y * WIDTH + x) * 3 + c)]; }

    // How far column `x` of this picture lies from column `other_x` of
    // `other`: the mean absolute difference over rows and channels.
    double column_distance(int x, const Points& other, int other_x) const {
        double sum = 0;
        for (int y = 0; y < HEIGHT; ++y) {
            for (int c = 0; c < 3; ++c) sum += std::abs(at(x, y, c) - other.at(other_x, y, c));
        }
        return sum / (HEIGHT * 3);
    }

    // Whether the picture holds more than one colour.
    bool varied() const {
        return std::ranges::any_of(values_, [&](double value) { return std::abs(value - values_.front()) > 8; });
    }

private:
    double& at(int x, int y, int c) { return values_[static_cast<std::size_t>((y * WIDTH + x) * 3 + c)]; }
    std::vector<double> values_;
};


struct PictureRun : TwinPondRun {
    bool logged(const std::string& part) const {
        return eventually([&] { return home.log_text().find(part) != std::string::npos; });
    }

    // Both monitors' pictures, read at one instant, once both show a pond
    // rather than a flat colour.
    std::optional<std::array<Points, 2>> pictures() const {
        std::optional<std::array<Points, 2>> both;
        eventually([&] {
            const std::vector<std::vector<unsigned char>> read =
                desktop->probe().pictures({LEFT_MONITOR, RIGHT_MONITOR});
            std::array<Points, 2> now{Points::of(read.at(0)), Points::of(read.at(1))};
            if (!now[0].varied() || !now[1].varied()) return false;
            both = std::move(now);
            return true;
        });
        return both;
    }
};

TEST(PondSpanPicture, EachMonitorShowsItsHalfOfOnePond) {
    PictureRun run;
    ASSERT_TRUE(run.start(R"({"onboarded": true, "displayMode": "span"})"));
    ASSERT_TRUE(run.logged("render: scale 1.00 (960x270) into 480x270")) << run.home.log_text();
    // The pond moves, and each monitor takes its frames on its own: a
    // reading may fall between the two, with the halves a frame apart. Of a
    // few readings, the one whose halves meet best is judged.
    std::optional<std::array<Points, 2>> pictures;
    double seam = 0;
    for (int reading = 0; reading < 6; ++reading) {
        std::optional<std::array<Points, 2>> now = run.pictures();
        ASSERT_TRUE(now) << "a monitor never showed a pond\n" << run.home.log_text();
        // Where the halves meet.
        const double joint = (*now)[0].column_distance(WIDTH - 1, (*now)[1], 0);
        if (!pictures || joint < seam) {
            pictures = std::move(now);
            seam = joint;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    const auto& [left, right] = *pictures;
    // Where they would meet were they swapped.
    const double outer = right.column_distance(WIDTH - 1, left, 0);
    // How far apart neighbouring columns inside the pictures typically lie.
    std::vector<double> steps;
    for (int x = 0; x + 1 < WIDTH; ++x) {
        steps.push_back(left.column_distance(x, left, x + 1));
        steps.push_back(right.column_distance(x, right, x + 1));
    }
    std::ranges::nth_element(steps, steps.begin() + static_cast<std::ptrdiff_t>(steps.size() / 2));
    const double step = steps[steps.size() / 2];
    // One pond: the halves meet like neighbouring columns of one picture.
    // Two separate ponds meet with a jump, and so do swapped halves, whose
    // outer edges would meet smoothly instead.
    EXPECT_LT(seam, 2 * step) << "seam " << seam << ", outer edges " << outer << ", typical step " << step;
    EXPECT_LT(2 * seam, outer) << "seam " << seam << ", outer edges " << outer << ", typical step " << step;

    ASSERT_TRUE(run.end()) << run.home.log_text();
}

} // namespace
} // namespace quorel_desktop_lib::testing
