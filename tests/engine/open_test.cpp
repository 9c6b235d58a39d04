// DB_OPEN, the catalog lookups, DB_CLOSE and the closed engine.
#include <gtest/gtest.h>

#include "engine/db.h"
#include "engine/dictionary.h"
#include "engine/state.h"
#include "support/engine_fixture.h"

using namespace kvtest;

namespace {

class OpenTest : public EngineTest {};

TEST_F(OpenTest, OpensAndClosesSmallSchema) {
    open_schema(small_schema());
    EXPECT_TRUE(engine::state().is_open);
    EXPECT_EQ(engine::state().record_type_count(), 3);
    EXPECT_EQ(db_close(), RC_OK);
    EXPECT_FALSE(engine::state().is_open);
}

}  // namespace
