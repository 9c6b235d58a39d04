// Record type names matched exactly or without regard to case, and set
// occurrences walked through the engine.
#include "tools/records/record_choice.h"

#include "engine/db.h"
#include "tools/records/key_choice.h"

namespace tools {

namespace {

// Turns a typed record type name into its index, and lists the members an owner holds as slots. A
// name is tried exactly first, then with ASCII letters folded. Walking the members moves the
// engine's current records, so a caller relying on those must set them again.
bool same_without_case(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto up = [](char x) { return x >= 'a' && x <= 'z' ? static_cast<char>(x - 'a' + 'A') : x; };
        if (up(a[i]) != up(b[i])) return false;
    }
    return true;
}

}  // namespace

int choose_record_type(const format::Catalog& c, const std::string& name, std::string& error) {
    const int exact = find_record_type(c, name);
    if (exact >= 0) return exact;
    int found = -1, matches = 0;
    std::string list;
    for (std::size_t t = 0; t < c.record_types.size(); ++t) {
        const std::string n = record_type_name(c, static_cast<int>(t));
        list += (t ? ", " : "") + n;
        if (same_without_case(n, name)) {
            if (found < 0) found = static_cast<int>(t);
            ++matches;
        }
    }
    // With types Users and USERS, "USERS" was already settled by the exact lookup, while "users"
    // matches both and is refused.
    if (matches == 1) return found;
    if (matches > 1)
        error = "\"" + name + "\" names " + std::to_string(matches) +
                " record types when letter case is not minded; give it exactly: " + list;
    else
        error = "the dictionary has no record type \"" + name + "\"; its record types are " + list;
    return -1;
}

std::string counted(long n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

bool members_of_owner(const std::string& owner, std::uint32_t owner_address, const std::string& member,
                      std::vector<std::uint32_t>& out, std::int16_t& rc) {
    out.clear();
    rc = make_current(owner, owner_address) ? db_member_first(owner.c_str(), member.c_str()) : static_cast<std::int16_t>(RC_NO_CURRENT);
    while (rc == RC_OK) {
        out.push_back(current_address(member));
        rc = db_member_next(owner.c_str(), member.c_str());
    }
    // An empty occurrence and the end of the chain are the normal ways out. After any other answer
    // `out` still holds the members met so far.
    if (rc == RC_EMPTY || rc == RC_END) {
        rc = RC_OK;
        return true;
    }
    return false;
}

}  // namespace tools
