// "image": the size and pixels of an image handle the page holds.
#include <cstdio>

#include "call/invocation.h"
#include "shell/gui/plugins/plugins.h"

namespace corvala::shell {

namespace {

// Reads a stored image by its resource number: "size" gives width and height, "rgba" the pixel
// values as a JSON array. An unknown number is refused, not passed on to another plug-in.
class ImagePart final : public Plugin {
 public:
  std::string_view name() const override { return "image"; }
  bool handle(Shell& shell, std::string_view cmd, const Json& args, const std::shared_ptr<Call>& call) override {
    if (cmd != "size" && cmd != "rgba") return false;
    const std::uint64_t rid = Invocation(shell.app(), cmd, args, call).unsigned_integer("rid");
    const auto img = shell.resource(rid);
    if (!img) {
      call->reject(json_text("resource id " + std::to_string(rid) + " is invalid"));
      return true;
    }
    if (cmd == "size") {
      OJson out;
      out["width"] = img->width;
      out["height"] = img->height;
      call->resolve(out.dump());
    } else {
      std::string out;
      // A value takes at most four characters, as in "255,", and the brackets take two. For the
      // bytes 255 and 0 this reserves 10 characters, and "[255,0]" uses 7. Reserving once avoids
      // repeated copying of a large image's text.
      out.reserve(img->rgba.size() * 4 + 2);
      out.push_back('[');
      char buf[8];
      for (std::size_t i = 0; i < img->rgba.size(); ++i) {
        if (i) out.push_back(',');
        const int n = std::snprintf(buf, sizeof buf, "%u", img->rgba[i]);
        out.append(buf, static_cast<std::size_t>(n));
      }
      out.push_back(']');
      call->resolve(std::move(out));
    }
    return true;
  }
};

}  // namespace

std::unique_ptr<Plugin> image_part() { return std::make_unique<ImagePart>(); }

}  // namespace corvala::shell
