// The file layers under the sysop tools: the same contract for renames,
// truncation, folders and their listing from the host, in-memory and
// power-loss layers; links never followed by the host; what a power cut
// keeps; and the fault layer failing each of the tools' operations.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/testing/fault_file_system.h"
#include "platform/file_system.h"
#include "platform/testing/memory_file_system.h"
#include "platform/testing/power_loss_file_system.h"
#include "support/temp_dir.h"

namespace kvtest {
namespace {

namespace fs = std::filesystem;
using platform::Access;
using platform::FileSystem;
using platform::Found;
using platform::Handle;
using platform::Share;

// Writes `text` as the whole of a new or truncated file.
bool write_whole(FileSystem& files, const std::string& path, const std::string& text) {
    const Handle h = files.create_truncate(path);
    if (!h) return false;
    const bool ok = files.write_at(h, 0, text.data(), text.size()) == static_cast<long>(text.size());
    // close comes first in the condition, so the handle is released even when the write fell
    // short.
    return files.close(h) && ok;
}

// The whole of a file, or "<missing>".
std::string read_whole(FileSystem& files, const std::string& path) {
    const Handle h = files.open(path, Access::read, Share::none);
    if (!h) return "<missing>";
    // A negative size means failure; cast without the max it would ask for an enormous string.
    std::string text(static_cast<std::size_t>(std::max(0LL, files.size(h))), '\0');
    const long got = files.read_at(h, 0, text.data(), text.size());
    files.close(h);
    // Cuts the text to what was really read. A file that opens but cannot be read gives "", so
    // "<missing>" means only that the open failed.
    text.resize(got < 0 ? 0 : static_cast<std::size_t>(got));
    return text;
}

std::vector<std::string> sorted_listing(FileSystem& files, const std::string& folder) {
    std::vector<std::string> names;
    // The marker keeps a folder that cannot be listed apart from an empty one, which gives no
    // names. Sorting then makes the result independent of the order in which a layer lists.
    if (!files.list_folder(folder, names)) return {"<no folder>"};
    std::sort(names.begin(), names.end());
    return names;
}

// One layer under test with the folder the test works in ("" or a host
// folder with its separator).
class EveryLayer : public ::testing::TestWithParam<const char*> {
protected:
    // Picks the layer from the parameter; a name other than "host" or "memory" selects the
    // power-loss layer. Only the host needs root_, since the other two start empty for each test
    // and take paths from "".
    void SetUp() override {
        const std::string kind = GetParam();
        if (kind == std::string("host")) {
            layer_ = &platform::host_file_system();
            root_ = dir_.prefix();
        } else if (kind == std::string("memory")) {
            layer_ = &memory_;
        } else {
            layer_ = &power_;
        }
    }
    FileSystem& files() { return *layer_; }
    std::string at(const std::string& name) const { return root_ + name; }

