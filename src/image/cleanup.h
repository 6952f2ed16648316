// Removal of stored image files that no prompt_images row names.
#pragma once

#include "db/connection.h"

namespace corvala {

// Deletes every file of the image store that no prompt_images row names, sparing files that a
// transaction still in flight has written. Throws Error (Io, DbQuery).
void remove_unreferenced_images(db::Connection& conn);

}  // namespace corvala
