// The changes of kvedit through the engine: --set, --delete (with
// --disconnect-members), --connect, --disconnect and --add; each refusal
// found before the first change.
#include "tools/kvedit/editor.h"

#include <algorithm>

#include "tools/records/key_choice.h"
#include "tools/records/live_records.h"
#include "tools/records/owner_index.h"
#include "tools/records/record_append.h"
#include "tools/records/record_choice.h"
#include "tools/records/record_input.h"

namespace tools {

using format::Catalog;

// Each record is read whole, the assigned fields are laid over the bytes just read, and the whole
// record is written back, so a field without an assignment keeps its stored value.
bool Editor::set() {
    if (!take_before(k_.type, chosen_)) return false;
    const auto& r = c_.record_types[static_cast<std::size_t>(k_.type)];
    // One buffer serves all the records in turn; the read at the top of each pass must refill it
    // before the assignments go in, or one record's bytes would be written into the next.
    std::vector<std::uint8_t> data(std::size_t(r.data_length) + 1, 0);
    const std::string type = q_.type;
    for (std::uint32_t a : chosen_) {
        // kNoCurrent stands in for the engine's code when the record cannot be made current, so
        // both failures leave through the same engine_failed call.
        std::int16_t rc = make_current(type, a) ? db_read_current(type.c_str(), data.data()) : kNoCurrent;
        if (rc != RC_OK) return engine_failed("reading " + slot_of(k_.type, a), rc);
        // The bytes are copied as they are, with no length test here, so each value must already
        // be in the field's stored form and fit it from its offset on.
        for (const Assignment& s : k_.assignments)
            std::copy(s.value.begin(), s.value.end(), data.begin() + s.field.offset);
        rc = db_record_update(type.c_str(), data.data());
        if (rc != RC_OK) return engine_failed("updating " + slot_of(k_.type, a), rc);
        // The two flags say whether the record exists before and after the change: true, true
        // here, true, false for a delete, and false, true for an added record.
        touched_.push_back({k_.type, a, true, true});
    }
    return true;
}

// The members of the occurrence that record `a` of the chosen type owns
// in its set with member type m, in chain order.
bool Editor::members_of(std::uint32_t a, int m, std::vector<std::uint32_t>& out) {
    out.clear();
    const std::string owner = q_.type, member = record_type_name(c_, m);
    // The walk runs on the engine's current records: the owner is made current first, then each
    // step moves to a member whose address is read back. Nothing in the loop may make another
    // record of the member type current.
    std::int16_t rc = make_current(owner, a) ? db_member_first(owner.c_str(), member.c_str()) : kNoCurrent;
    while (rc == RC_OK) {
        out.push_back(current_address(member));
        rc = db_member_next(owner.c_str(), member.c_str());
    }
    // An owner without members (RC_EMPTY) is a success with an empty list, and RC_END is the
    // normal end of the chain. After any other code the list may hold only part of the members and
    // must not be used.
    if (rc == RC_EMPTY || rc == RC_END) return true;
    return engine_failed("walking the members of " + slot_of(k_.type, a) + " in the set " + owner + " -> " +
                             member,
                         rc);
}

// Works in two halves: the members are gathered, refusals found and before lines taken while the
// database is untouched; then each record is taken out of its owners' sets, its members are
// disconnected, and it is deleted.
bool Editor::remove() {
    const std::vector<int> members = member_types_of(c_, k_.type);
    const std::vector<int> owners = owner_types_of(c_, k_.type);
    // Every refusal before the first change.
    std::vector<std::vector<std::vector<std::uint32_t>>> owned(chosen_.size());
    // owned[i][j] holds the members of chosen_[i] of type members[j]. An empty list is pushed too,
    // so that j means the same type for every record.
    for (std::size_t i = 0; i < chosen_.size(); ++i) {
        for (int m : members) {
            std::vector<std::uint32_t> list;
            if (!members_of(chosen_[i], m, list)) return false;
            if (!list.empty() && !q_.disconnect_members)
                return o_.fail(kExitProblems,
                               slot_of(k_.type, chosen_[i]) + " owns " +
                                   counted(static_cast<long>(list.size()), "member", "members") +
                                   " in the set " + q_.type + " -> " + record_type_name(c_, m) +
                                   "; not deleted (--disconnect-members disconnects them first)");
            owned[i].push_back(std::move(list));
        }
    }
    // The members are changed as well as the chosen records, so each goes through checked() here,
    // while a false can still stop the delete before anything has changed.
    for (std::size_t i = 0; i < chosen_.size(); ++i)
        for (std::size_t j = 0; j < members.size(); ++j)
            for (std::uint32_t mb : owned[i][j])
                if (!checked(members[j], mb, {})) return false;
    if (!take_before(k_.type, chosen_)) return false;
    for (std::size_t j = 0; j < members.size(); ++j) {
        // The lists for one member type are joined over all the chosen records, so take_before
        // sees each type once: members 4, 7 of the first record and 9 of the second go in as 4, 7,
        // 9.
        std::vector<std::uint32_t> all;
        for (const auto& lists : owned) all.insert(all.end(), lists[j].begin(), lists[j].end());
        if (!take_before(members[j], all)) return false;
    }
    const std::string type = q_.type;
    for (std::size_t i = 0; i < chosen_.size(); ++i) {
        const std::uint32_t a = chosen_[i];
        for (int o : owners) {
            const std::string owner = record_type_name(c_, o);
            // The buffer is there because db_read_owner wants somewhere to put the owner's data;
            // only the return code is used.
            std::vector<std::uint8_t> buffer(std::size_t(c_.record_types[static_cast<std::size_t>(o)].data_length) + 1);
            std::int16_t rc = make_current(type, a) ? db_read_owner(owner.c_str(), type.c_str(), buffer.data())
                                                    : kNoCurrent;
            // Having no owner in a set is an ordinary case for a delete, so that set is passed
            // over; disconnect() treats the same code as a refusal.
            if (rc == RC_NO_OWNER) continue;
            if (rc == RC_OK) rc = db_set_disconnect(owner.c_str(), type.c_str());
            if (rc != RC_OK)
                return engine_failed("disconnecting " + slot_of(k_.type, a) + " from its owner of " + owner, rc);
        }
        for (std::size_t j = 0; j < members.size(); ++j) {
            const std::string member = record_type_name(c_, members[j]);
            for (std::uint32_t mb : owned[i][j]) {
                // The addresses come from the lists gathered earlier, since walking the chain
                // while disconnecting would change it underfoot. Both records are made current
                // anew for each pair.
                std::int16_t rc = make_current(type, a) && make_current(member, mb)
                                      ? db_set_disconnect(type.c_str(), member.c_str())
                                      : kNoCurrent;
                if (rc != RC_OK)
                    return engine_failed("disconnecting " + slot_of(members[j], mb) + " from " +
                                             slot_of(k_.type, a),
                                         rc);
                touched_.push_back({members[j], mb, true, true});
            }
        }
        // The disconnects above worked on other current records, so the record is made current
        // again before it is deleted, last of all, when it is out of its sets.
        std::int16_t rc = make_current(type, a) ? db_record_delete(type.c_str()) : kNoCurrent;
        if (rc != RC_OK) return engine_failed("deleting " + slot_of(k_.type, a), rc);
        touched_.push_back({k_.type, a, true, false});
    }
    for (std::size_t j = 0; j < members.size(); ++j) {
        long left = 0;
        // Counts over all the deleted records: two that owned 2 and 3 members of this type give
        // one line saying 5. Without --disconnect-members each list is empty here, as a filled one
        // was refused above, and no line is written.
        for (const auto& lists : owned) left += static_cast<long>(lists[j].size());
        if (left == 0) continue;
        const std::string member = record_type_name(c_, members[j]);
        o_.diagnostics.push_back("left " + counted(left, "record", "records") + " of " + member +
                                 " unconnected in the set " + type + " -> " + member +
                                 " (kvedit " + member + " --slot N --connect " + type +
                                 " FIELD=VALUE connects one to another owner, or --delete removes it)");
    }
    return true;
}

// One owner is found by its key, every chosen record is shown to be free in the set, and only then
// is the first one connected.
bool Editor::connect() {
    std::vector<std::uint32_t> found;
    std::string error;
    // A false means the key could not be read; a search that finds nothing comes back true with an
    // empty list and is refused below.
    if (!find_by_key(c_, k_.owner_choice, found, error)) return key_read_failed(k_.owner_choice.type, error);
    const std::string owner = q_.owner_type, type = q_.type;
    const std::string field = field_name_of(*k_.owner_choice.field.entry);
    if (found.empty())
        return o_.fail(kExitProblems, "no record of " + owner + " has " + field + " " + k_.owner_choice.shown);
    // --all does not help here: it widens the choice of records to connect, while the owner has to
    // be a single record.
    if (found.size() > 1)
        return o_.fail(kExitProblems, std::to_string(found.size()) + " records of " + owner + " have " + field +
                                          " " + k_.owner_choice.shown +
                                          "; name the owner by a key value only one of them has");
    std::vector<std::uint8_t> buffer(std::size_t(c_.record_types[static_cast<std::size_t>(k_.owner)].data_length) + 1);
    // RC_NO_OWNER is the answer wanted here and RC_OK the refusal. The pass covers all the records
    // first, so if the third of three is connected already, the first two have not been touched.
    for (std::uint32_t a : chosen_) {
        std::int16_t rc = make_current(type, a) ? db_read_owner(owner.c_str(), type.c_str(), buffer.data())
                                                : kNoCurrent;
        if (rc == RC_OK)
            return o_.fail(kExitProblems, slot_of(k_.type, a) + " is connected to a record of " + owner +
                                              " already; --disconnect " + owner + " first");
        if (rc != RC_NO_OWNER) return engine_failed("reading the owner of " + slot_of(k_.type, a), rc);
    }
    if (!checked(k_.owner, found[0], {}) || !take_before(k_.type, chosen_)) return false;
    for (std::uint32_t a : chosen_) {
        // Owner and member are both made current again for every record, because the checks and
        // the previous turn may have left others current.
        std::int16_t rc = make_current(owner, found[0]) && make_current(type, a)
                              ? db_set_connect(owner.c_str(), type.c_str())
                              : kNoCurrent;
        if (rc != RC_OK) return engine_failed("connecting " + slot_of(k_.type, a), rc);
        touched_.push_back({k_.type, a, true, true});
    }
    return true;
}

// The first pass only makes sure that every chosen record has an owner in the set; the second does
// the disconnecting.
bool Editor::disconnect() {
    const std::string owner = q_.owner_type, type = q_.type;
    std::vector<std::uint8_t> buffer(std::size_t(c_.record_types[static_cast<std::size_t>(k_.owner)].data_length) + 1);
    for (std::uint32_t a : chosen_) {
        std::int16_t rc = make_current(type, a) ? db_read_owner(owner.c_str(), type.c_str(), buffer.data())
                                                : kNoCurrent;
        if (rc == RC_NO_OWNER)
            return o_.fail(kExitProblems,
                           slot_of(k_.type, a) + " is not connected in the set " + owner + " -> " + type);
        if (rc != RC_OK) return engine_failed("reading the owner of " + slot_of(k_.type, a), rc);
    }
    if (!take_before(k_.type, chosen_)) return false;
    for (std::uint32_t a : chosen_) {
        // The first pass ended on the last chosen record, so each record is made current and its
        // owner read again right before its own disconnect.
        std::int16_t rc = make_current(type, a) ? db_read_owner(owner.c_str(), type.c_str(), buffer.data())
                                                : kNoCurrent;
        if (rc == RC_OK) rc = db_set_disconnect(owner.c_str(), type.c_str());
        if (rc != RC_OK) return engine_failed("disconnecting " + slot_of(k_.type, a), rc);
        touched_.push_back({k_.type, a, true, true});
    }
    return true;
}

// The JSON line is read into a plan against the owner records already there, the places the plan
// touches are checked, and only append_plan changes the database.
bool Editor::add() {
    // The owner types' records are found through their keys, not read.
    OwnerIndex owners(files_, work_, c_);
    owners.check_owner_types();
    if (!owners.damage().empty()) {
        for (const auto& d : owners.damage()) o_.diagnostics.push_back(d);
        return o_.fail(kExitProblems, "the database is damaged (kvcheck shows where); nothing added");
    }
    // Both functions refer to `owners` rather than copy it, so it has to outlive them. Through
    // them the reader finds the record's owners by key and gets them as positions.
    ExistingRecords records{[&](int t) { return owners.count(t); },
                            [&](int t, const std::uint8_t* key, std::vector<long>& positions) {
                                return owners.matches(t, key, positions);
                            }};
    LoadPlan plan;
    LoadError bad;
    const bool read = read_append_input(c_, q_.line, records, plan, bad, q_.code_page);
    owners.release();
    // Looked at a second time because the lookups made while reading can find damage of their own,
    // and before `read`, so that damage is reported rather than an input error it may have caused.
    if (!owners.damage().empty()) {
        for (const auto& d : owners.damage()) o_.diagnostics.push_back(d);
        return o_.fail(kExitProblems, "the database is damaged (kvcheck shows where); nothing added");
    }
    if (!read)
        return o_.fail(kExitProblems, "--add: " +
                                          (bad.line > 1 ? "line " + std::to_string(bad.line) + ", " : std::string()) +
                                          (bad.column > 0 ? "column " + std::to_string(bad.column) + ": "
                                                          : std::string()) +
                                          bad.message);
    // Turns the positions in the plan into record addresses. It is used after owners.release(), so
    // count() and address() must go on working then.
    ExistingAddresses addresses{[&](int t) { return owners.count(t); },
                                [&](int t, long position) { return owners.address(t, position); }};
    // Refuses an input with no record as well as one with several.
    if (plan.records != 1) return o_.fail(kExitProblems, "--add takes one record, one JSON line");
    std::string error;
    // A file that could not be read exits with kExitCannot; damage found in what was read exits
    // with kExitProblems.
    if (!check_touched(c_, addresses, plan, *view_, error))
        return view_->unreadable() ? o_.fail(kExitCannot, error + "; nothing added") : o_.fail(kExitProblems, error + "; the database is damaged there (kvcheck shows the rest), nothing added");
    AppendResult result;
    const bool ok = append_plan(c_, addresses, plan, result, error);
    // Done before `ok` is looked at, so that records added ahead of a failure are noted as touched
    // too.
    for (const AppendedRecord& a : result.added) touched_.push_back({a.type, a.address, false, true});
    if (!ok) {
        // Names what went in before the failure; run_edit then closes the session without writing
        // it.
        for (const auto& l : describe_appended(c_, result)) o_.diagnostics.push_back("added: " + l);
        return o_.fail(kExitCannot, error);
    }
    return true;
}

}  // namespace tools
