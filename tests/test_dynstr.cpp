// The byte string: capacities, bounds, splitting and reading files.
#include "dynstr.h"

#include <gtest/gtest.h>

TEST(DynStr, NewHasOneByteOfStorage) {
    DynStr s = str_new();
    EXPECT_EQ(s.length, 0u);
    EXPECT_EQ(s.capacity, 1u);
    str_dealloc(&s);
}
