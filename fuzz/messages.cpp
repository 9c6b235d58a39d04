// Fuzzes the message file reader and the UTI writer. The first input byte
// holds options, the rest is a message file:
//   bit 0     echo flag "Y"
//   bits 1-3  a size limit for the in-memory files (0: none), so that writes
//             of the UTI message file fail part-way
//   bit 4     also run KVUTIMSG's driver in-process on the file
//   bits 5-6  the importer: returns 0, returns 3, cannot be started
// The conversion runs over the file layer; a complete UTI file ends with
// the 0xFF end line of its last message. The driver run checks what must
// hold whatever the file holds: the message file is gone only after the
// importer returned 0, is otherwise byte for byte as it was, and no UTI file
// is left behind.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "format/writer/dictionary_writer.h"
#include "fuzz_support.h"
#include "kvutimsg/driver.h"
#include "kvutimsg/message_reader.h"
#include "kvutimsg/uti_writer.h"
#include "platform/text_stream.h"

namespace {

constexpr const char* kMessageFile = "VAROZIVU.1";
constexpr const char* kUtiFile = "_AROZIVU.1";
constexpr std::uint64_t kLimits[] = {0, 40, 200, 700, 1500, 5000, 17000, 40000};

// A dictionary that holds the global record type, the one KVUTIMSG reads.
const std::vector<std::uint8_t>& global_dictionary() {
    static const std::vector<std::uint8_t> bytes = [] {
        format::SchemaSpec s;
        s.file_prefix = "KV01";
        s.records.push_back({"D1_GLOBAL", {{"Global", 0x81, 1, true, -1}, {"Directory", 0x01, 81, false, -1}}});
        std::vector<std::uint8_t> out;
        std::string error;
        if (!format::build_dictionary(s, out, error)) std::abort();
        return out;
    }();
    return bytes;
}

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

void convert(const std::vector<std::uint8_t>& file, std::uint8_t options) {
    platform::MemoryFileSystem fs;
    fs.put(kMessageFile, file);
    if (const std::uint64_t limit = kLimits[(options >> 1) & 7]) fs.set_size_limit(limit);
    platform::TextReader reader;
    if (!reader.open(fs, kMessageFile)) fail("the message file does not open");
    platform::TextWriter writer;
    if (!writer.create(fs, kUtiFile)) fail("the UTI file cannot be created");
    kvutimsg::UtiState state;
    if (options & 1) state.echo_flag[0] = 'Y';
    kvutimsg::MessageRecord record;
    kvutimsg::ExtraLine extra{};
    const kvutimsg::ConvertStatus status = kvutimsg::convert_messages(reader, writer, state, record, extra);
    reader.close();
    const bool closed = writer.close();
    if (status == kvutimsg::ConvertStatus::read_failed) fail("a message file in memory failed to read");
    if (status == kvutimsg::ConvertStatus::done && closed && state.message_number > 0) {
        const std::vector<std::uint8_t>* uti = fs.get(kUtiFile);
        const std::string_view end = "\xFF\r\n";
        if (!uti || uti->size() < end.size() ||
            std::string_view(reinterpret_cast<const char*>(uti->data()) + uti->size() - end.size(), end.size()) != end)
            fail("a complete UTI file does not end with the end line of a message");
    }
}

void run_driver(const std::vector<std::uint8_t>& file, std::uint8_t options) {
    kvfuzz::MemoryDatabase db;
    db.fs.put("KV01CDB.DBD", global_dictionary());
    db.fs.put(kMessageFile, file);
    if (const std::uint64_t limit = kLimits[(options >> 1) & 7]) db.fs.set_size_limit(limit);
    kvfuzz::StepClock clock;
    const int importer = (options >> 5) & 3;
    bool imported = false;
    kvutimsg::Services services;
    services.clock = &clock;
    services.files = &db.fs;
    services.run_program = [&](const std::string&, const std::vector<std::string>& args) {
        imported = true;
        if (args.size() != 2 || args[1] != kUtiFile || !db.fs.get(kUtiFile))
            fail("the importer was not given the UTI file");
        return platform::ProgramResult{importer != 2, importer == 0 ? 0 : 3};
    };
    std::string out;
    platform::TextWriter writer;
    writer.open_string(out);
    const std::string_view args[] = {kMessageFile, "1", (options & 1) ? "Y" : "N"};
    const int code = kvutimsg::run(args, writer, services);
    writer.close();
    const std::vector<std::uint8_t>* left = db.fs.get(kMessageFile);
    if (code == kvutimsg::kExitOk) {
        if (!imported || importer != 0 || left) fail("exit code 0 without a successful import");
    } else {
        if (code != kvutimsg::kExitFailed) fail("a failed run did not end with exit code 8");
        if (!left || *left != file) fail("a failed run changed the message file");
    }
    if (db.fs.get(kUtiFile)) fail("the UTI file outlived the run");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::uint8_t options = data[0];
    const std::vector<std::uint8_t> file(data + 1, data + size);
    convert(file, options);
    if (options & 0x10) run_driver(file, options);
    return 0;
}