    TempDir dir_;
    platform::MemoryFileSystem memory_;
    platform::PowerLossFileSystem power_;
    // Points to a member of this fixture or to the host's shared layer; it owns nothing.
    FileSystem* layer_ = nullptr;
    std::string root_;
};

TEST_P(EveryLayer, RenameReplacesTheTargetAndKeepsOpenHandles) {
    ASSERT_TRUE(write_whole(files(), at("NEW"), "new text"));
    ASSERT_TRUE(write_whole(files(), at("TARGET"), "old text"));
    // The handle is opened before the rename and stays open across it, so the rename has to
    // succeed while its source is in use.
    const Handle reader = files().open(at("NEW"), Access::read, Share::none);
    ASSERT_NE(reader, 0);
    ASSERT_TRUE(files().rename_replacing(at("NEW"), at("TARGET")));
    EXPECT_EQ(read_whole(files(), at("TARGET")), "new text");
    EXPECT_EQ(files().find(at("NEW")), Found::nothing);
    char first = 0;
    EXPECT_EQ(files().read_at(reader, 0, &first, 1), 1);  // the handle follows the file
    EXPECT_EQ(first, 'n');
    files().close(reader);
    // A missing source changes nothing; a folder is no target.
    EXPECT_FALSE(files().rename_replacing(at("NEW"), at("TARGET")));
    EXPECT_EQ(read_whole(files(), at("TARGET")), "new text");
    ASSERT_TRUE(files().make_folder(at("SUB")));
    EXPECT_FALSE(files().rename_replacing(at("TARGET"), at("SUB")));
    EXPECT_EQ(read_whole(files(), at("TARGET")), "new text");
}

TEST_P(EveryLayer, TruncateCutsAndExtendsWithZeros) {
    ASSERT_TRUE(write_whole(files(), at("F"), "abcdef"));
    const Handle h = files().open(at("F"), Access::read_write, Share::none);
    ASSERT_NE(h, 0);
    ASSERT_TRUE(files().truncate(h, 2));
    EXPECT_EQ(files().size(h), 2);
    // Growing again must not bring back the "cd" that was cut off: the two new bytes are zeros.
    // The expected string gives its length, since the bare literal would end at the first zero.
    ASSERT_TRUE(files().truncate(h, 4));
    EXPECT_TRUE(files().sync(h));
    files().close(h);
    EXPECT_EQ(read_whole(files(), at("F")), std::string("ab\0\0", 4));
}

TEST_P(EveryLayer, FoldersAreMadeListedAndRemovedWithTheirFiles) {
    ASSERT_TRUE(files().make_folder(at("WORK")));
    EXPECT_EQ(files().find(at("WORK")), Found::directory);
    EXPECT_FALSE(files().make_folder(at("WORK")));  // exists
    ASSERT_TRUE(write_whole(files(), at("KEPT"), "k"));
    EXPECT_FALSE(files().make_folder(at("KEPT")));  // a file has the name
    ASSERT_TRUE(write_whole(files(), at("WORK/A.DAT"), "a"));
    ASSERT_TRUE(files().make_folder(at("WORK/DEEP")));
    ASSERT_TRUE(write_whole(files(), at("WORK/DEEP/B.DAT"), "b"));
    EXPECT_TRUE(files().sync_folder(at("WORK")));
    // A listing holds bare names, subfolders among them, and does not go deeper: B.DAT is missing
    // here and shows up only in the listing of DEEP.
    EXPECT_EQ(sorted_listing(files(), at("WORK")), (std::vector<std::string>{"A.DAT", "DEEP"}));
    EXPECT_EQ(sorted_listing(files(), at("WORK/DEEP")), (std::vector<std::string>{"B.DAT"}));
    EXPECT_EQ(sorted_listing(files(), at("NOWHERE")), (std::vector<std::string>{"<no folder>"}));
    EXPECT_FALSE(files().remove_folder(at("KEPT")));  // not a folder

    // The folder goes with its whole tree, without being emptied first; KEPT, which lies beside
    // it, must stay.
    ASSERT_TRUE(files().remove_folder(at("WORK")));
    EXPECT_EQ(files().find(at("WORK")), Found::nothing);
    EXPECT_EQ(files().find(at("WORK/DEEP/B.DAT")), Found::nothing);
    EXPECT_EQ(read_whole(files(), at("KEPT")), "k");
    EXPECT_FALSE(files().remove_folder(at("WORK")));
    EXPECT_FALSE(files().is_link(at("KEPT")));
}

TEST_P(EveryLayer, CreateNewIsExclusive) {
    const Handle h = files().create_new(at("JOURNAL"));
    ASSERT_NE(h, 0);
    files().close(h);
    EXPECT_EQ(files().create_new(at("JOURNAL")), 0);
    ASSERT_TRUE(files().make_folder(at("DIR")));
    EXPECT_EQ(files().create_new(at("DIR")), 0);
    // On a plain file open_no_follow has to work like an ordinary open; links are tested on the
    // host only, below.
    const Handle plain = files().open_no_follow(at("JOURNAL"), Access::read, Share::none);
    EXPECT_NE(plain, 0);
    files().close(plain);
}

// The strings choose the layer in SetUp and also end the test names, where gtest allows only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Layers, EveryLayer, ::testing::Values("host", "memory", "power_loss"),
                         [](const auto& info) { return std::string(info.param); });

TEST(HostLinks, NeverCreatedThroughOpenedOrRemovedThrough) {
    if (!kSymbolicLinks) GTEST_SKIP() << "no symbolic links on this host";
    // A second folder, so that a removal that walks through a link does its damage where the test
    // can see it.
    TempDir dir, outside;
    auto& host = platform::host_file_system();
    write_text(dir.file("victim"), "kept");
    write_text(outside.file("precious"), "kept");
    fs::create_symlink("victim", dir.file("link"));
    fs::create_symlink("nowhere", dir.file("dangling"));
    fs::create_symlink(outside.path(), dir.file("folder_link"));

    for (const char* name : {"link", "dangling"}) {
        EXPECT_TRUE(host.is_link(dir.file(name))) << name;
        EXPECT_EQ(host.create_new(dir.file(name)), 0) << name;
        EXPECT_EQ(host.open_no_follow(dir.file(name), Access::read_write, Share::none), 0) << name;
    }
    EXPECT_FALSE(file_exists(dir.file("nowhere")));
    EXPECT_EQ(read_text(dir.file("victim")), "kept");
    EXPECT_FALSE(host.is_link(dir.file("victim")));
    // False for a missing name as well, so the answer does not tell whether anything is there.
    EXPECT_FALSE(host.is_link(dir.file("missing")));

    // A folder removed with a link to another folder inside: the link goes,
    // what it points to stays; a link in the folder's place is refused.
    EXPECT_FALSE(host.remove_folder(dir.file("folder_link")));
    ASSERT_TRUE(host.make_folder(dir.file("work")));
    fs::create_symlink(outside.path(), dir.file("work/inside_link"));
    fs::create_symlink(outside.file("precious"), dir.file("work/file_link"));
    ASSERT_TRUE(host.remove_folder(dir.file("work")));
    // symlink_status does not follow links, so even a dangling link left under this name would be
    // noticed.
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir.file("work"))));
    EXPECT_EQ(read_text(outside.file("precious")), "kept");
}

