// Drive letters mapped to host folders: the conversion of DOS paths, the
// KV_DRIVE_<LETTER> variables, and names looked up without regard to case
// below a mapped drive's folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/dos_path.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace {

using kvtest::ScopedEnv;

// Takes the place of the environment lookup; an empty result means the drive is not mapped. It
// knows upper-case letters only, so the "c:" case passes only if the conversion raises the letter
// before asking.
std::string test_drives(char letter) {
    switch (letter) {
        case 'C': return "/srv/bbs";
        case 'D': return "/srv/d/";  // a trailing separator is not doubled
        case 'E': return "/";
        default: return "";
    }
}

// The name becomes the last part of the test's name, so it must be unique and made of letters,
// digits or underscores.
struct SyntaxCase {
    const char* name;
    const char* dos;
    const char* host;
};

// GoogleTest finds this by argument-dependent lookup and prints the DOS path; without it a failure
// would show the raw bytes of the struct.
void PrintTo(const SyntaxCase& c, std::ostream* os) { *os << '"' << c.dos << '"'; }

class DosToHostTest : public ::testing::TestWithParam<SyntaxCase> {};

TEST_P(DosToHostTest, Converts) {
    EXPECT_EQ(platform::dos_to_host_syntax(GetParam().dos, test_drives), GetParam().host);
}

// A mapped drive gives folder, one separator, then the rest: "D:\FILES" is "/srv/d/" plus "FILES".
// Only separators where the two parts meet are dropped, so a later "//" stays. An unmapped letter
// is removed and the remaining path is kept.
INSTANTIATE_TEST_SUITE_P(
    Paths, DosToHostTest,
    ::testing::Values(SyntaxCase{"Mapped", "C:\\BBS\\UTI\\UTIIMPRT.EXE", "/srv/bbs/BBS/UTI/UTIIMPRT.EXE"},
                      SyntaxCase{"LowerCaseLetter", "c:\\bbs\\uti", "/srv/bbs/bbs/uti"},
                      SyntaxCase{"DriveRelative", "C:BBS\\UTI", "/srv/bbs/BBS/UTI"},
                      SyntaxCase{"DriveAlone", "C:", "/srv/bbs"},
                      SyntaxCase{"DriveRoot", "C:\\", "/srv/bbs"},
                      SyntaxCase{"OnlyTheJointTidied", "C:/BBS//UTI", "/srv/bbs/BBS//UTI"},
                      SyntaxCase{"FolderEndsInSlash", "D:\\FILES", "/srv/d/FILES"},
                      SyntaxCase{"FolderIsRoot", "E:\\FILES", "/FILES"},
                      SyntaxCase{"Unmapped", "F:\\BBS\\UTI", "/BBS/UTI"},
                      SyntaxCase{"UnmappedRelative", "F:KV01CDB.DBD", "KV01CDB.DBD"},
                      SyntaxCase{"NoDrive", "BBS\\UTI", "BBS/UTI"},
                      SyntaxCase{"RootOfNoDrive", "\\UTIIMPRT.EXE", "/UTIIMPRT.EXE"},
                      SyntaxCase{"UnderscoreIsNoDrive", "_:VAROZIVU.1", "_:VAROZIVU.1"},
                      SyntaxCase{"DigitIsNoDrive", "1:X", "1:X"},
                      SyntaxCase{"Empty", "", ""}),
    [](const ::testing::TestParamInfo<SyntaxCase>& info) { return std::string(info.param.name); });

TEST(DriveFolderTest, ReadsTheVariableOfTheUpperCaseLetter) {
    ScopedEnv c("KV_DRIVE_C", "/srv/bbs");
    // Set to empty rather than left unset, to show that both mean the same and that a real
    // KV_DRIVE_Q on the host cannot disturb the test.
    ScopedEnv q("KV_DRIVE_Q", "");
    EXPECT_EQ(platform::drive_folder('C'), "/srv/bbs");
    EXPECT_EQ(platform::drive_folder('c'), "/srv/bbs");
    EXPECT_EQ(platform::drive_folder('Q'), "");  // empty: not mapped
    EXPECT_EQ(platform::drive_folder(':'), "");
    // Without a second argument the conversion takes its folders from the environment variables.
    EXPECT_EQ(platform::dos_to_host_syntax("c:\\BBS\\UTI"), "/srv/bbs/BBS/UTI");
    EXPECT_EQ(platform::dos_to_host_syntax("Q:\\BBS\\UTI"), "/BBS/UTI");
}

TEST(DriveFolderTest, NamesBelowTheFolderAreFoundWithoutRegardToCase) {
#ifdef _WIN32
    GTEST_SKIP() << "Windows paths are used as given";
#endif
    kvtest::TempDir dir;
    std::filesystem::create_directories(dir.file("Bbs/uti"));
    kvtest::write_text(dir.file("Bbs/uti/UtiImprt.exe"), "");
    ScopedEnv c("KV_DRIVE_C", dir.path());
    // The folders and the file are on disk in mixed case and asked for in upper case; the result
    // must carry the names as they are on disk.
    EXPECT_EQ(platform::resolve_host_path("C:\\BBS\\UTI\\UTIIMPRT.EXE"), dir.file("Bbs/uti/UtiImprt.exe"));
    // A file about to be created keeps its name as written, in the folder found.
    EXPECT_EQ(platform::resolve_host_path("C:\\BBS\\UTI\\_AROZIVU.1"), dir.file("Bbs/uti/_AROZIVU.1"));
}

}  // namespace
