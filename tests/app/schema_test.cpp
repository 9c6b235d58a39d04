// Field reads stay inside their field: a text without a NUL is its whole
// width and never the next field's bytes; integers are little-endian.
#include <gtest/gtest.h>

#include <string>

#include "app/schema.h"

namespace {

TEST(SchemaTest, TextReadsStopAtNulOrWidth) {
    app::RecordArea area{};
    area.fill('x');  // every byte that is not a field's own text
    app::write_text(area, app::kGroupName, "Sysops");
    app::write_text(area, app::kGroupHost, std::string(40, 'H'));  // cut to 31, no NUL
    EXPECT_EQ(app::group_name(area), "Sysops");
    EXPECT_EQ(app::group_host(area), std::string(31, 'H'));
    EXPECT_EQ(area[app::kGroupHost.offset + 31], 'x');  // the write stayed inside its field

    app::write_text(area, app::kGroupName, std::string(31, 'G'));
    EXPECT_EQ(app::group_name(area), std::string(31, 'G'));  // not running into the host

    app::write_text(area, app::kFileName, "ABCDEFGH.ZIP");
    app::write_text(area, app::kFileUploader, "");
    EXPECT_EQ(app::file_name(area), "ABCDEFGH.ZIP");
    EXPECT_EQ(app::file_uploader(area), "");

    app::RecordArea global{};
    global.fill('D');
    EXPECT_EQ(app::importer_directory(global).size(), 81u);
}

TEST(SchemaTest, IntegersAreLittleEndian) {
    app::RecordArea area{};
    app::write_int16(area, app::kUserSecurityLevel, -2);
    EXPECT_EQ(area[31], 0xFE);
    EXPECT_EQ(area[32], 0xFF);
    EXPECT_EQ(app::user_security_level(area), -2);

    app::write_uint32(area, app::kFileExpires, 0x89ABCDEFu);
    EXPECT_EQ(area[44], 0xEF);
    EXPECT_EQ(area[47], 0x89);
    EXPECT_EQ(app::file_expires(area), 0x89ABCDEFu);

    app::write_uint8(area, app::kGlobalSelector, app::kGlobalRecordKey);
    EXPECT_EQ(app::read_uint8(area, app::kGlobalSelector), 3);
}

TEST(SchemaTest, PlacesPastTheAreaReadNothing) {
    app::RecordArea area{};
    area.fill('z');
    EXPECT_EQ(app::read_text(area, {app::kRecordAreaSize - 3, 31}), "zzz");
    EXPECT_EQ(app::read_text(area, {app::kRecordAreaSize + 5, 31}), "");
    EXPECT_EQ(app::read_uint32(area, {app::kRecordAreaSize, 4}), 0u);
}

}  // namespace
