// The tools on damaged and malformed input: mutated schema texts, dictionary
// files, JSON lines and data files are refused or reported, never read or
// written out of bounds (these tests earn their keep under the sanitizers).
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "platform/file_system.h"
#include "engine/dictionary.h"
#include "support/temp_dir.h"
#include "tools/kvddl/ddl.h"
#include "tools/kvdump/dump.h"
#include "tools/records/json.h"
#include "tools/records/record_input.h"
#include "tools/tool_fixture.h"

namespace kvtest {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A copy of `in` with a few bytes changed, inserted or cut.
template <typename S>
S mutate(const S& in, std::mt19937& random) {
    S out = in;
    // One to four edits. The loop stops early once a cut has emptied the text, because the
    // remainder by a size of 0 below is undefined.
    const int edits = 1 + static_cast<int>(random() % 4);
    for (int e = 0; e < edits && !out.empty(); ++e) {
        const std::size_t at = random() % out.size();
        switch (random() % 4) {
            case 0: out[at] = static_cast<typename S::value_type>(random()); break;
            // Inserts before an existing element, so nothing is ever added behind the last one.
            case 1: out.insert(out.begin() + static_cast<long>(at), static_cast<typename S::value_type>(random())); break;
            case 2: out.erase(out.begin() + static_cast<long>(at)); break;
            // Cuts everything from `at` on; at 0 nothing is left.
            default: out.resize(at); break;
        }
    }
    return out;
}

TEST(ToolRobustness, MutatedSchemasAreCompiledOrRefused) {
    const std::string schema = read_text(example("kestrava.ddl"));
    // The seed is fixed and the generator's sequence is set by the standard, so a failing round
    // comes back on the next run.
    std::mt19937 random(11);
    for (int i = 0; i < 3000; ++i) {
        const std::string text = mutate(schema, random);
        Bytes out;
        std::vector<tools::SchemaError> errors;
        // Both outcomes are fine, but they must not mix: success means no errors and an image that
        // decodes to a valid catalog, refusal means at least one error with a line number.
        if (tools::compile_schema(text, out, errors)) {
            EXPECT_TRUE(errors.empty());
            format::Catalog c;
            ASSERT_TRUE(format::decode_dictionary(out.data(), out.size(), c));
            EXPECT_EQ(format::validate_catalog(c), "") << text;
        } else {
            ASSERT_FALSE(errors.empty());
            for (const auto& e : errors) EXPECT_GE(e.line, 1);
        }
    }
}

TEST(ToolRobustness, MutatedDictionariesPrint) {
    Bytes good;
    std::vector<tools::SchemaError> errors;
    ASSERT_TRUE(tools::compile_schema(read_text(example("kestrava.ddl")), good, errors));
    std::mt19937 random(12);
    for (int i = 0; i < 3000; ++i) {
        Bytes bytes = good;
        // The offsets start behind the header, which stays as compiled. That is why decoding must
        // still succeed below, whatever the entries now say.
        for (int e = 0; e < 3; ++e) bytes[format::kDictionaryHeaderSize + random() % (bytes.size() - 128)] =
                                        static_cast<std::uint8_t>(random());
        format::Catalog c;
        ASSERT_TRUE(format::decode_dictionary(bytes.data(), bytes.size(), c));
        std::vector<std::string> notes;
        // The catalog is not validated first, so the printer has to cope with names, counts and
        // references that make no sense.
        const std::string text = tools::print_schema(c, notes);
        EXPECT_NE(text.find("prefix"), std::string::npos);
    }
}

TEST(ToolRobustness, MutatedRecordLinesAreLoadedOrRefused) {
    Bytes dictionary;
    std::vector<tools::SchemaError> errors;
    ASSERT_TRUE(tools::compile_schema(read_text(example("kestrava.ddl")), dictionary, errors));
    format::Catalog c;
    ASSERT_TRUE(format::decode_dictionary(dictionary.data(), dictionary.size(), c));
    const std::string sample = read_text(example("kestrava.jsonl"));
    std::mt19937 random(13);
    for (int i = 0; i < 3000; ++i) {
        const std::string text = mutate(sample, random);
        tools::LoadPlan plan;
        tools::LoadError e;
        // A changed text may still load, for instance when only a letter inside a string differs,
        // so just the refusals are checked further.
        if (!tools::read_load_input(c, text, plan, e)) {
            EXPECT_GE(e.line, 1);
            EXPECT_FALSE(e.message.empty());
        }
        tools::json::Value v;
        int column = 0;
        std::string why;
        // Feeds the parser a short line with each kind of JSON value in it, so that edits often
        // hit its syntax. The result is ignored: the parser only has to return without a bad
        // access.
        tools::json::parse(mutate(std::string("{\"a\":[1,-2.5e3,\"\\u00e9x\",{\"b\":null,\"c\":true}]}"), random), v,
                           column, why);
    }
}

TEST(ToolRobustness, DamagedDataFilesAreDumpedWithWarnings) {
    TempDir good;
    ASSERT_EQ(run_tool("kvddl", std::string("'").append(example("kestrava.ddl")) + "' KV01CDB.DBD", good.path()).code, 0);
    // Runs after kvddl, because loading needs the dictionary it writes.
    ASSERT_EQ(run_tool("kvload", ". '" + example("kestrava.jsonl") + "'", good.path()).code, 0);
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(good.path()))
        if (entry.path().extension() == ".dat") names.push_back(entry.path().filename().string());
    // The order of a directory listing is not specified. Sorting makes the seeded choice below
    // pick the same files on each host.
    std::sort(names.begin(), names.end());
    std::mt19937 random(14);
    for (int i = 0; i < 300; ++i) {
        TempDir copy;
        for (const auto& entry : std::filesystem::directory_iterator(good.path()))
            std::filesystem::copy_file(entry.path(), copy.file(entry.path().filename().string()));
        const std::string name = names[random() % names.size()];
        Bytes bytes = read_file(copy.file(name));
        // Only the chosen .dat file is damaged; the dictionary stays intact, so the dump can be
        // required to succeed each time.
        for (int e = 0; e < 4; ++e) {
            // Mostly the header and the slot headers, where the links are.
            const std::size_t at = random() % 2 ? random() % 32 : random() % bytes.size();
            // A third of the values lie between 0 and 7. As slot numbers these often name a slot
            // that exists, which gives wrong links and loops instead of plain out-of-range ones.
            bytes[at] = static_cast<std::uint8_t>(random() % 3 == 0 ? random() % 8 : random());
        }
        // One file in five is also cut, at times down to nothing, so the header itself may be
        // short or absent.
        if (random() % 5 == 0) bytes.resize(random() % bytes.size());
        write_file(copy.file(name), bytes);
        std::string out, error;
        tools::DumpResult result;
        EXPECT_TRUE(tools::dump_database(platform::host_file_system(), copy.path(), "KV01CDB.DBD", out, result, error)) << error;
    }
}

}  // namespace
}  // namespace kvtest
