// The steps of kvload --append: the session, the records already there,
// the input read and checked, and the records added all or nothing.
#include "tools/kvload/append.h"

#include "change/session.h"
#include "tools/cli/options.h"
#include "tools/records/key_choice.h"
#include "tools/records/live_records.h"
#include "tools/records/owner_index.h"
#include "tools/records/record_append.h"
#include "tools/records/record_input.h"
#include "tools/records/record_view.h"

namespace tools {

// Runs in stages, each of which returns at once when it fails, with its reason in `diagnostics`;
// `out` is filled on the last stage alone. kExitProblems answers a bad line or a damaged database,
// kExitCannot a folder, file or session that fails.
int append_file(platform::FileSystem& files, const std::string& folder, const std::string& dictionary,
                const std::string& input, std::string& out, std::vector<std::string>& diagnostics, CodePage cp,
                const change::Exclusion& exclusion) {
    format::Catalog c;
    std::string error;
    if (!change::wait_for_folder(files, folder, exclusion.wait_seconds, error) ||
        !load_checked_dictionary(files, folder, dictionary, c, error)) {
        diagnostics.push_back(error);
        return kExitCannot;
    }
    // Read before the session is opened, so an input that cannot be read ends the run without the
    // database being opened for changes.
    std::string text;
    if (!platform::read_text_file(files, input, text, error)) {
        diagnostics.push_back(error);
        return kExitCannot;
    }
    change::EditSession session;
    session.set_exclusion(exclusion);
    if (!session.open(files, folder, dictionary, error)) {
        diagnostics.push_back(error);
        return kExitCannot;
    }
    for (const auto& note : session.notes()) diagnostics.push_back(note);
    // The records of the owner types the file names (owner references
    // count them), found through their keys once nothing else can change
    // them.
    OwnerIndex owners(files, folder, c);
    owners.check_owner_types();
    if (!owners.damage().empty()) {
        for (const auto& d : owners.damage()) diagnostics.push_back(d);
        diagnostics.push_back("the database is damaged (kvcheck shows where); nothing added");
        return kExitProblems;
    }
    // Both callbacks, like those of `existing` below, hold `owners` by reference, so `owners` has
    // to outlive them.
    ExistingRecords records{[&](int t) { return owners.count(t); },
                            [&](int t, const std::uint8_t* key, std::vector<long>& positions) {
                                return owners.matches(t, key, positions);
                            }};
    LoadPlan plan;
    LoadError bad;
    const bool read = read_append_input(c, text, records, plan, bad, cp);
    owners.release();
    // Looked at a second time because the lookups made while the input was read can have met
    // damage. It goes before `read`: a damaged database is reported rather than a bad line that
    // may only follow from it.
    if (!owners.damage().empty()) {
        for (const auto& d : owners.damage()) diagnostics.push_back(d);
        diagnostics.push_back("the database is damaged (kvcheck shows where); nothing added");
        return kExitProblems;
    }
    if (!read) {
        diagnostics.push_back(input + ":" + std::to_string(bad.line) +
                              (bad.column > 0 ? ":" + std::to_string(bad.column) : std::string()) + ": " +
                              bad.message);
        diagnostics.push_back("nothing added");
        return kExitProblems;
    }
    ExistingAddresses existing{[&](int t) { return owners.count(t); },
                               [&](int t, long position) { return owners.address(t, position); }};
    RecordView view(c, folder, cp);
    // The last check before records are added. When it fails, view.unreadable() parts a file that
    // could not be read (kExitCannot) from damage (kExitProblems).
    if (!check_touched(c, existing, plan, view, error)) {
        diagnostics.push_back(error);
        if (view.unreadable()) {
            diagnostics.push_back("nothing added");
            return kExitCannot;
        }
        diagnostics.push_back("the database is damaged there (kvcheck shows the rest); nothing added");
        return kExitProblems;
    }
    AppendResult result;
    const bool added = append_plan(c, existing, plan, result, error);
    // A node that opened the database meanwhile is the cause to name when
    // the engine failed after it.
    const std::string opened = added ? std::string() : session.opened_meanwhile();
    // All or nothing: records added before a failure are dropped with it.
    std::string close_error;
    const bool closed = session.close(close_error, added);
    // The one failure that does not say "nothing added": the records went in, but after the failed
    // close it is not certain what was written.
    if (added && !closed && session.written_unsure()) {
        diagnostics.push_back(close_error);
        return kExitCannot;
    }
    if (!added || !closed) {
        // The first cause that applies is named: a node that opened the database, then the close's
        // own error if the adding had succeeded or the session was stopped, else the error from
        // append_plan.
        diagnostics.push_back(!opened.empty() ? opened : added || session.stopped() ? close_error : error);
        diagnostics.push_back("nothing added");
        return kExitCannot;
    }
    out = "kvload: " + std::to_string(plan.records) + (plan.records == 1 ? " record added" : " records added");
    // `sep` opens the list once and then turns into a comma: two records of type A and one of B
    // give "3 records added (A 2, B 1)". Without records no bracket is opened, and none is closed
    // below.
    const char* sep = " (";
    for (std::size_t t = 0; t < plan.by_type.size(); ++t) {
        if (plan.by_type[t].empty()) continue;
        out += sep + record_type_name(c, static_cast<int>(t)) + " " + std::to_string(plan.by_type[t].size());
        sep = ", ";
    }
    out += plan.records ? ")\n" : "\n";
    return kExitOk;
}

}  // namespace tools
