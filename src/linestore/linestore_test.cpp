// Line store: lookup, replacement and layout.
#include "linestore/linestore.h"

#include "support/fixture.h"

class LineStoreTest : public StoreTest {};

TEST_F(LineStoreTest, EmptyFileIsOneBlankLine) {
  open("");
  EXPECT_EQ(std::string(80, ' '), row(lookup_line(0)));
  EXPECT_EQ(0, last_line);
  EXPECT_EQ(1, global_table[1].first_line);
  EXPECT_EQ(0, global_table[1].offset);
}
