/*
 * Shows that a test including the utility header builds and links.
 */
#include <gtest/gtest.h>
#include "util/utils.h"
TEST(Smoke, Links) { SUCCEED(); }
