// Choosing the records of a kvedit request: by slot, by key value, as the
// members of one owner record, or both.
#include "tools/kvedit/editor.h"

#include <algorithm>

#include "tools/records/key_choice.h"
#include "tools/records/record_choice.h"

namespace tools {

using format::Catalog;

// The records the request names, into chosen_. False when none is
// found, more than one without --all, or the engine failed.
bool Editor::choose() {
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
        if (!find_by_key(c_, k_.choice, chosen_, error)) return key_read_failed(k_.choice.type, error);
        which = field_name_of(*k_.choice.field.entry) + " " + k_.choice.shown;
    }
    if (k_.by_owner >= 0) {
        const std::string owner = q_.by_owner_type;
        std::vector<std::uint32_t> owners;
        if (!find_by_key(c_, k_.by_owner_choice, owners, error)) return key_read_failed(k_.by_owner_choice.type, error);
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

}  // namespace tools
