// Shared by the KVREPORT tests: a fixture with a fresh database of the
// application's schema and a fixed clock, a way to run KVREPORT in-process,
// and the pieces expected outputs are written from. Expected texts use "\n"
// line ends; dos() turns them into the CR LF the program writes.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/db.h"
#include "engine/db_host.h"
#include "kvreport/driver.h"
#include "platform/text_stream.h"
#include "support/fake_clock.h"
#include "support/report_db.h"
#include "support/temp_dir.h"

namespace kvtest {

// LF -> CR LF.
inline std::string dos(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

// A text padded with spaces to `width` columns (a longer text is kept whole).
inline std::string left(std::string_view text, std::size_t width) {
    std::string s(text);
    if (s.size() < width) s.append(width - s.size(), ' ');
    return s;
}

// A number right-aligned in `width` columns.
inline std::string right(long long value, std::size_t width) {
    std::string s = std::to_string(value);
    if (s.size() < width) s.insert(0, width - s.size(), ' ');
    return s;
}

// What stands in for a repeated value of `length` characters.
inline std::string leader(std::size_t length) {
    return std::string(length, '.') + std::string(length < 30 ? 30 - length : 0, ' ');
}

// Headings on 03/14/2026 at 14:05:09, and column titles, as the reports
// print them.
inline const std::string kUsersHeading =
    "03/14/26               Kestrava Users Database Contents                14:05:09\n\n";
inline const std::string kFilesHeading =
    "03/14/26               Kestrava Files Database Contents                14:05:09\n";
inline const std::string kReceiversHeading =
    "03/14/26             Kestrava Receivers Database Contents              14:05:09\n";
inline const std::string kGroupsHeading =
    "03/14/26              Kestrava Groups Database Contents                14:05:09\n";
inline const std::string kMembersHeading =
    "03/14/26              Kestrava Members Database Contents               14:05:09\n";

inline const std::string kUsersTitles =
    "SecLvl Name                               SecLvl Name\n"
    "------ ------------------------------     ------ ------------------------------\n";
inline const std::string kFilesTitles =
    "                       By FileName, Uploader, Receivers\n"
    "\n"
    "       FileName    Expires       Uploader/Receiver(s)\n"
    "     ------------  --------  ------------------------------\n";
inline const std::string kUploadersTitles =
    "                            By Uploader, FileName\n"
    "\n"
    "                       Uploader                FileName    Expires\n"
    "             ------------------------------  ------------  --------\n";
inline const std::string kReceiversTitles =
    "                            By Receiver, FileName\n"
    "\n"
    "                       Receiver                FileName    Expires\n"
    "             ------------------------------  ------------  --------\n";
inline const std::string kGroupsTitles =
    "                             By Group, Host/Member\n"
    "\n"
    "                 Group                         Host/Member\n"
    "     ------------------------------  ------------------------------\n";
inline const std::string kHostsTitles =
    "                                 By Host, Group\n"
    "\n"
    "                    Host                            Group\n"
    "        ------------------------------  ------------------------------\n";
inline const std::string kMembersTitles =
    "                                By Member, Group\n"
    "\n"
    "                   Member                           Group\n"
    "        ------------------------------  ------------------------------\n";

// The notice KVREPORT shows before its usage and undefined-report texts.
inline const std::string kNotice = "\nKVREPORT - reports on the contents of the Kestrava door's database\n\n";

class KvreportTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(write_report_dictionary(dir));
        ASSERT_EQ(open_report_database(dir), RC_OK);
    }

    void TearDown() override {
        if (engine::db_is_open()) db_close();
        engine::db_use_file_system(nullptr);
    }

    // Closes the database built so far and runs KVREPORT on it; the output
    // as written (CR LF), the exit code in `code`.
    std::string run(std::vector<std::string_view> arguments) {
        if (engine::db_is_open()) {
            EXPECT_EQ(db_close(), RC_OK);
        }
        std::string text;
        platform::TextWriter out;
        out.open_string(text);
        code = kvreport::run(arguments, clock, out, [this]() -> std::int16_t {
            ++opens;
            return open_report_database(dir);
        });
        EXPECT_TRUE(out.close());
        return text;
    }

    TempDir dir;
    FakeClock clock{platform::DosDate{14, 3, 2026}, platform::DosTime{14, 5, 9, 0}};
    int opens = 0;
    int code = -1;
};

}  // namespace kvtest
