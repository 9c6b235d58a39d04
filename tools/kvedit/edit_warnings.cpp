// The warnings of kvedit on the door's own consistency, which the engine
// does not keep: a change that gives a second user, group or file the name
// of another, one that makes a file, receiver, group or member name a user
// there is no record of, and one that leaves files, receivers, groups or
// group members naming a user no record names any more (deleted, or
// renamed).
// They are read with the database still open after the change, through the
// keys: B1_FILES.Uploader, B2_FILES.Dnloader, C1_GROUPS.Host and
// C2_GROUPS.Member name a user. A dictionary without these record types or
// fields has no such warning.
#include <cctype>
#include <set>
#include <string_view>

#include "platform/path_parts.h"
#include "tools/kvedit/editor.h"
#include "tools/records/json.h"
#include "tools/records/key_choice.h"

namespace tools {

namespace {

// A field's text in a record's JSON line, as UTF-8; false when the line has
// no such text field.
bool text_in_line(const std::string& line, const std::string& field, std::string& out) {
    json::Value v;
    int column = 0;
    std::string error;
    std::string text = line;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    if (!json::parse(text, v, column, error)) return false;
    const json::Value* fields = v.find("fields");
    const json::Value* value = fields ? fields->find(field) : nullptr;
    if (!value || value->kind != json::Value::Kind::string) return false;
    out = value->text;
    return true;
}

// A word for the shell: as it is when it is plain, or else in single quotes.
std::string shell_word(const std::string& word) {
    bool plain = !word.empty();
    for (const char ch : word)
        if (!(std::isalnum(static_cast<unsigned char>(ch)) || std::string_view("._-/=:+,").find(ch) != std::string_view::npos))
            plain = false;
    if (plain) return word;
    std::string out = "'";
    for (const char ch : word) out += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
    return out + "'";
}

// FIELD=VALUE for a command line: the value bare, or as a JSON string when
// a bare one would be read otherwise.
std::string assignment(const std::string& field, const std::string& utf8) {
    bool bare = !utf8.empty() && utf8.front() != '"' && utf8.front() != ' ' && utf8.back() != ' ';
    for (const unsigned char ch : utf8)
        if (ch < 0x20 || ch == 0x7F) bare = false;
    if (bare) return shell_word(field + "=" + utf8);
    std::string quoted;
    json::append_string(quoted, utf8);
    return shell_word(field + "=" + quoted);
}

std::string counted(std::size_t n, const std::string& one, const std::string& many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

std::vector<std::string> Editor::door_warnings() {
    std::vector<std::string> out;
    view_->release();
    // The records of TYPE whose key FIELD equals the text `utf8`; false when
    // the type, the field or its files are not there (the engine would make
    // the files) or the value does not fit.
    const auto records_named = [&](const std::string& type, const std::string& field, const std::string& utf8,
                                   std::vector<std::uint32_t>& found, int* type_out = nullptr) {
        found.clear();
        KeyChoice choice;
        choice.type = find_record_type(c_, type);
        if (choice.type < 0 || !find_field(c_, choice.type, field, choice.field) ||
            !(choice.field.entry->flags & format::kFieldIsKey))
            return false;
        for (const std::string& name : {format::data_file_name(c_, choice.type), format::key_file_name(c_, choice.type)})
            if (files_.find(platform::join_path(q_.folder, name)) != platform::Found::file) return false;
        std::string quoted, error;
        json::append_string(quoted, utf8);
        if (!parse_field_value(*choice.field.entry, quoted, choice.value, error, q_.code_page)) return false;
        if (type_out) *type_out = choice.type;
        return find_by_key(c_, choice, found, error);
    };
    const std::string folder = shell_word(q_.folder.empty() ? "." : q_.folder);

    // Names that name one record each.
    struct Unique {
        const char* type;
        const char* field;
        const char* what;
    };
    std::set<std::pair<std::string, std::string>> told;
    for (const Unique& u : {Unique{"A_USERS", "Name", "users"}, Unique{"C1_GROUPS", "Group", "groups"},
                            Unique{"B1_FILES", "File", "files"}}) {
        const int t = find_record_type(c_, u.type);
        if (t < 0) continue;
        for (const Touched& touched : touched_) {
            if (touched.type != t || !touched.after) continue;
            const auto after = after_.find({touched.type, touched.address});
            const auto before = before_.find({touched.type, touched.address});
            std::string now, was;
            if (after == after_.end() || !text_in_line(after->second, u.field, now)) continue;
            if (touched.before && before != before_.end() && text_in_line(before->second, u.field, was) && was == now)
                continue;
            std::vector<std::uint32_t> same;
            if (!records_named(u.type, u.field, now, same) || same.size() < 2 || !told.insert({u.type, now}).second)
                continue;
            out.push_back("warning: " + std::to_string(same.size()) + " " + u.what + " are named " + now +
                          " now; the door tells them apart by nothing (kvdump " + folder + " --type " + u.type +
                          " --key " + assignment(u.field, now) + " --slots shows them)");
        }
    }

    // A file, receiver, group or member that the change makes name a user
    // no user record has (a group's empty host names nobody).
    struct Naming {
        const char* type;
        const char* field;
        const char* what;
    };
    std::set<std::string> unknown;
    for (const Naming& n : {Naming{"B1_FILES", "Uploader", "the uploader of a file"},
                            Naming{"B2_FILES", "Dnloader", "a receiver record"},
                            Naming{"C1_GROUPS", "Host", "the host of a group"},
                            Naming{"C2_GROUPS", "Member", "a group member record"}}) {
        const int t = find_record_type(c_, n.type);
        if (t < 0 || find_record_type(c_, "A_USERS") < 0) continue;
        for (const Touched& touched : touched_) {
            if (touched.type != t || !touched.after) continue;
            const auto after = after_.find({touched.type, touched.address});
            const auto before = before_.find({touched.type, touched.address});
            std::string now, was;
            if (after == after_.end() || !text_in_line(after->second, n.field, now) || now.empty()) continue;
            if (touched.before && before != before_.end() && text_in_line(before->second, n.field, was) && was == now)
                continue;
            std::vector<std::uint32_t> users;
            if (!records_named("A_USERS", "Name", now, users) || !users.empty() ||
                !unknown.insert(std::string(n.type) + "\n" + now).second)
                continue;
            out.push_back("warning: no user is named " + now + ", but " + n.what + " (" + n.type + " " + n.field +
                          ") names that user now");
        }
    }

    // A user's name that no user has any more.
    const int users = find_record_type(c_, "A_USERS");
    std::set<std::string> gone;
    for (const Touched& touched : touched_) {
        if (users < 0 || touched.type != users || !touched.before) continue;
        const auto before = before_.find({touched.type, touched.address});
        std::string was, now;
        if (before == before_.end() || !text_in_line(before->second, "Name", was) || was.empty()) continue;
        const auto after = after_.find({touched.type, touched.address});
        if (touched.after && after != after_.end() && text_in_line(after->second, "Name", now) && now == was) continue;
        std::vector<std::uint32_t> still;
        if (!records_named("A_USERS", "Name", was, still) || !still.empty() || !gone.insert(was).second) continue;

        std::vector<std::uint32_t> files, receivers, hosted, members;
        int files_type = -1;
        records_named("B1_FILES", "Uploader", was, files, &files_type);
        records_named("B2_FILES", "Dnloader", was, receivers);
        records_named("C1_GROUPS", "Host", was, hosted);
        records_named("C2_GROUPS", "Member", was, members);
        std::vector<std::string> parts;
        if (!files.empty()) parts.push_back(counted(files.size(), "file", "files") + " offered by " + was);
        if (!receivers.empty()) parts.push_back(counted(receivers.size(), "receiver record", "receiver records"));
        if (!hosted.empty()) parts.push_back(counted(hosted.size(), "group", "groups") + " hosted by " + was);
        if (!members.empty()) parts.push_back(counted(members.size(), "group member record", "group member records"));
        if (parts.empty()) continue;
        std::string list;
        for (std::size_t i = 0; i < parts.size(); ++i)
            list += (i == 0 ? "" : i + 1 == parts.size() ? " and " : ", ") + parts[i];
        const std::size_t named = files.size() + receivers.size() + hosted.size() + members.size();
        out.push_back("warning: no user is named " + was + " now, but " + list + (named == 1 ? " names" : " name") +
                      " that user; to remove them:");
        const std::string start = "  kvedit " + folder + " ";
        // The receivers of the user's files first: a file that owns members
        // is not deleted.
        for (const std::uint32_t a : files) {
            std::string line, damage, file;
            if (view_->line(files_type, a, line, damage) && text_in_line(line, "File", file))
                out.push_back(start + "B2_FILES --owner B1_FILES " + assignment("File", file) + " --delete --all");
        }
        view_->release();
        if (!files.empty()) out.push_back(start + "B1_FILES " + assignment("Uploader", was) + " --delete --all");
        if (!receivers.empty()) out.push_back(start + "B2_FILES " + assignment("Dnloader", was) + " --delete --all");
        if (!members.empty()) out.push_back(start + "C2_GROUPS " + assignment("Member", was) + " --delete --all");
        // A group without a host has the empty text there.
        if (!hosted.empty()) out.push_back(start + "C1_GROUPS " + assignment("Host", was) + " --set " +
                                           shell_word("Host=\"\"") + " --all");
    }
    return out;
}

}  // namespace tools
