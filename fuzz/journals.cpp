// Fuzzes the recovery of a cut-off change as the next changing tool runs
// it: the input is a journal (undo or move, under this dictionary's own
// name or the shared earlier one) found beside a small database, with or
// without a work folder of new files. Input: [mode][journal bytes...];
// mode bits 0-2 pick the journal's name, bit 6 puts a work folder
// KVLOAD.TMP holding changed copies of the data files, bit 7 seals an undo
// journal's body with its hash and end mark (so that the checks behind the
// hash are reached).
//
// Whatever the journal says, the recovery must not crash or allocate what
// the journal claims; a refused or failed recovery changes no file; one
// that succeeds leaves no file outside the database's own, never changes
// the dictionary, and a second recovery then finds nothing to do.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "change/change.h"
#include "change/hold.h"
#include "change/recovery.h"
#include "change/undo_journal.h"
#include "engine/db.h"
#include "engine/db_host.h"
#include "format/bytes.h"
#include "format/catalog.h"
#include "format/dictionary.h"
#include "platform/path_parts.h"
#include "platform/testing/memory_file_system.h"
#include "tools/kvddl/ddl.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using Files = std::map<std::string, Bytes>;

const char kSchema[] =
    "prefix \"FZ\"\n"
    "record OWNER {\n  Name text[12] key\n  Num short\n}\n"
    "record MEMBER {\n  Label text[12] key\n}\n"
    "set OWNER -> MEMBER\n";

void must(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "fuzz_journals: %s\n", what);
        std::abort();
    }
}

struct Base {
    Bytes dictionary;
    format::Catalog catalog;
    Files files;  // the key and data files
};

Base build_base() {
    Base b;
    std::vector<tools::SchemaError> errors;
    must(tools::compile_schema(kSchema, b.dictionary, errors), "cannot compile the schema");
    must(format::decode_dictionary(b.dictionary.data(), b.dictionary.size(), b.catalog), "cannot decode it");
    platform::MemoryFileSystem memory;
    memory.put("FZ.DBD", b.dictionary);
    platform::FileSystem* previous = &engine::db_file_system();
    engine::db_use_file_system(&memory);
    must(db_open("", "FZ.DBD", DB_SHARE_DENY_NONE) == RC_OK, "cannot open the database");
    for (int i = 0; i < 6; ++i) {
        std::uint8_t owner[14] = {};
        std::snprintf(reinterpret_cast<char*>(owner), 12, "own%d", i);
        must(db_record_add("OWNER", owner) == RC_OK, "cannot add an owner");
        std::uint8_t member[12] = {};
        std::snprintf(reinterpret_cast<char*>(member), 12, "m%d", i);
        must(db_record_add("MEMBER", member) == RC_OK, "cannot add a member");
        must(db_set_connect("OWNER", "MEMBER") == RC_OK, "cannot connect");
    }
    must(db_close() == RC_OK, "cannot close");
    engine::db_use_file_system(previous);
    for (int t = 0; t < static_cast<int>(b.catalog.record_types.size()); ++t)
        for (const std::string& name : {format::key_file_name(b.catalog, t), format::data_file_name(b.catalog, t)})
            if (const Bytes* bytes = memory.get(name)) b.files[name] = *bytes;
    return b;
}

// Every file of the folder and of its work folder, by name.
Files snapshot(platform::MemoryFileSystem& fs) {
    Files out;
    for (const std::string& folder : {std::string(), std::string(change::kLoadWorkFolder)}) {
        std::vector<std::string> names;
        if (!fs.list_folder(folder, names)) continue;
        for (const std::string& n : names) {
            const std::string path = platform::join_path(folder, n);
            if (const Bytes* bytes = fs.get(path)) out[platform::upper_name(path)] = *bytes;
        }
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const Base base = build_base();
    if (size < 1) return 0;
    const std::uint8_t mode = data[0];
    const change::JournalNames own = change::journal_names(base.catalog.file_prefix);
    const std::string names[] = {own.undo, own.move, own.move_draft, change::kSharedChangeJournal,
                                 change::kSharedMoveJournal};
    const std::string journal = names[(mode & 7) % 5];
    Bytes bytes(data + 1, data + size);
    const bool undo = journal == own.undo || journal == change::kSharedChangeJournal;
    if (undo && (mode & 0x80)) {
        // The hash and end mark a complete journal carries.
        const std::uint64_t hash = change::bytes_hash(bytes.data(), bytes.size());
        for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<std::uint8_t>(hash >> (8 * i)));
        for (char ch : {'E', 'N', 'D', '.'}) bytes.push_back(static_cast<std::uint8_t>(ch));
    }
    platform::MemoryFileSystem fs;
    fs.set_size_limit(1u << 20);
    fs.put("FZ.DBD", base.dictionary);
    for (const auto& [name, file] : base.files) fs.put(name, file);
    if (mode & 0x40) {
        fs.make_folder(change::kLoadWorkFolder);
        for (const auto& [name, file] : base.files) {
            Bytes changed = file;
            changed.push_back(static_cast<std::uint8_t>(mode));
            fs.put(platform::join_path(change::kLoadWorkFolder, name), changed);
        }
    }
    fs.put(journal, bytes);
    const Files before = snapshot(fs);

    std::vector<std::string> notes;
    std::string error;
    const bool recovered = change::recover_pending_change(fs, "", base.catalog, notes, error);
    const Files after = snapshot(fs);
    if (!recovered) {
        must(after == before, "a refused or failed recovery changed a file");
        return 0;
    }
    const std::set<std::string> allowed = change::database_file_names(base.catalog);
    for (const auto& [name, file] : after) {
        if (name == "FZ.DBD") {
            must(file == base.dictionary, "the recovery changed the dictionary");
            continue;
        }
        const bool ours = allowed.count(name) != 0 || before.count(name) != 0;
        must(ours, "the recovery left a file that is not the database's");
    }
    must(after == before || after.count(platform::upper_name(journal)) == 0,
         "the recovery changed files and kept its journal");
    notes.clear();
    must(change::recover_pending_change(fs, "", base.catalog, notes, error), "a second recovery failed");
    must(snapshot(fs) == after, "a second recovery changed files");
    return 0;
}
