// Checking a kvedit request against the dictionary, choosing its records,
// making the change through the engine (on a copy for a dry run) and
// reporting each record before and after.
#include "tools/kvedit/edit.h"

#include <algorithm>
#include <map>
#include <memory>
#include <random>

#include "engine/db.h"
#include "platform/file_system.h"
#include "platform/temp_folder.h"
#include "tools/records/bulk_keys.h"
#include "tools/records/field_types.h"
#include "tools/records/dump.h"
#include "tools/records/key_choice.h"
#include "tools/records/record_view.h"
#include "tools/records/record_choice.h"
#include "change/session.h"
#include "tools/records/load.h"
#include "tools/records/load_append.h"

namespace tools {

namespace {

using format::Catalog;

// What a failed make_current stands for: the engine refused the currency.
constexpr std::int16_t kNoCurrent = RC_FATAL;

// A field to set and its new value.
struct Assignment {
    FieldPlace field;
    std::vector<std::uint8_t> value;
};

// The request checked against the dictionary.
struct Checked {
    int type = -1;
    KeyChoice choice;
    std::vector<Assignment> assignments;
    int owner = -1;        // connect, disconnect: the owner type
    KeyChoice owner_choice;  // connect
    bool by_key = false;     // `choice` holds a key value
    int by_owner = -1;       // --owner: the owner type
    KeyChoice by_owner_choice;
};

// A refusal or an input error: exit code 1, nothing changed.
struct Outcome {
    int code = kExitOk;
    std::vector<std::string>& diagnostics;
    bool fail(int c, const std::string& why) {
        code = c;
        diagnostics.push_back(why);
        return false;
    }
};

// The sets of which `member` is the member type, owned by `owner`.
bool has_set(const Catalog& c, int owner, int member) { return format::owner_ordinal_of(c, owner, member) >= 0; }

std::vector<int> owner_types_of(const Catalog& c, int t) {
    std::vector<int> out;
    for (int link : format::member_of_chain(c, t)) out.push_back(c.member_of[static_cast<std::size_t>(link)].owner_type);
    return out;
}

std::vector<int> member_types_of(const Catalog& c, int t) {
    std::vector<int> out;
    for (int link : format::owner_of_chain(c, t)) out.push_back(c.owner_of[static_cast<std::size_t>(link)].member_type);
    return out;
}

// Checks the request and writes the record type names into it as the
// dictionary has them.
bool check_request(const Catalog& c, EditRequest& q, Checked& k, Outcome& o) {
    std::string error;
    if (q.action == EditAction::add) return true;
    k.type = choose_record_type(c, q.type, error);
    if (k.type < 0) return o.fail(kExitProblems, error);
    q.type = record_type_name(c, k.type);
    k.by_key = !q.choice.empty();
    if (k.by_key && !parse_key_choice(c, k.type, q.choice, k.choice, error, q.code_page))
        return o.fail(kExitProblems, error);
    if (!q.by_owner_type.empty()) {
        k.by_owner = choose_record_type(c, q.by_owner_type, error);
        if (k.by_owner < 0) return o.fail(kExitProblems, "--owner: " + error);
        q.by_owner_type = record_type_name(c, k.by_owner);
        if (!has_set(c, k.by_owner, k.type))
            return o.fail(kExitProblems, "the dictionary has no set " + q.by_owner_type + " -> " + q.type +
                                             ", so " + q.type + " records have no owner of " + q.by_owner_type);
        if (!parse_key_choice(c, k.by_owner, q.by_owner_choice, k.by_owner_choice, error, q.code_page))
            return o.fail(kExitProblems, "--owner: " + error);
    }
    if (q.action == EditAction::set) {
        std::map<std::string, bool> named;
        for (const std::string& a : q.assignments) {
            std::string field, value;
            if (!split_assignment(a, field, value, error)) return o.fail(kExitProblems, "--set: " + error);
            if (named[field]) return o.fail(kExitProblems, "--set names field " + field + " twice");
            named[field] = true;
            Assignment s;
            if (!find_field(c, k.type, field, s.field))
                return o.fail(kExitProblems, q.type + " has no field \"" + field + "\"");
            if (!parse_field_value(*s.field.entry, value, s.value, error, q.code_page))
                return o.fail(kExitProblems, "the value of " + field + " does not fit the field (" +
                                                 type_text(s.field.entry->type, s.field.entry->length) +
                                                 "): " + error);
            k.assignments.push_back(std::move(s));
        }
    }
    if (q.action == EditAction::connect || q.action == EditAction::disconnect) {
        k.owner = choose_record_type(c, q.owner_type, error);
        if (k.owner < 0) return o.fail(kExitProblems, error);
        q.owner_type = record_type_name(c, k.owner);
        if (!has_set(c, k.owner, k.type))
            return o.fail(kExitProblems, "the dictionary has no set " + q.owner_type + " -> " + q.type);
        if (q.action == EditAction::connect &&
            !parse_key_choice(c, k.owner, q.owner_choice, k.owner_choice, error, q.code_page))
            return o.fail(kExitProblems, "the owner: " + error);
    }
    return true;
}

// ------------------------------------------------------------ dry runs

// A copy of the database files in a fresh temporary folder, removed with
// the object. The real dictionary is held in deny-write mode while the
// files are copied (no program can open the database to change it, and the
// copy itself may still read the dictionary), so that the copy is of one
// moment.
class Copy {
public:
    explicit Copy(platform::FileSystem& files) : files_(files) {}
    ~Copy() {
        if (!path_.empty()) files_.remove_folder(path_);
    }
    Copy(const Copy&) = delete;
    Copy& operator=(const Copy&) = delete;
    const std::string& path() const { return path_; }

