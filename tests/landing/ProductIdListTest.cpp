// Product-id lists: whole tokens in their normal form, never pieces of other ids.
#include <gtest/gtest.h>

#include "tray/ProductIdList.h"

namespace {

TEST(ProductIdList, IdsAreWholeTokensInOneForm)
{
    struct Case {
        const char* list;
        WORD pid;
        bool holds;
    };
    const Case cases[] = {
        {"pid_4a02", 0x4a02, true},   {"PID_4A02,pid_2d66", 0x2d66, true},
        {"0x41e1", 0x41e1, true},     {"pid_41e1", 0x41, false},  // "41" is inside the text, but not the id
        {"pid_41e1", 0x1e1, false},   {"pid_0041", 0x41, true},
        {"pid_41", 0x41, true},       {"0x2D66; 0x2D67 |0x2d68", 0x2d68, true},
        {"2d66 2d67", 0x2d67, true},  {"pid_2d66x", 0x2d66, false},
        {"pid_12345", 0x2345, false}, {"", 0x0000, false},
        {"pid_", 0x0000, false},      {" , ", 0x0000, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ProductIdListHolds(c.list, c.pid), c.holds) << c.list << " / " << std::hex << c.pid;
    EXPECT_TRUE(ProductIdMatches("0x2D66", 0x2d66));
    EXPECT_FALSE(ProductIdMatches("0x2d", 0x2d66));
    EXPECT_FALSE(ProductIdMatches("", 0));
    EXPECT_EQ(NormalizedProductId("0xAB"), "00ab");
}

}  // namespace
