// The clipboard's image as the page gets it: pixels for an image handle, or straight into the
// back end's pasted-image cache, so that a large screenshot never crosses the bridge.
#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <memory>

#include "app_state/app.h"
#include "call/call.h"
#include "shell/gui/shell.h"

namespace corvala::shell {

// The pixbuf's pixels as tightly packed 8-bit RGBA, rows from the top.
ImageResource rgba_of(GdkPixbuf* pixbuf);

// Reads the clipboard's image into the pasted-image cache. The call resolves with the image's
// "clipboard:" reference, or with null when the clipboard offers no image; it rejects with the
// decoder's or the cache's error text. Only the transfer runs on the main thread: the image is
// decoded on a worker.
void paste_clipboard_image(App& app, const std::shared_ptr<Call>& call);

}  // namespace corvala::shell