    bool make(const std::string& folder, const std::string& dictionary, const Catalog& c, std::string& error) {
        const std::string base = platform::temporary_folder();
        if (base.empty()) {
            error = "no temporary folder for the dry run";
            return false;
        }
        std::random_device random;
        for (int attempt = 0; attempt < 16 && path_.empty(); ++attempt) {
            const std::string p = join_path(base, "kvedit-" + std::to_string(random()));
            if (files_.make_folder(p)) path_ = p;
        }
        if (path_.empty()) {
            error = "cannot create a temporary folder for the dry run";
            return false;
        }
        platform::FileSystem& files = files_;
        const platform::Handle held =
            files.open(join_path(folder, dictionary), platform::Access::read, platform::Share::deny_write);
        if (!held) {
            error = "cannot open " + dictionary + " in " + (folder.empty() ? "." : folder) +
                    " (missing, or open in another program)";
            return false;
        }
        std::vector<std::string> names{dictionary};
        for (int t = 0; t < static_cast<int>(c.record_types.size()); ++t) {
            names.push_back(format::data_file_name(c, t));
            names.push_back(format::key_file_name(c, t));
        }
        bool ok = true;
        for (const std::string& name : names) {
            const std::string from = join_path(folder, name);
            if (name != dictionary && files.find(from) != platform::Found::file) continue;
            std::vector<std::uint8_t> bytes;
            if (!read_file(files, from, bytes, error) ||
                !write_file_replacing(files, join_path(path_, name), bytes, error)) {
                ok = false;
                break;
            }
        }
        files.close(held);
        return ok;
    }

private:
    platform::FileSystem& files_;
    std::string path_;
};

// ------------------------------------------------------------ the change

// One record the change touched, in the order touched.
struct Touched {
    int type = 0;
    std::uint32_t address = 0;
    bool before = true;  // has a before line (not for an added record)
    bool after = true;   // has an after line (not for a deleted record)
};

class Editor {
public:
    Editor(platform::FileSystem& files, const Catalog& c, const EditRequest& q, const Checked& k, Outcome& o)
        : files_(files), c_(c), q_(q), k_(k), o_(o) {}

