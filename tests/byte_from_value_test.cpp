// The one rule by which a computed value becomes a stored byte.  The
// converters keep their values inside the byte scale or limit them, so the
// far ends of the rule are pinned here, on the header they all include.
#include <gtest/gtest.h>

#include <limits>

#include "color/byte_from_value.h"

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

TEST(ByteFromValue, TruncatesAndKeepsTheLowEightBits)
{
    const struct {
        const char *name;
        double v;
        int plain;   // byte_from_value
        int limited; // byte_from_limited_value
    } cases[] = {
        {"zero", 0.0, 0, 0},
        {"negative zero", -0.0, 0, 0},
        {"just below 1", 0.9999999999999999, 0, 0},
        {"242.3775", 242.3775, 242, 242},
        {"255.9", 255.9, 255, 255},
        {"256 wraps or limits", 256.0, 0, 255},
        {"280 wraps or limits", 280.0, 24, 255},
        {"300 wraps or limits", 300.0, 44, 255},
        {"-0.5 truncates toward zero", -0.5, 0, 0},
        {"-1 wraps or limits", -1.0, 255, 0},
        {"-255.5", -255.5, 1, 0},
        {"largest below 2^63", 9223372036854774784.0, 0, 255},
        {"2^63 is outside", 9223372036854775808.0, 0, 255},
        {"-2^63 is inside", -9223372036854775808.0, 0, 0},
        {"below -2^63", -9223372036854777856.0, 0, 0},
        {"1e300", 1e300, 0, 255},
        {"not a number", kNaN, 0, 0},
        {"+infinity", kInf, 0, 0},
        {"-infinity", -kInf, 0, 0},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(byte_from_value(c.v), c.plain) << c.name;
        EXPECT_EQ(byte_from_limited_value(c.v), c.limited) << c.name;
    }
}

TEST(ByteFromValue, ComponentMaximumKeepsItsLowEightBits)
{
    EXPECT_EQ(component_max(255), 255u);
    EXPECT_EQ(component_max(0x1FF), 255u);
    EXPECT_EQ(component_max(256), 0u);
    EXPECT_EQ(component_max(-1), 255u);
}

} // namespace
