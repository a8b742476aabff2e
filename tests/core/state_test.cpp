// Server records: defaults, identity and moves.
#include <gtest/gtest.h>

#include "carvell/core/state.hpp"

namespace {

// Pins what a Server record holds before anything fills it in, and what its id and icon do when it
// is moved or the icon is set again. An icon is a pointer with a separate byte count, so the tests
// check the two together: a count left beside a null pointer would describe bytes that are gone.
TEST(ServerRecord, Defaults) {
    Server s;
    EXPECT_EQ(s.name, "Unknown Server");
    EXPECT_EQ(s.status, Status::Unknown);
    EXPECT_TRUE(s.desc.empty() && s.ip.empty() && s.port.empty() && s.netver.empty());
    EXPECT_TRUE(s.players.empty() && s.max_players.empty() && s.version.empty());
    EXPECT_EQ(s.image.icon, nullptr);
    EXPECT_EQ(s.image.icon_bytes, 0u);
    EXPECT_FALSE(s.settings.laa);
    EXPECT_FALSE(s.settings.hash_warnings);
    EXPECT_TRUE(s.account.username.empty() && s.account.password.empty());
    // Pinned as numbers, so that reordering the enumerators fails here.
    EXPECT_EQ(static_cast<int>(Status::Offline), 0);
    EXPECT_EQ(static_cast<int>(Status::Online), 1);
    EXPECT_EQ(static_cast<int>(Status::Unknown), 2);
}

TEST(ServerRecord, EveryRecordHasItsOwnIdentity) {
    Server a, b;
    EXPECT_NE(a.id, b.id);
}

TEST(ServerRecord, MovingTakesTheIconAndLeavesNone) {
    Server a;
    a.image.setIcon("abc", 3);
    const auto id = a.id;
    Server b(std::move(a));
    EXPECT_EQ(a.image.icon, nullptr);
    EXPECT_EQ(a.image.icon_bytes, 0u);
    EXPECT_EQ(b.image.icon_bytes, 3u);
    // The length is given because an icon is counted bytes, not a terminated string.
    EXPECT_EQ(std::string(b.image.icon.get(), 3), "abc");
    EXPECT_EQ(b.id, id);
    Server c;
    c = std::move(b);
    EXPECT_EQ(b.image.icon_bytes, 0u);
    EXPECT_EQ(c.image.icon_bytes, 3u);
}

TEST(ServerRecord, SetIconReplacesOrClears) {
    Image image;
    image.setIcon("first", 5);
    image.setIcon("second!", 7);
    EXPECT_EQ(std::string(image.icon.get(), image.icon_bytes), "second!");
    image.setIcon("x", 0);
    EXPECT_EQ(image.icon, nullptr);
    EXPECT_EQ(image.icon_bytes, 0u);
}

}  // namespace
