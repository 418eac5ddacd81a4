// The cycle budget, on the emulator core's deterministic cycle counts.
#include "measure.hpp"

#include <gtest/gtest.h>

namespace {

TEST(Budget, EveryFigureWithinItsBound) {
    std::vector<bench::Figure> figures = bench::measure(IMAGE_DIR);
    ASSERT_EQ(figures.size(), 15u);
    for (const bench::Figure &f : figures) {
        EXPECT_GT(f.value, 0) << f.name;
        EXPECT_LE(f.value, f.bound) << f.name;
    }
}

}  // namespace