    // With the database open in `work`: chooses the records, checks the
    // change, takes the before lines and makes the change. False when
    // refused (nothing changed) or when the engine failed.
    bool run(const std::string& work) {
        work_ = work;
        view_ = std::make_unique<RecordView>(c_, work, q_.code_page);
        if (q_.action == EditAction::add) return add();
        if (!choose()) return false;
        for (std::uint32_t a : chosen_)
            if (!checked(k_.type, a, keys_changed())) return false;
        switch (q_.action) {
            case EditAction::set: return set();
            case EditAction::remove: return remove();
            case EditAction::connect: return connect();
            case EditAction::disconnect: return disconnect();
            default: return false;
        }
    }

    // With the database still open, after the change: the after lines,
    // read afresh.
    void take_after() {
        view_->forget();
        for (const Touched& t : touched_) {
            if (!t.after) continue;
            std::string line, ignored;
            if (view_->line(t.type, t.address, line, ignored)) after_[{t.type, t.address}] = line;
        }
        view_->release();
    }

    // The before and after lines.
    std::string report() const {
        std::string out;
        for (const Touched& t : touched_) {
            if (t.before) {
                auto b = before_.find({t.type, t.address});
                out += "- " + (b == before_.end() ? std::string("(not readable)\n") : b->second);
            }
            if (t.after) {
                auto a = after_.find({t.type, t.address});
                out += "+ " + (a == after_.end() ? std::string("(not readable)\n") : a->second);
            }
        }
        return out;
    }

    std::size_t changed() const { return touched_.size(); }

private:
    // The records the request names, into chosen_. False when none is
    // found, more than one without --all, or the engine failed.
    bool choose() {
        std::string error;
        const std::string type = q_.type;
        std::string which;  // the choice in words: "has Name "Anna Berg""
        if (q_.slot) {
            std::vector<std::uint8_t> image;
            std::string damage;
            const bool live = view_->slot(k_.type, q_.slot, image, damage);
            view_->release();
            if (!live)
                return o_.fail(kExitProblems, "slot " + std::to_string(q_.slot) + " of " + type +
                                                  " holds no record (kvdump --type " + type + " --slots shows them): " +
                                                  damage);
            chosen_ = {q_.slot};
            return true;
        }
        if (k_.by_key) {
            if (!find_by_key(c_, k_.choice, chosen_, error)) return o_.fail(kExitCannot, error);
            which = field_name_of(*k_.choice.field.entry) + " " + k_.choice.shown;
        }
        if (k_.by_owner >= 0) {
            const std::string owner = q_.by_owner_type;
            std::vector<std::uint32_t> owners;
            if (!find_by_key(c_, k_.by_owner_choice, owners, error)) return o_.fail(kExitCannot, error);
            const std::string owned_by = field_name_of(*k_.by_owner_choice.field.entry) + " " + k_.by_owner_choice.shown;
            if (owners.empty()) return o_.fail(kExitProblems, "--owner: no record of " + owner + " has " + owned_by);
            if (owners.size() > 1)
                return o_.fail(kExitProblems, "--owner: " + std::to_string(owners.size()) + " records of " + owner +
                                                  " have " + owned_by +
                                                  "; name the owner by a key value only one of them has");
            std::vector<std::uint32_t> members;
            std::int16_t rc = RC_OK;
            if (!members_of_owner(owner, owners[0], type, members, rc))
                return engine_failed("walking the members of " + slot_of(k_.by_owner, owners[0]), rc);
            if (k_.by_key) {
                std::vector<std::uint32_t> both;
                for (std::uint32_t a : chosen_)
                    if (std::find(members.begin(), members.end(), a) != members.end()) both.push_back(a);
                chosen_ = std::move(both);
                which += " and ";
            } else {
                chosen_ = std::move(members);
            }
            which += "the owner " + owner + " with " + owned_by;
        }
        if (chosen_.empty() && q_.all) {
            // --all changes every such record, and there is none: a step of
            // a recipe that has nothing to do.
            o_.diagnostics.push_back("no record of " + type + " has " + which + "; nothing to change");
            return true;
        }
        if (chosen_.empty()) return o_.fail(kExitProblems, "no record of " + type + " has " + which);
        if (chosen_.size() > 1 && !q_.all)
            return o_.fail(kExitProblems, std::to_string(chosen_.size()) + " records of " + type + " have " + which +
                                              "; --all changes every one of them, --slot N one of them (kvdump "
                                              "--type " + type + (k_.by_key ? " --key '" + q_.choice + "'" : "") +
                                              " --slots shows their slots)");
        return true;
    }

