// The database invariant checker: walks a record type's data file, key
// chains, free-slot and free-page chains and set occurrences, and lists
// every problem it meets, each naming the file and the header, page or slot.
// It only reads: files the engine has not opened are opened read-only and
// closed again, cached key pages are read from the page cache, and no engine
// table, currency block or cache order is changed. Call it between engine
// calls while a database is open.
#pragma once

#include <string>
#include <vector>

namespace engine {

struct Problem {
    std::string file;   // the key or data file's name, e.g. "TS0001.dat"
    std::string where;  // "header", "slot 7", "page 3", "page 3 entry 2"
    std::string what;   // what is wrong
};

// One line for a report: "file: where: what".
std::string problem_line(const Problem& p);

// The record type's data file (header, free-slot chain, live slots), every
// key of the type (chain links, entry counts and sizes, full flags, order,
// one entry per live record holding the record's value), the free-page
// chain, and every set the type owns (each occurrence a doubly linked chain
// of live members that name their owner; every connected member of the set
// in its owner's chain).
std::vector<Problem> check_record_type(int record_type);

// check_record_type for every record type of the open database.
std::vector<Problem> check_database();

}  // namespace engine
