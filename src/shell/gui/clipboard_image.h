// The clipboard's image as the page gets it: pixels for an image handle, or straight into the
// back end's pasted-image cache, so that a large screenshot never crosses the bridge.
#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <memory>

#include "lib/call.h"
#include "shell/gui/shell.h"

namespace corvala::shell {

// The pixbuf's pixels as tightly packed 8-bit RGBA, rows from the top.
ImageResource rgba_of(GdkPixbuf* pixbuf);

// Reads the clipboard's image into the pasted-image cache. The call resolves with the image's
// "clipboard:" reference, with null when the clipboard holds no image, and rejects with the
// cache's error text when the image is refused.
void paste_clipboard_image(const std::shared_ptr<Call>& call);

}  // namespace corvala::shell
