// The Editor's run, the checks of the records a change touches, and the
// before and after lines of the records.
#include "tools/kvedit/editor.h"

#include <algorithm>

#include "engine/check/check.h"
#include "tools/records/key_choice.h"
#include "tools/records/record_choice.h"

namespace tools {

using format::Catalog;

// With the database open in `work`: chooses the records, checks the
// change, takes the before lines and makes the change. False when
// refused (nothing changed) or when the engine failed.
bool Editor::run(const std::string& work) {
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
void Editor::take_after() {
    view_->forget();
    for (const Touched& t : touched_) {
        if (!t.after) continue;
        std::string line, ignored;
        if (view_->line(t.type, t.address, line, ignored)) after_[{t.type, t.address}] = line;
    }
    view_->release();
}

// The before and after lines.
std::string Editor::report() const {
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

// Damage met where the change would go: refused, nothing changed.
bool Editor::damaged(const std::string& damage) {
    if (view_ && view_->unreadable()) return o_.fail(kExitCannot, damage + "; nothing changed");
    return o_.fail(kExitProblems, damage + "; the database is damaged there (kvcheck shows the rest), nothing changed");
}

bool Editor::key_read_failed(int t, const std::string& error) {
    if (view_) view_->release();
    const std::vector<engine::Problem> problems = engine::check_record_type(t);
    if (problems.empty()) return o_.fail(kExitCannot, error);
    return o_.fail(kExitProblems, engine::problem_line(problems.front()) +
                                      "; the database is damaged there (kvcheck shows the rest, kvrepair mends it), "
                                      "nothing changed");
}

// Checks a record the change touches; `keys` are the key fields whose
// entries of it the change moves or removes.
bool Editor::checked(int t, std::uint32_t a, const std::vector<int>& keys) {
    std::string damage;
    const bool ok = view_->check(t, a, keys, damage);
    view_->release();
    return ok || damaged(damage);
}

// The key fields of the chosen records whose entries the action moves or
// removes: those --set assigns, every key for --delete.
std::vector<int> Editor::keys_changed() const {
    if (q_.action == EditAction::remove) return view_->all_keys(k_.type);
    std::vector<int> out;
    if (q_.action == EditAction::set)
        for (const Assignment& s : k_.assignments)
            if (s.field.entry->flags & format::kFieldIsKey) out.push_back(s.field.ordinal);
    return out;
}

bool Editor::take_before(int t, const std::vector<std::uint32_t>& addresses) {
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

bool Editor::engine_failed(const std::string& what, int rc) {
    return o_.fail(kExitCannot, "the engine answered " + result_in_words(rc) + " to " + what);
}

namespace {

// 1000 as "1,000".
std::string grouped(std::size_t n) {
    std::string digits = std::to_string(n), out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out;
}

}  // namespace

std::string Editor::summary(bool would) const {
    // By what happened to the records, then by record type in the order met.
    const char* kinds[] = {"changed", "added", "deleted"};
    std::string line;
    for (int kind = 0; kind < 3; ++kind) {
        std::vector<std::pair<int, std::vector<std::uint32_t>>> by_type;
        std::size_t n = 0;
        for (const Touched& t : touched_) {
            const int k = !t.before ? 1 : !t.after ? 2 : 0;
            if (k != kind) continue;
            ++n;
            auto at = std::find_if(by_type.begin(), by_type.end(), [&](const auto& e) { return e.first == t.type; });
            if (at == by_type.end()) at = by_type.insert(by_type.end(), {t.type, {}});
            at->second.push_back(t.address);
        }
        if (n == 0) continue;
        std::string where;
        for (const auto& [type, slots] : by_type) {
            where += (where.empty() ? "" : "; ") + record_type_name(c_, type) + (slots.size() == 1 ? ", slot " : ", slots ");
            for (std::size_t i = 0; i < slots.size(); ++i) where += (i ? ", " : "") + std::to_string(slots[i]);
        }
        line += (line.empty() ? "" : ", ") + grouped(n) + (n == 1 ? " record " : " records ") +
                (would ? "would be " : "") + kinds[kind] + " (" + where + ")";
    }
    return line;
}

std::string Editor::slot_of(int t, std::uint32_t a) const {
    return record_type_name(c_, t) + " slot " + std::to_string(a);
}

}  // namespace tools
