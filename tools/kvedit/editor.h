// kvedit's Editor: with the database open, it chooses the records a
// request names (edit_choice.cpp), checks what the change touches and takes
// the before and after lines (edit_lines.cpp), and makes the change through
// the engine (edit_actions.cpp).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/db.h"
#include "format/dictionary.h"
#include "platform/file_system.h"
#include "tools/kvedit/edit.h"
#include "tools/kvedit/edit_request.h"
#include "tools/records/record_view.h"

namespace tools {

// What a failed make_current stands for: the engine refused the currency.
inline constexpr std::int16_t kNoCurrent = RC_FATAL;

// One record the change touched, in the order touched.
struct Touched {
    int type = 0;
    std::uint32_t address = 0;
    bool before = true;  // has a before line (not for an added record)
    bool after = true;   // has an after line (not for a deleted record)
};

class Editor {
public:
    Editor(platform::FileSystem& files, const format::Catalog& c, const EditRequest& q, const Checked& k, Outcome& o)
        : files_(files), c_(c), q_(q), k_(k), o_(o) {}

    // With the database open in `work`: chooses the records, checks the
    // change, takes the before lines and makes the change. False when
    // refused (nothing changed) or when the engine failed.
    bool run(const std::string& work);

    // With the database still open, after the change: the after lines,
    // read afresh.
    void take_after();

    // The before and after lines.
    std::string report() const;

    std::size_t changed() const { return touched_.size(); }
    // What the change did, in a line: "1 record changed (B1_FILES, slot
    // 12)", "2 records deleted (A_USERS, slot 3; B1_FILES, slots 4, 9)";
    // with `would`, as a dry run says it ("would be changed").
    std::string summary(bool would) const;

    // With the database still open, after take_after: the warnings on the
    // door's own consistency that the change calls for (edit_warnings.cpp),
    // one line each; the change is made all the same.
    std::vector<std::string> door_warnings();

private:
    // The records the request names, into chosen_. False when none is
    // found, more than one without --all, or the engine failed.
    bool choose();

    // Damage met where the change would go: refused, nothing changed.
    bool damaged(const std::string& damage);
    // A read by key of record type t that the engine could not do: damage
    // of the type (exit 1, the first problem named) when the checker finds
    // any, else a file that cannot be read (exit 2).
    bool key_read_failed(int t, const std::string& error);

    // Checks a record the change touches; `keys` are the key fields whose
    // entries of it the change moves or removes.
    bool checked(int t, std::uint32_t a, const std::vector<int>& keys);

    // The key fields of the chosen records whose entries the action moves or
    // removes: those --set assigns, every key for --delete.
    std::vector<int> keys_changed() const;

    bool take_before(int t, const std::vector<std::uint32_t>& addresses);

    bool engine_failed(const std::string& what, int rc);

    std::string slot_of(int t, std::uint32_t a) const;

    bool set();

    // The members of the occurrence that record `a` of the chosen type owns
    // in its set with member type m, in chain order.
    bool members_of(std::uint32_t a, int m, std::vector<std::uint32_t>& out);

    bool remove();

    bool connect();

    bool disconnect();

    bool add();

    platform::FileSystem& files_;
    const format::Catalog& c_;
    const EditRequest& q_;
    const Checked& k_;
    Outcome& o_;
    std::string work_;
    std::vector<std::uint32_t> chosen_;
    std::unique_ptr<RecordView> view_;
    std::map<std::pair<int, std::uint32_t>, std::string> before_, after_;
    std::vector<Touched> touched_;
};

}  // namespace tools
