#include "player/player.hpp"

#include <gtest/gtest.h>

TEST(Player, Builds) {}
