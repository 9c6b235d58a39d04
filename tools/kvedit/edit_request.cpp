// Checking a kvedit request against the dictionary.
#include "tools/kvedit/edit_request.h"

#include <map>

#include "tools/records/field_types.h"
#include "tools/records/field_values.h"
#include "tools/records/record_choice.h"

namespace tools {

using format::Catalog;

namespace {

// The sets of which `member` is the member type, owned by `owner`.
bool has_set(const Catalog& c, int owner, int member) { return format::owner_ordinal_of(c, owner, member) >= 0; }

}  // namespace

// One entry is added per link of the chain, so a type that is member of no set gives an empty
// list. Nothing removes duplicates or reorders the links.
std::vector<int> owner_types_of(const Catalog& c, int t) {
    std::vector<int> out;
    for (int link : format::member_of_chain(c, t)) out.push_back(c.member_of[static_cast<std::size_t>(link)].owner_type);
    return out;
}

// The same walk from the owner's side: each link indexes owner_of, and a type that owns no set
// gives an empty list.
std::vector<int> member_types_of(const Catalog& c, int t) {
    std::vector<int> out;
    for (int link : format::owner_of_chain(c, t)) out.push_back(c.owner_of[static_cast<std::size_t>(link)].member_type);
    return out;
}

// Checks the request and writes the record type names into it as the
// dictionary has them.
bool check_request(const Catalog& c, EditRequest& q, Checked& k, Outcome& o) {
    // Each stage writes into q and k as it goes, so after a false return both can be partly filled
    // and must not be used.
    std::string error;
    // An add leaves k at its defaults, with type still -1; Editor::run likewise goes to add()
    // before it reads k_.type.
    if (q.action == EditAction::add) return true;
    k.type = choose_record_type(c, q.type, error);
    if (k.type < 0) return o.fail(kExitProblems, error);
    q.type = record_type_name(c, k.type);
    // An empty choice is no error, since a slot or an owner can name the records instead.
    k.by_key = !q.choice.empty();
    if (k.by_key && !parse_key_choice(c, k.type, q.choice, k.choice, error, q.code_page))
        return o.fail(kExitProblems, error);
    if (!q.by_owner_type.empty()) {
        k.by_owner = choose_record_type(c, q.by_owner_type, error);
        if (k.by_owner < 0) return o.fail(kExitProblems, "--owner: " + error);
        q.by_owner_type = record_type_name(c, k.by_owner);
        // Tested before the owner's key value is parsed, so a missing set is reported ahead of a
        // bad value.
        if (!has_set(c, k.by_owner, k.type))
            return o.fail(kExitProblems, "the dictionary has no set " + q.by_owner_type + " -> " + q.type +
                                             ", so " + q.type + " records have no owner of " + q.by_owner_type);
        if (!parse_key_choice(c, k.by_owner, q.by_owner_choice, k.by_owner_choice, error, q.code_page))
            return o.fail(kExitProblems, "--owner: " + error);
    }
    if (q.action == EditAction::set) {
        // Looking up a new name inserts it as false. With A=1 then A=2, the first pass finds false
        // and sets true, and the second finds true and is refused.
        std::map<std::string, bool> named;
        for (const std::string& a : q.assignments) {
            std::string field, value;
            if (!split_assignment(a, field, value, error)) return o.fail(kExitProblems, "--set: " + error);
            if (named[field]) return o.fail(kExitProblems, "--set names field " + field + " twice");
            named[field] = true;
            Assignment s;
            if (!find_field(c, k.type, field, s.field))
                return o.fail(kExitProblems, no_such_field(c, k.type, field));
            // Needs s.field from find_field, because the dictionary entry decides how the text
            // becomes bytes.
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
        // Disconnect needs just the owner type, so owner_choice keeps its default there.
        if (q.action == EditAction::connect &&
            !parse_key_choice(c, k.owner, q.owner_choice, k.owner_choice, error, q.code_page))
            return o.fail(kExitProblems, "the owner: " + error);
    }
    return true;
}

}  // namespace tools