    // Damage met where the change would go: refused, nothing changed.
    bool damaged(const std::string& damage) {
        return o_.fail(kExitProblems, damage + "; the database is damaged there (kvcheck shows the rest), nothing changed");
    }

    // Checks a record the change touches; `keys` are the key fields whose
    // entries of it the change moves or removes.
    bool checked(int t, std::uint32_t a, const std::vector<int>& keys) {
        std::string damage;
        const bool ok = view_->check(t, a, keys, damage);
        view_->release();
        return ok || damaged(damage);
    }

    // The key fields of the chosen records whose entries the action moves or
    // removes: those --set assigns, every key for --delete.
    std::vector<int> keys_changed() const {
        if (q_.action == EditAction::remove) return view_->all_keys(k_.type);
        std::vector<int> out;
        if (q_.action == EditAction::set)
            for (const Assignment& s : k_.assignments)
                if (s.field.entry->flags & format::kFieldIsKey) out.push_back(s.field.ordinal);
        return out;
    }

    bool take_before(int t, const std::vector<std::uint32_t>& addresses) {
        for (std::uint32_t a : addresses) {
            std::string line, damage;
            if (!view_->line(t, a, line, damage)) {
                view_->release();
                return damaged(damage);
            }
            before_[{t, a}] = line;
        }
        view_->release();
        return true;
    }

    bool engine_failed(const std::string& what, int rc) {
        return o_.fail(kExitCannot, "the engine answered " + result_in_words(rc) + " to " + what);
    }

    std::string slot_of(int t, std::uint32_t a) const {
        return record_type_name(c_, t) + " slot " + std::to_string(a);
    }

    bool set() {
        if (!take_before(k_.type, chosen_)) return false;
        const auto& r = c_.record_types[static_cast<std::size_t>(k_.type)];
        std::vector<std::uint8_t> data(std::size_t(r.data_length) + 1, 0);
        const std::string type = q_.type;
        for (std::uint32_t a : chosen_) {
            std::int16_t rc = make_current(type, a) ? db_read_current(type.c_str(), data.data()) : kNoCurrent;
            if (rc != RC_OK) return engine_failed("reading " + slot_of(k_.type, a), rc);
            for (const Assignment& s : k_.assignments)
                std::copy(s.value.begin(), s.value.end(), data.begin() + s.field.offset);
            rc = db_record_update(type.c_str(), data.data());
            if (rc != RC_OK) return engine_failed("updating " + slot_of(k_.type, a), rc);
            touched_.push_back({k_.type, a, true, true});
        }
        return true;
    }

    // The members of the occurrence that record `a` of the chosen type owns
    // in its set with member type m, in chain order.
    bool members_of(std::uint32_t a, int m, std::vector<std::uint32_t>& out) {
        out.clear();
        const std::string owner = q_.type, member = record_type_name(c_, m);
        std::int16_t rc = make_current(owner, a) ? db_member_first(owner.c_str(), member.c_str()) : kNoCurrent;
        while (rc == RC_OK) {
            out.push_back(current_address(member));
            rc = db_member_next(owner.c_str(), member.c_str());
        }
        if (rc == RC_EMPTY || rc == RC_END) return true;
        return engine_failed("walking the members of " + slot_of(k_.type, a) + " in the set " + owner + " -> " +
                                 member,
                             rc);
    }

