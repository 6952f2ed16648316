#include "image/cleanup.h"

namespace corvala {

// Placeholder until the image store lands: removes nothing.
void remove_unreferenced_images(db::Connection&) {}

}  // namespace corvala
