// The meter's painting geometry: where the fill ends and where the centred
// status text goes.
#include <gtest/gtest.h>

#include "ui/meter.h"

namespace {

struct FillCase {
    int width;
    unsigned range;
    unsigned position;
    int fillRight;
};

class MeterFill : public testing::TestWithParam<FillCase> {};

TEST_P(MeterFill, EndsWhereThePositionSays) {
    const FillCase& c = GetParam();
    EXPECT_EQ(meterGeometry(c.width, 20, c.range, c.position, 10).fillRight, c.fillRight);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MeterFill,
    testing::Values(FillCase{200, 100, 50, 100},     // a fresh meter: half filled
                    FillCase{200, 100, 0, 0},        // nothing filled
                    FillCase{200, 100, 100, 200},    // the end of a run
                    FillCase{100, 3, 2, 66},         // truncated, not rounded
                    FillCase{218, 100, 1, 2},
                    FillCase{200, 0, 77, 0},         // range 0: empty whatever the position
                    FillCase{200, 0, 0, 0},
                    FillCase{200, 100, 150, 200},    // past the range: the whole bar
                    FillCase{30000, 1, 65535, 30000},  // no overflow on a wide control
                    FillCase{40000, 65535, 65534, 39999}));

struct TextCase {
    int width;
    int height;
    int letterHeight;
    int x;
    int y;
};

class MeterText : public testing::TestWithParam<TextCase> {};

TEST_P(MeterText, IsCentredAcrossAndAQuarterOfTheSpareHeightDown) {
    const TextCase& c = GetParam();
    MeterGeometry g = meterGeometry(c.width, c.height, 100, 30, c.letterHeight);
    EXPECT_EQ(g.textX, c.x);
    EXPECT_EQ(g.textY, c.y);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MeterText,
    testing::Values(TextCase{436, 24, 8, 218, 4},
                    TextCase{201, 20, 13, 100, 1},   // both halves truncate
                    TextCase{100, 13, 13, 50, 0},
                    TextCase{100, 5, 13, 50, -2},    // too low: above the top, rounded down
                    TextCase{100, 8, 13, 50, -2},    // -5 / 4 rounds down to -2, not -1
                    TextCase{0, 0, 0, 0, 0}));

}  // namespace
