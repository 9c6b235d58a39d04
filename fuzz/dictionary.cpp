// Fuzzes the dictionary loader: any bytes decoded, checked and encoded again
// (which must give back the bytes decoded), then as KV01CDB.DBD through
// DB_OPEN and, when it opens, every name lookup the operations make and
// DB_CLOSE.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/db.h"
#include "engine/db_host.h"
#include "format/dictionary.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    format::Catalog c;
    if (format::decode_dictionary(data, size, c)) {
        (void)format::validate_catalog(c);
        const std::vector<std::uint8_t> again = format::encode_dictionary(c);
        if (again.size() > size || !std::equal(again.begin(), again.end(), data)) __builtin_trap();
    }
    kvfuzz::MemoryDatabase db;
    db.fs.put("KV01CDB.DBD", std::vector<std::uint8_t>(data, data + size));
    if (db_open(nullptr, "KV01CDB.DBD", DB_SHARE_DENY_NONE) != RC_OK) return 0;
    const format::Catalog& s = engine::db_catalog();
    std::vector<std::string> types, fields;
    for (const auto& r : s.record_types) types.emplace_back(r.name);
    for (const auto& f : s.fields) fields.emplace_back(f.name);
    std::uint8_t area[1024] = {};
    std::uint8_t currency[DB_CURRENCY_SIZE] = {};
    for (const auto& t : types) {
        db_get_currency(t.c_str(), currency);
        for (const auto& f : fields) db_read_first(t.c_str(), f.c_str(), area);
        for (const auto& m : types) db_member_first(t.c_str(), m.c_str());
        db_read_current(t.c_str(), area);
    }
    db_close();
    return 0;
}