// What a power cut keeps of each kind of change.
TEST(PowerLoss, OnlyWhatWasSyncedSurvivesACut) {
    using Setup = std::function<void(FileSystem&)>;
    // Two things have to survive separately: a file's bytes through sync on a handle, and names
    // (made, moved or removed) through sync_folder on the folder that holds them. Each case leaves
    // out or adds one of these steps.
    struct Case {
        const char* name;
        Setup before_cut;
        std::vector<std::pair<const char*, const char*>> after;  // path, text or "<missing>"
    } cases[] = {
        {"unsynced write lost",
         [](FileSystem& f) { write_whole(f, "OLD", "changed"); },
         {{"OLD", "old"}}},
        {"synced write kept",
         [](FileSystem& f) {
             write_whole(f, "OLD", "changed");
             // The bytes were written through a handle that is closed by now; syncing through a
             // new one must still keep them, as sync applies to the file, not to the handle. OLD's
             // name was there before, so no folder sync is needed.
             Handle h = f.open("OLD", Access::read, Share::none);
             f.sync(h);
             f.close(h);
         },
         {{"OLD", "changed"}}},
        {"file synced, its name not",
         [](FileSystem& f) {
             Handle h = f.create_new("NEW");
             f.write_at(h, 0, "n", 1);
             f.sync(h);
             f.close(h);
         },
         {{"NEW", "<missing>"}}},
        {"name synced, its bytes not",
         [](FileSystem& f) {
             // The name survives and the bytes do not, so the file comes back empty, not missing.
             write_whole(f, "NEW", "n");
             f.sync_folder("");
         },
         {{"NEW", ""}}},
        {"rename not synced",
         [](FileSystem& f) { f.rename_replacing("OLD", "MOVED"); },
         {{"OLD", "old"}, {"MOVED", "<missing>"}}},
        {"rename synced",
         [](FileSystem& f) {
             // Both names lie in the top folder, so a single sync keeps the removal of one and the
             // arrival of the other.
             f.rename_replacing("OLD", "MOVED");
             f.sync_folder("");
         },
         {{"OLD", "<missing>"}, {"MOVED", "old"}}},
        {"removal not synced",
         [](FileSystem& f) { f.remove("OLD"); },
         {{"OLD", "old"}}},
        {"folder synced inside, not in its parent",
         [](FileSystem& f) {
             // Syncing WORK keeps the name A inside it, but WORK itself is a name in the top
             // folder. With that not synced, the whole folder is lost, synced file included.
             f.make_folder("WORK");
             write_whole(f, "WORK/A", "a");
             Handle h = f.open("WORK/A", Access::read, Share::none);
             f.sync(h);
             f.close(h);
             f.sync_folder("WORK");
         },
         {{"WORK/A", "<missing>"}}},
        {"folder synced in its parent too",
         [](FileSystem& f) {
             f.make_folder("WORK");
             write_whole(f, "WORK/A", "a");
             Handle h = f.open("WORK/A", Access::read, Share::none);
             f.sync(h);
             f.close(h);
             f.sync_folder("WORK");
             f.sync_folder("");
         },
         {{"WORK/A", "a"}}},
        {"folder removal synced",
         [](FileSystem& f) {
             f.remove_folder("KEEP");
             f.sync_folder("");
         },
         {{"KEEP/X", "<missing>"}, {"OLD", "old"}}},
        {"folder removed and made anew, synced",
         [](FileSystem& f) {
             // The new KEEP is a different folder under the old name, so its synced name must not
             // bring back the X of the old one.
             f.remove_folder("KEEP");
             f.make_folder("KEEP");
             f.sync_folder("");
         },
         {{"KEEP/X", "<missing>"}}},
        {"folder removal not synced",
         [](FileSystem& f) { f.remove_folder("KEEP"); },
         {{"KEEP/X", "x"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        platform::PowerLossFileSystem power;
        // What put() stores counts as already on disk: the cases without a sync fall back to it.
        power.put("OLD", {'o', 'l', 'd'});
        power.put("KEEP/X", {'x'});
        c.before_cut(power);
        // The layer can be read straight after this call, while the cut set by cut_power_after in
        // the next test lasts until power_on.
        power.power_cut();
        for (const auto& [path, text] : c.after) EXPECT_EQ(read_whole(power, path), text) << path;
    }
}

TEST(PowerLoss, CutAfterNChangesFailsEverythingUntilPowerOn) {
    platform::PowerLossFileSystem power;
    power.put("F", {'0', '0', '0'});
    const Handle h = power.open("F", Access::read_write, Share::none);
    // The write and the sync are the two changes allowed. The sync has kept "100"; the '2' meant
    // for offset 1 comes third and never arrives.
    power.cut_power_after(2);
    EXPECT_EQ(power.write_at(h, 0, "1", 1), 1);
    EXPECT_TRUE(power.sync(h));
    EXPECT_EQ(power.write_at(h, 1, "2", 1), -1);  // change 3: the power is off
    EXPECT_TRUE(power.power_is_off());
    EXPECT_EQ(power.open("F", Access::read, Share::none), 0);
    EXPECT_FALSE(power.sync_folder(""));
    power.power_on();
    EXPECT_EQ(read_whole(power, "F"), "100");
    // A read of no bytes needs no buffer and tests just the handle; the file itself can be opened
    // again, as the line above shows.
    EXPECT_EQ(power.read_at(h, 0, nullptr, 0), -1);  // handles died with the power
}

// Each of the tools' operations is counted and fails as the fault layer's
// Nth operation, without reaching the layer below.
TEST(FaultLayer, FailsEachToolOperation) {
    using Op = platform::FaultFileSystem::Op;
    // Each call returns whether the operation got through, so false is expected throughout.
    struct Case {
        Op op;
        std::function<bool(FileSystem&, Handle)> call;
    } cases[] = {
        {Op::truncate, [](FileSystem& f, Handle h) { return f.truncate(h, 0); }},
        {Op::sync, [](FileSystem& f, Handle h) { return f.sync(h); }},
        {Op::sync_folder, [](FileSystem& f, Handle) { return f.sync_folder(""); }},
        {Op::rename, [](FileSystem& f, Handle) { return f.rename_replacing("F", "G"); }},
        {Op::list_folder,
         [](FileSystem& f, Handle) {
             // Starts with a stale name because a failed listing must also empty the vector: the
             // result is false only when the call fails and no name is left.
             std::vector<std::string> names{"stale"};
             const bool ok = f.list_folder("", names);
             return ok || !names.empty();
         }},
        {Op::make_folder, [](FileSystem& f, Handle) { return f.make_folder("D"); }},
        {Op::remove_folder, [](FileSystem& f, Handle) { return f.remove_folder("KEEP"); }},
        {Op::is_link, [](FileSystem& f, Handle) { return f.is_link("F"); }},
        {Op::open, [](FileSystem& f, Handle) { return f.open_no_follow("F", Access::read, Share::none) != 0; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.op));
        platform::MemoryFileSystem memory;
        memory.put("F", {'a', 'b'});
        memory.put("KEEP/X", {'x'});
        platform::FaultFileSystem fault(memory);
        // Opened on the memory layer directly, so the fault layer does not count it and the call
        // under test is operation 1.
        const Handle h = memory.open("F", Access::read_write, Share::none);
        fault.fail_at(1);
        EXPECT_FALSE(c.call(fault, h));
        // is_link says false for a plain file anyway, so for that case only the failed operation
        // and the count show that the fault struck. open_no_follow is reported as Op::open.
        EXPECT_EQ(fault.failed_op(), c.op);
        EXPECT_EQ(fault.operations(), 1);
        // A truncate that got through would leave 0 bytes here, and the other operations would
        // show in KEEP/X, D or G.
        EXPECT_EQ(memory.get("F")->size(), 2u);
        EXPECT_NE(memory.get("KEEP/X"), nullptr);
        EXPECT_EQ(memory.find("D"), Found::nothing);
        EXPECT_EQ(memory.find("G"), Found::nothing);
    }
}

}  // namespace
}  // namespace kvtest
