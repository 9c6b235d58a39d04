// The file layer a change in place runs on (kvedit, kvload --append): the
// engine is pointed at it for the run, and it keeps every write in memory,
// so that the files on disk stay as they were while reads see the change.
// It only holds the change: hand_over gives its regions to commit_change
// (undo_journal.h), which writes them; the rules are change.h's.
//
// Old bytes are read from disk in pieces of 64 KiB, each in one read
// straight into its buffer, through a handle of the layer's own per file
// (kept until the change is handed over, so that the base layer's mapping
// of the file, where it maps, lasts the run). At most a bounded number
// of pieces is kept, the least recently used dropped first; a piece
// dropped is read again when needed. What a read gives is the written
// bytes over the disk's, so dropping a piece never changes it while nobody
// else writes the files (as while the tool holds the database).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/file_system.h"
#include "change/undo_journal.h"

namespace change {

class ChangeFileSystem final : public platform::FileSystem {
public:
    // Changes of files in `folder` (the database folder) on `base`.
    // At most `kept_pieces` pieces of old bytes are kept at once.
    ChangeFileSystem(platform::FileSystem& base, std::string folder, std::size_t kept_pieces = kKeptPieces);
    ~ChangeFileSystem() override;
    ChangeFileSystem(const ChangeFileSystem&) = delete;
    ChangeFileSystem& operator=(const ChangeFileSystem&) = delete;

    // Opens of `path` are served from `handle`, a handle of `base` the tool
    // holds (the dictionary, held with a denying mode that would refuse a
    // second open), and never close it.
    void serve_held(const std::string& path, platform::Handle handle);
    // Writes fail once `stop` answers true (a stop was requested: the change
    // is dropped, and the engine need not go on).
    void set_stop_check(std::function<bool()> stop) { stop_ = std::move(stop); }

    // True when a write changed something.
    bool changed() const;
    // The names of the files the change writes.
    std::vector<std::string> changed_files() const;

    // The change as the files of an undo journal, with their new bytes, for
    // commit_change. Every handle must be closed. False with `error` (a file
    // cannot be read, or lies outside the folder): nothing changed.
    bool hand_over(std::vector<ChangeJournalFile>& files, std::string& error);
    // The change handed over is on the disk now: what the layer read and
    // wrote is what the disk holds.
    void committed();
    // Forgets the change.
    void discard();

    platform::Handle open(const std::string& dos_path, platform::Access access, platform::Share share) override;
    platform::Handle create_new(const std::string& dos_path) override;
    platform::Handle create_truncate(const std::string& dos_path) override;
    long read_at(platform::Handle h, std::uint64_t offset, void* data, std::size_t count) override;
    long write_at(platform::Handle h, std::uint64_t offset, const void* data, std::size_t count) override;
    long long size(platform::Handle h) override;
    bool close(platform::Handle h) override;
    bool remove(const std::string& dos_path) override;
    platform::Found find(const std::string& dos_path) override;
    bool truncate(platform::Handle h, std::uint64_t length) override;
    bool sync(platform::Handle h) override;
    // A change writes only files in place: names are made or removed by the
    // commit alone, so the folder operations answer from the disk or refuse.
    bool sync_folder(const std::string& dos_path) override;
    bool rename_replacing(const std::string& from, const std::string& to) override;
    bool list_folder(const std::string& dos_path, std::vector<std::string>& names) override;
    bool make_folder(const std::string& dos_path) override;
    bool remove_folder(const std::string& dos_path) override;
    bool is_link(const std::string& dos_path) override;
    platform::Handle open_no_follow(const std::string& dos_path, platform::Access access,
                                    platform::Share share) override;

    static constexpr std::size_t kBlock = 512;
    static constexpr std::uint64_t kPiece = 128;  // blocks read from disk in one go (64 KiB)
    static constexpr std::size_t kKeptPieces = 128;  // pieces kept at once (8 MiB)

private:
    using Block = std::array<std::uint8_t, kBlock>;
    struct File {
        std::string path;   // as first named
        std::string name;   // the name in the folder
        bool inside = false;  // in the database folder (the only files a change may write)
        bool base_exists = false;
        std::uint64_t base_size = 0;
        std::uint64_t base_visible = 0;  // old bytes below this are seen (a cut hides the rest)
        bool exists = true; // not removed
        std::uint64_t size = 0;
        std::map<std::uint64_t, Block> dirty;  // block -> bytes
        std::map<std::uint64_t, std::size_t> clean;  // piece (block / kPiece) -> its place in kept_
        bool touched = false;
        platform::Handle reader = 0;  // the layer's own handle for old bytes, 0 until needed
        bool reader_owned = false;    // false: the held handle, never closed here
    };
    // A piece of old bytes read from disk: kPiece blocks, zeros past what the
    // file held.
    struct Piece {
        File* file = nullptr;  // nullptr: free
        std::uint64_t index = 0;
        std::uint64_t used = 0;  // when last read, for dropping the least recently used
        std::unique_ptr<std::uint8_t[]> bytes;
    };
    struct Open {
        File* file = nullptr;
        platform::Handle inner = 0;  // base handle for reading old bytes, 0 when none
        bool owned = true;           // inner is closed with it
    };

    File* file_for(const std::string& path, bool create);
    // The kBlock bytes of block `index` as the change sees them, or nullptr
    // when its old bytes cannot be read. `scratch` holds a block a cut
    // hides in part.
    const std::uint8_t* view(File& f, std::uint64_t index, std::vector<std::uint8_t>& scratch);
    // The piece of old bytes `piece` of `f`, read when not kept; nullptr
    // when it cannot be read.
    const std::uint8_t* clean_piece(File& f, std::uint64_t piece);
    // Forgets every kept piece (the disk changed, or the change was dropped).
    void drop_pieces();
    // Closes the layer's own handles of the files.
    void close_readers();
    // A handle of its own for an open of the change.
    platform::Handle handle_for(const Open& o);
    // Empties the file (created or cut to nothing) and opens it.
    platform::Handle open_emptied(File* f);

    platform::FileSystem& base_;
    std::string folder_;
    std::map<std::string, std::unique_ptr<File>> files_;
    std::map<platform::Handle, Open> open_;
    std::map<std::string, platform::Handle> held_;
    platform::Handle next_ = 1;
    std::function<bool()> stop_;
    std::vector<Piece> kept_;
    std::size_t kept_limit_;
    std::uint64_t clock_ = 0;
};

}  // namespace change
