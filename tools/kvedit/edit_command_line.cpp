// Reading kvedit's operands and options.
#include "tools/kvedit/edit_command_line.h"

#include <cstdint>

namespace tools {

namespace {

// A lone "-" and an empty string are not options, but "-5" is one.
bool is_option(const std::string& a) { return a.size() > 1 && a[0] == '-'; }

}  // namespace

// Options are taken in any order while the other arguments collect in `operands`; what those mean
// is settled afterwards, when the action and the way of choosing are known. On false the request
// may be partly filled and must not be run.
bool parse_edit_arguments(const std::vector<std::string>& arguments, EditRequest& request, std::string& error) {
    std::vector<std::string> operands;
    // A repeat of the same action is refused too, so several fields go after a single --set.
    auto action = [&](EditAction a, const std::string& name) {
        if (request.action != EditAction::none) {
            error = "one action at a time (" + name + " after another action)";
            return false;
        }
        request.action = a;
        return true;
    };
    // Moves the caller's index onto the value it takes, so the main loop goes on behind it. A
    // value that looks like an option counts as missing.
    auto value = [&](std::size_t& i, const std::string& name, std::string& into) {
        if (i + 1 >= arguments.size() || is_option(arguments[i + 1])) {
            error = name + " needs a value";
            return false;
        }
        into = arguments[++i];
        return true;
    };
    // A selection names the records once: a second --slot, --owner or --all
    // would otherwise win over the first without a word.
    bool slot_given = false, owner_given = false, all_given = false;
    auto once = [&](bool& given, const std::string& name) {
        if (given) {
            error = "one " + name + " at a time (" + name + " given twice)";
            return false;
        }
        given = true;
        return true;
    };
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& a = arguments[i];
        if (a == "--set") {
            if (!action(EditAction::set, a)) return false;
            // Takes every following argument with a "=" in it, so the record's own FIELD=VALUE has
            // to stand before --set: in "T K=1 --set A=2 B=3" the operands are T and K=1, the
            // assignments A=2 and B=3.
            while (i + 1 < arguments.size() && !is_option(arguments[i + 1]) &&
                   arguments[i + 1].find('=') != std::string::npos)
                request.assignments.push_back(arguments[++i]);
            if (request.assignments.empty()) {
                error = "--set needs at least one FIELD=VALUE";
                return false;
            }
        } else if (a == "--delete") {
            if (!action(EditAction::remove, a)) return false;
        } else if (a == "--disconnect-members") {
            request.disconnect_members = true;
        } else if (a == "--connect") {
            // The second call puts the owner type into the name, so a missing choice is reported
            // as "--connect OWNERTYPE needs a value".
            if (!action(EditAction::connect, a) || !value(i, a, request.owner_type) ||
                !value(i, a + " " + request.owner_type, request.owner_choice))
                return false;
        } else if (a == "--disconnect") {
            if (!action(EditAction::disconnect, a) || !value(i, a, request.owner_type)) return false;
        } else if (a == "--add") {
            if (!action(EditAction::add, a)) return false;
            if (i + 1 >= arguments.size()) {
                error = "--add needs a record, one JSON line";
                return false;
            }
            // Taken as it stands, without the option test that value() makes.
            request.line = arguments[++i];
        } else if (a == "--slot") {
            if (!once(slot_given, a)) return false;
            std::string n;
            if (!value(i, a, n)) return false;
            unsigned long long v = 0;
            // Ten digits are enough for the largest slot, 4294967295, and keep the sum far from
            // overflowing 64 bits; 4294967296 also has ten and is refused by the range test below.
            bool digits = !n.empty() && n.size() <= 10;
            for (char ch : n) {
                if (ch < '0' || ch > '9') digits = false;
                else v = v * 10 + static_cast<unsigned>(ch - '0');
            }
            // Zero must be refused because request.slot uses 0 for "not given".
            if (!digits || v == 0 || v > 0xFFFFFFFFull) {
                error = "--slot takes a slot number from 1, as kvdump --slots shows it; found \"" + n + "\"";
                return false;
            }
            request.slot = static_cast<std::uint32_t>(v);
        } else if (a == "--owner") {
            if (!once(owner_given, a)) return false;
            if (!value(i, a, request.by_owner_type) ||
                !value(i, a + " " + request.by_owner_type, request.by_owner_choice))
                return false;
            if (request.by_owner_choice.find('=') == std::string::npos) {
                error = "--owner " + request.by_owner_type + " needs FIELD=VALUE of the owner, found \"" +
                        request.by_owner_choice + "\"";
                return false;
            }
        } else if (a == "--all") {
            if (!once(all_given, a)) return false;
            request.all = true;
        } else if (a == "--dry-run") {
            request.dry_run = true;
        } else if (is_option(a)) {
            error = "unknown option " + a;
            return false;
        } else {
            operands.push_back(a);
        }
    }
    if (request.action == EditAction::none) {
        error = "no action: give --set, --delete, --connect, --disconnect or --add";
        return false;
    }
    // Tested after the loop, since --disconnect-members may come before --delete.
    if (request.disconnect_members && request.action != EditAction::remove) {
        error = "--disconnect-members goes with --delete";
        return false;
    }
    // An added record is not chosen from existing ones, so the selecting options are refused and
    // the only operand left is the folder.
    if (request.action == EditAction::add) {
        if (request.all || request.slot || !request.by_owner_type.empty()) {
            error = "--add goes without --all, --slot and --owner";
            return false;
        }
        if (operands.size() > 1) {
            error = "--add takes at most a folder besides the record";
            return false;
        }
        request.folder = operands.empty() ? "" : operands[0];
        return true;
    }
    if (request.slot || !request.by_owner_type.empty()) {
        // [DIR] TYPE [FIELD=VALUE] with --slot or --owner.
        if (operands.size() >= 2 && operands.back().find('=') != std::string::npos) {
            // The last operand is a key value only if it has a "=" and something stands before it:
            // "DIR T K=1 --owner O N=2" gives the choice K=1 and leaves DIR and T. A single
            // operand stays the type.
            request.choice = operands.back();
            operands.pop_back();
        }
        if (request.slot && (!request.choice.empty() || !request.by_owner_type.empty())) {
            error = "--slot names one record; it goes without FIELD=VALUE and --owner";
            return false;
        }
        // Counted after the key value has been taken off, so one operand is the type and two are
        // folder and type.
        if (operands.empty() || operands.size() > 2) {
            error = std::string("expected [DIR] TYPE before ") + (request.slot ? "--slot" : "--owner");
            return false;
        }
        request.folder = operands.size() == 2 ? operands[0] : "";
        request.type = operands.back();
        return true;
    }
    if (operands.size() < 2 || operands.size() > 3) {
        error = "expected [DIR] TYPE FIELD=VALUE (or TYPE --slot N, TYPE --owner OWNERTYPE FIELD=VALUE) before "
                "the action";
        return false;
    }
    // The type is the last operand but one: with two operands `at` is 0 and the folder stays
    // empty, with three it is 1 and the first is the folder.
    const std::size_t at = operands.size() - 2;
    request.folder = at ? operands[0] : "";
    request.type = operands[at];
    request.choice = operands[at + 1];
    // Only the form is tested here; run_edit has check_request compare the request with the
    // dictionary later.
    if (request.choice.find('=') == std::string::npos) {
        error = "expected FIELD=VALUE after the record type, found \"" + request.choice + "\"";
        return false;
    }
    return true;
}

}  // namespace tools
