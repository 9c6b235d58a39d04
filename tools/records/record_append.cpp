// Adding and connecting the records of a checked file through the engine,
// and checking beforehand what that touches.
#include "tools/records/record_append.h"

#include <algorithm>
#include <set>

#include "engine/db.h"
#include "tools/cli/options.h"
#include "tools/records/live_records.h"
#include "tools/records/key_choice.h"
#include "tools/records/record_view.h"

namespace tools {

// Stores a plan's records in two passes: all of them are added in line order first and connected
// to owners second, so a line may name an owner that stands further down. An owner position
// becomes a slot through ExistingAddresses for records the database held before, and through
// result.added for new ones. The overloads taking vectors wrap them with addresses_in and forward.
// check_touched works from the same plan and positions and belongs before append_plan, while
// nothing has been changed yet.
ExistingAddresses addresses_in(const std::vector<std::vector<std::uint32_t>>& existing) {
    ExistingAddresses out;
    // Both functions keep a reference to `existing`, not a copy, so the vectors must outlive the
    // returned object. A type past the end counts as 0 records, so an empty vector stands for an
    // empty database.
    out.count = [&existing](int t) {
        return static_cast<std::size_t>(t) < existing.size() ? static_cast<long>(existing[static_cast<std::size_t>(t)].size())
                                                             : 0L;
    };
    // No range check here: the position must be below count(t), which address_of and check_touched
    // compare first.
    out.address = [&existing](int t, long position) {
        return existing[static_cast<std::size_t>(t)][static_cast<std::size_t>(position)];
    };
    return out;
}

bool append_plan(const format::Catalog& c, const std::vector<std::vector<std::uint32_t>>& existing,
                 const LoadPlan& plan, AppendResult& result, std::string& error) {
    return append_plan(c, addresses_in(existing), plan, result, error);
}

bool check_touched(const format::Catalog& c, const std::vector<std::vector<std::uint32_t>>& existing,
                  const LoadPlan& plan, RecordView& view, std::string& damage) {
    return check_touched(c, addresses_in(existing), plan, view, damage);
}

// A failure returns at once and undoes nothing; `result` then tells how far the work got.
bool append_plan(const format::Catalog& c, const ExistingAddresses& existing, const LoadPlan& plan,
                 AppendResult& result, std::string& error) {
    const int types = static_cast<int>(c.record_types.size());
    // Records in file order.
    struct Step {
        int line, type;
        std::size_t index;
    };
    std::vector<Step> steps;
    for (int t = 0; t < types; ++t)
        for (std::size_t i = 0; i < plan.by_type[static_cast<std::size_t>(t)].size(); ++i)
            steps.push_back({plan.by_type[static_cast<std::size_t>(t)][i].line, t, i});
    std::sort(steps.begin(), steps.end(), [](const Step& a, const Step& b) { return a.line < b.line; });

    // Needed because owner positions count within a type, while result.added mixes the types in
    // line order.
    std::vector<std::vector<std::size_t>> added_at(static_cast<std::size_t>(types));  // index into result.added
    for (int t = 0; t < types; ++t) added_at[static_cast<std::size_t>(t)].assign(plan.by_type[static_cast<std::size_t>(t)].size(), 0);
    for (const Step& s : steps) {
        const std::string name = record_type_name(c, s.type);
        const LoadRecord& rec = plan.by_type[static_cast<std::size_t>(s.type)][s.index];
        const std::int16_t rc = db_record_add(name.c_str(), rec.data.data());
        // The slot is asked for right after the add, before another add of the type changes which
        // record is current. Address 0 counts as a failure even if the engine answered RC_OK.
        const std::uint32_t address = rc == RC_OK ? current_address(name) : 0;
        if (rc != RC_OK || address == 0) {
            error = "the engine answered " + result_in_words(rc) + " to adding the record of line " +
                    std::to_string(rec.line) + " (" + name + ")";
            return false;
        }
        added_at[static_cast<std::size_t>(s.type)][s.index] = result.added.size();
        result.added.push_back({rec.line, s.type, address, true});
    }
    // -1 marks a count not asked for yet; only types that own something in this plan are asked,
    // once each.
    std::vector<long> old_counts(static_cast<std::size_t>(types), -1);
    // Positions below the old count are the database's records, the rest index the plan's own.
    // With 5 old records, position 6 gives i = 1, the second record of the type in the file.
    auto address_of = [&](int t, long position) -> std::uint32_t {
        long& old = old_counts[static_cast<std::size_t>(t)];
        if (old < 0) old = existing.count(t);
        if (position < old) return existing.address(t, position);
        const std::size_t i = static_cast<std::size_t>(position - old);
        return result.added[added_at[static_cast<std::size_t>(t)][i]].address;
    };
    // Not connected until every connection of the record is made.
    for (const Step& s : steps) {
        const LoadRecord& rec = plan.by_type[static_cast<std::size_t>(s.type)][s.index];
        // An owner of -1 means the line names none for that set; a record with no owner at all
        // keeps the `true` it was added with. Marking all the others before the first connect
        // keeps the flags right if a connect fails half way.
        if (std::any_of(rec.owner.begin(), rec.owner.end(), [](long o) { return o >= 0; }))
            result.added[added_at[static_cast<std::size_t>(s.type)][s.index]].connected = false;
    }
    // Members connected in file order, each set's occurrences as connecting
    // them one by one gives (ordered sets are placed by the engine).
    for (const Step& s : steps) {
        const LoadRecord& rec = plan.by_type[static_cast<std::size_t>(s.type)][s.index];
        AppendedRecord& done = result.added[added_at[static_cast<std::size_t>(s.type)][s.index]];
        const std::string member = record_type_name(c, s.type);
        // The k-th entry of this chain and rec.owner[k] speak of the same set, so the chain's
        // order must be the one the input was read with.
        const std::vector<int> chain = format::member_of_chain(c, s.type);
        for (std::size_t k = 0; k < chain.size(); ++k) {
            const int o = c.member_of[static_cast<std::size_t>(chain[k])].owner_type;
            if (rec.owner[static_cast<std::size_t>(k)] < 0) continue;
            const std::string owner = record_type_name(c, o);
            const std::uint32_t owner_address = address_of(o, rec.owner[static_cast<std::size_t>(k)]);
            // Connecting works on the current records of both types, so both are set anew each
            // time. RC_FATAL is what gets reported when either cannot be made current.
            std::int16_t rc = RC_FATAL;
            if (make_current(owner, owner_address) && make_current(member, done.address))
                rc = db_set_connect(owner.c_str(), member.c_str());
            if (rc != RC_OK) {
                error = "the engine answered " + result_in_words(rc) + " to connecting the record of line " +
                        std::to_string(rec.line) + " (" + member + ") to its owner of " + owner + " (slot " +
                        std::to_string(owner_address) + ")";
                // Connections this record already has stay in place and are counted, though its
                // `connected` remains false.
                return false;
            }
            ++result.connections;
        }
        done.connected = true;
    }
    return true;
}

bool check_touched(const format::Catalog& c, const ExistingAddresses& existing, const LoadPlan& plan,
                   RecordView& view, std::string& damage) {
    // A set, so that an owner named by many lines is checked once.
    std::set<std::pair<int, std::uint32_t>> owners;
    for (std::size_t t = 0; t < plan.by_type.size(); ++t) {
        const auto& r = c.record_types[t];
        for (const LoadRecord& rec : plan.by_type[t]) {
            int link = r.member_of_first;
            for (int k = 0; k < r.member_of_count; ++k) {
                const int o = c.member_of[static_cast<std::size_t>(link)].owner_type;
                // Moves along the member-of list in step with k, so that `o` and rec.owner[k]
                // belong together.
                link = c.member_of[static_cast<std::size_t>(link)].next;
                const long position = rec.owner[static_cast<std::size_t>(k)];
                // Positions from the count upwards are records of the plan itself, which have no
                // slot to check yet.
                if (position >= 0 && position < existing.count(o)) owners.insert({o, existing.address(o, position)});
            }
        }
    }
    bool ok = true;
    for (std::size_t t = 0; t < plan.by_type.size() && ok; ++t)
        if (!plan.by_type[t].empty() && !view.free_chain(static_cast<int>(t), damage)) ok = false;
    for (const auto& [o, a] : owners)
        if (ok && !view.check(o, a, {}, damage)) {  // a connect moves no key entry of the owner
            ok = false;
            break;
        }
    // Reached after success and failure alike, since neither loop returns early.
    view.release();
    return ok;
}

// A record that names no owners reads as "connected", because nothing was left to connect.
std::vector<std::string> describe_appended(const format::Catalog& c, const AppendResult& result) {
    std::vector<std::string> out;
    for (const AppendedRecord& a : result.added)
        out.push_back("line " + std::to_string(a.line) + ": " + record_type_name(c, a.type) + ", slot " +
                      std::to_string(a.address) + (a.connected ? ", connected" : ", not connected to its owners"));
    return out;
}

void split_live_records(std::vector<std::vector<LiveRecord>>& live, ExistingData& data,
                        std::vector<std::vector<std::uint32_t>>& addresses) {
    // The two outputs run parallel: addresses[t][i] is the slot of the record whose bytes are
    // data[t][i]. Earlier contents of both are dropped.
    data.assign(live.size(), {});
    addresses.assign(live.size(), {});
    for (std::size_t t = 0; t < live.size(); ++t)
        for (auto& rec : live[t]) {
            addresses[t].push_back(rec.address);
            data[t].push_back(std::move(rec.data));
        }
    live.clear();
}

}  // namespace tools
