// DB_FLUSH and DB_CLOSE: changed key pages to disk, files committed by
// closing and reopening them, and at close every table released.
#pragma once

namespace engine {

// Closes every open database file without writing cached pages and frees
// every table: the way out for a test or tool when DB_CLOSE itself failed.
void abandon_database();

}  // namespace engine
