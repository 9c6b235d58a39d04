// The records a database holds already, as resolving owner references
// needs them (kvload --append, kvedit --add): how many live records a type
// has, the positions in slot order of those whose first key field holds a
// value, and the slot of a position. Only the types asked about are read,
// each once for the run (the tool holds the database): the data file's
// header and free-slot chain, and the key file's page links and first
// values; the matching records are then found through the key's pages and
// checked against their data. A type whose key cannot be used so (a float
// key, a key file missing or at odds with the data) is answered by a scan
// of its slots instead, which gives the same answers.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "format/dictionary.h"
#include "platform/file_system.h"
#include "tools/records/live_records.h"

namespace tools {

class OwnerIndex {
public:
    OwnerIndex(platform::FileSystem& files, std::string folder, const format::Catalog& c);
    ~OwnerIndex();
    OwnerIndex(const OwnerIndex&) = delete;
    OwnerIndex& operator=(const OwnerIndex&) = delete;

    // Live records of type t; 0 when its data file is missing. Damage met
    // on the way is added to damage().
    long count(int t);
    // Positions (from 0, slot order) of the live records of type t whose
    // first key field equals `key` as keys compare. False when the type's
    // files cannot be read (damage() says why).
    bool matches(int t, const std::uint8_t* key, std::vector<long>& positions);
    // The slot of the live record at `position` of type t (below count(t)).
    std::uint32_t address(int t, long position);

    // Reads the data file of every type that owns sets, its header, its
    // free-slot chain and the data offset of every live slot, through a
    // window (nothing of the records is kept), adding the damage met to
    // damage(): what the owner references of any file could count on.
    void check_owner_types();

    // Closes the files kept open between the questions (the destructor
    // does too); a later question opens them again.
    void release();

    const std::vector<std::string>& damage() const { return damage_; }

private:
    struct Type;
    Type& type(int t);
    bool read_key(Type& k, int t);
    bool scan(Type& k, int t, const std::uint8_t* key, std::vector<long>& positions);
    platform::Handle opened(platform::Handle& h, const std::string& path);

    platform::FileSystem& files_;
    std::string folder_;
    const format::Catalog& c_;
    std::vector<std::unique_ptr<Type>> types_;
    std::vector<std::string> damage_;
};

}  // namespace tools