    bool remove() {
        const std::vector<int> members = member_types_of(c_, k_.type);
        const std::vector<int> owners = owner_types_of(c_, k_.type);
        // Every refusal before the first change.
        std::vector<std::vector<std::vector<std::uint32_t>>> owned(chosen_.size());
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
        for (std::size_t i = 0; i < chosen_.size(); ++i)
            for (std::size_t j = 0; j < members.size(); ++j)
                for (std::uint32_t mb : owned[i][j])
                    if (!checked(members[j], mb, {})) return false;
        if (!take_before(k_.type, chosen_)) return false;
        for (std::size_t j = 0; j < members.size(); ++j) {
            std::vector<std::uint32_t> all;
            for (const auto& lists : owned) all.insert(all.end(), lists[j].begin(), lists[j].end());
            if (!take_before(members[j], all)) return false;
        }
        const std::string type = q_.type;
        for (std::size_t i = 0; i < chosen_.size(); ++i) {
            const std::uint32_t a = chosen_[i];
            for (int o : owners) {
                const std::string owner = record_type_name(c_, o);
                std::vector<std::uint8_t> buffer(std::size_t(c_.record_types[static_cast<std::size_t>(o)].data_length) + 1);
                std::int16_t rc = make_current(type, a) ? db_read_owner(owner.c_str(), type.c_str(), buffer.data())
                                                        : kNoCurrent;
                if (rc == RC_NO_OWNER) continue;
                if (rc == RC_OK) rc = db_set_disconnect(owner.c_str(), type.c_str());
                if (rc != RC_OK)
                    return engine_failed("disconnecting " + slot_of(k_.type, a) + " from its owner of " + owner, rc);
            }
            for (std::size_t j = 0; j < members.size(); ++j) {
                const std::string member = record_type_name(c_, members[j]);
                for (std::uint32_t mb : owned[i][j]) {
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
            std::int16_t rc = make_current(type, a) ? db_record_delete(type.c_str()) : kNoCurrent;
            if (rc != RC_OK) return engine_failed("deleting " + slot_of(k_.type, a), rc);
            touched_.push_back({k_.type, a, true, false});
        }
        for (std::size_t j = 0; j < members.size(); ++j) {
            long left = 0;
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

    bool connect() {
        std::vector<std::uint32_t> found;
        std::string error;
        if (!find_by_key(c_, k_.owner_choice, found, error)) return o_.fail(kExitCannot, error);
        const std::string owner = q_.owner_type, type = q_.type;
        const std::string field = field_name_of(*k_.owner_choice.field.entry);
        if (found.empty())
            return o_.fail(kExitProblems, "no record of " + owner + " has " + field + " " + k_.owner_choice.shown);
        if (found.size() > 1)
            return o_.fail(kExitProblems, std::to_string(found.size()) + " records of " + owner + " have " + field +
                                              " " + k_.owner_choice.shown +
                                              "; name the owner by a key value only one of them has");
        std::vector<std::uint8_t> buffer(std::size_t(c_.record_types[static_cast<std::size_t>(k_.owner)].data_length) + 1);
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
            std::int16_t rc = make_current(owner, found[0]) && make_current(type, a)
                                  ? db_set_connect(owner.c_str(), type.c_str())
                                  : kNoCurrent;
            if (rc != RC_OK) return engine_failed("connecting " + slot_of(k_.type, a), rc);
            touched_.push_back({k_.type, a, true, true});
        }
        return true;
    }

    bool disconnect() {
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
            std::int16_t rc = make_current(type, a) ? db_read_owner(owner.c_str(), type.c_str(), buffer.data())
                                                    : kNoCurrent;
            if (rc == RC_OK) rc = db_set_disconnect(owner.c_str(), type.c_str());
            if (rc != RC_OK) return engine_failed("disconnecting " + slot_of(k_.type, a), rc);
            touched_.push_back({k_.type, a, true, true});
        }
        return true;
    }

    bool add() {
        std::vector<std::vector<LiveRecord>> live;
        std::vector<std::string> damage;
        read_live_records(files_, work_, c_, live, damage, true);
        if (!damage.empty()) {
            for (const auto& d : damage) o_.diagnostics.push_back(d);
            return o_.fail(kExitProblems, "the database is damaged (kvcheck shows where); nothing added");
        }
        ExistingData data;
        std::vector<std::vector<std::uint32_t>> addresses;
        split_live_records(live, data, addresses);
        LoadPlan plan;
        LoadError bad;
        if (!read_append_input(c_, q_.line, data, plan, bad, q_.code_page))
            return o_.fail(kExitProblems, "--add: " +
                                              (bad.line > 1 ? "line " + std::to_string(bad.line) + ", " : std::string()) +
                                              (bad.column > 0 ? "column " + std::to_string(bad.column) + ": "
                                                              : std::string()) +
                                              bad.message);
        if (plan.records != 1) return o_.fail(kExitProblems, "--add takes one record, one JSON line");
        std::string error;
        if (!check_touched(c_, addresses, plan, *view_, error))
            return o_.fail(kExitProblems, error + "; the database is damaged there (kvcheck shows the rest), nothing added");
        AppendResult result;
        const bool ok = append_plan(c_, addresses, plan, result, error);
        for (const AppendedRecord& a : result.added) touched_.push_back({a.type, a.address, false, true});
        if (!ok) {
            for (const auto& l : describe_appended(c_, result)) o_.diagnostics.push_back("added: " + l);
            return o_.fail(kExitCannot, error);
        }
        return true;
    }

    platform::FileSystem& files_;
    const Catalog& c_;
    const EditRequest& q_;
    const Checked& k_;
    Outcome& o_;
    std::string work_;
    std::vector<std::uint32_t> chosen_;
    std::unique_ptr<RecordView> view_;
    std::map<std::pair<int, std::uint32_t>, std::string> before_, after_;
    std::vector<Touched> touched_;
};

}  // namespace

int run_edit(platform::FileSystem& files, const EditRequest& request, std::string& out,
             std::vector<std::string>& diagnostics) {
    EditRequest q = request;
    Outcome o{kExitOk, diagnostics};
    Catalog c;
    std::string error;
    if (!load_checked_dictionary(files, q.folder, q.dictionary, c, error)) {
        o.fail(kExitCannot, error);
        return o.code;
    }
    Checked k;
    if (!check_request(c, q, k, o)) return o.code;
    Copy copy(files);
    std::string work = q.folder;
    if (q.dry_run) {
        // A copy of files a cut-off change left in between would show a
        // change of a database that is not there; a real run recovers first.
        for (const auto& journal : pending_journals(files, q.folder)) {
            o.fail(kExitCannot, "a change cut off in " + (q.folder.empty() ? std::string(".") : q.folder) +
                                    " is not finished (" + journal + "); a run without --dry-run finishes or "
                                    "undoes it first; nothing changed");
            return o.code;
        }
        if (!copy.make(q.folder, q.dictionary, c, error)) {
            o.fail(kExitCannot, error);
            return o.code;
        }
        work = copy.path();
    }
    EditSession session;
    if (!session.open(files, work, q.dictionary, error)) {
        o.fail(kExitCannot, error);
        return o.code;
    }
    for (const auto& note : session.notes()) diagnostics.push_back(note);
    Editor editor(files, c, q, k, o);
    const bool done = editor.run(work);
    // The after lines are read through the session's layer, which shows the
    // change before it is written.
    if (done) editor.take_after();
    // All or nothing: a change that failed part way is dropped.
    const bool kept = session.close(error, done);
    if (done && !kept) o.fail(kExitCannot, error);
    if (done && kept) out = editor.report();
    if (q.dry_run && editor.changed()) diagnostics.push_back("dry run: the database is unchanged");
    if (editor.changed() && !(done && kept)) diagnostics.push_back("nothing changed");
    return o.code;
}

}  // namespace tools
