// What kvedit and kvload --append read of a database they change: the slots
// of the records a change touches, read directly, each checked before it is
// changed (the slot live and whole, its key entries in place, its set chains
// linked both ways around it), and their lines as kvdump writes them, with
// owners named through the engine's keys. Nothing else of the database is
// read, so a one-record change costs what it touches; the rest is kvcheck's.
//
// Used while the tool holds the database (edit_session.h): the headers and
// free-slot chains it reads are kept until forget(), which the tool calls
// after each change it makes.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "format/catalog.h"
#include "platform/file_system.h"
#include "tools/records/code_page.h"

namespace tools {

class RecordView {
public:
    // Lines write texts in code page `cp`.
    RecordView(const format::Catalog& c, const std::string& folder, CodePage cp = CodePage::cp437)
        : c_(c), folder_(folder), cp_(cp) {}

    // The slot image of the live record of type t in slot `a`. False with
    // `damage` when the slot is outside the file, free, or its data offset
    // lies outside it.
    bool slot(int t, std::uint32_t a, std::vector<std::uint8_t>& image, std::string& damage);

    // The record's line as kvdump writes it. False with `damage` when the
    // record or an owner it names cannot be read as a live record.
    bool line(int t, std::uint32_t a, std::string& out, std::string& damage);

    // Checks what a change of the record touches: its slot, an entry naming
    // it in the key of each field of `keys` (field ordinals of t: the keys
    // the change moves or removes entries of), and its links in every set:
    // as a member its owner and its neighbours (and the owner's ends when it
    // is one), as an owner the first and last of its members. False with
    // `damage` naming the first problem.
    bool check(int t, std::uint32_t a, const std::vector<int>& keys, std::string& damage);

    // Checks the header and the free-slot chain of record type t's data
    // file, where an add takes its slot. False with `damage`.
    bool free_chain(int t, std::string& damage);

    // Whether a problem reported was a file that exists but cannot be
    // opened (no permission): a file that cannot be read, not damage.
    bool unreadable() const { return unreadable_; }

    // The ordinals of every key field of record type t.
    std::vector<int> all_keys(int t) const;

    // Drops what was read of headers and free-slot chains.
    void forget() {
        release();
        files_.clear();
    }

    // Closes the data files the view keeps open between its reads. The view
    // does so itself before each engine call it makes; its user does so
    // before making engine calls of its own, so that no handle of the view
    // is kept across a call that may open another file.
    void release();

    ~RecordView() { release(); }
    RecordView(const RecordView&) = delete;
    RecordView& operator=(const RecordView&) = delete;

private:
    struct File {
        bool read = false;
        std::string name, path, problem;
        std::size_t slot_length = 0;
        std::uint32_t next_slot = 0, free_head = 0;
        bool walked = false;
        std::set<std::uint32_t> free;
        platform::Handle handle = 0;  // while open
    };
    bool read_bytes(File& f, std::uint64_t offset, void* data, std::size_t count);
    File& file(int t);
    bool free_slots(int t, File& f, std::string& damage);
    bool owner_reference(int o, std::uint32_t owner, std::string& reference, std::string& damage);
    bool key_names(int t, int field, const std::uint8_t* data, std::uint32_t a, bool& found, std::string& damage);

    const format::Catalog& c_;
    std::string folder_;
    CodePage cp_ = CodePage::cp437;
    std::map<int, File> files_;
    bool unreadable_ = false;
};

}  // namespace tools
