// asset_pack: turns the web interface's build output into the program's asset table.
//
//   asset_pack <dist dir> <out.cpp> <out.bin>
//
// Every file under <dist dir> is Brotli-compressed into <out.bin>; <out.cpp> holds the table
// (request path, offset, size) over that blob, linked with `.incbin`, and the CSP hash source
// ('sha256-<base64>') of every script. Nothing is rewritten when the input files are unchanged.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <brotli/encode.h>
#include <openssl/evp.h>

namespace fs = std::filesystem;

namespace {

constexpr const char* kFormat = "asset_pack 1";

struct File {
  std::string path;  // "/index.html"
  fs::path source;
  std::string plain;
  std::string packed;
  std::string hash;  // CSP source for scripts, else empty
};

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  if (!in && !in.eof()) throw std::runtime_error("cannot read " + p.string());
  return ss.str();
}

bool is_script(const std::string& path) {
  auto ends = [&](const char* s) {
    const std::string suffix(s);
    return path.size() >= suffix.size() && path.compare(path.size() - suffix.size(), suffix.size(), suffix) == 0;
  };
  return ends(".js") || ends(".mjs");
}

std::string base64(const unsigned char* data, std::size_t n) {
  static const char* abc = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < n; i += 3) {
    const unsigned v = (data[i] << 16) | ((i + 1 < n ? data[i + 1] : 0) << 8) | (i + 2 < n ? data[i + 2] : 0);
    out += abc[(v >> 18) & 63];
    out += abc[(v >> 12) & 63];
    out += i + 1 < n ? abc[(v >> 6) & 63] : '=';
    out += i + 2 < n ? abc[v & 63] : '=';
  }
  return out;
}

std::string csp_hash(const std::string& plain) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(plain.data(), plain.size(), md, &len, EVP_sha256(), nullptr);
  return "'sha256-" + base64(md, len) + "'";
}

std::string compress(const std::string& plain, bool text) {
  std::size_t out_size = BrotliEncoderMaxCompressedSize(plain.size());
  if (out_size == 0) out_size = plain.size() + 1024;
  std::string out(out_size, '\0');
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, 22, text ? BROTLI_MODE_TEXT : BROTLI_MODE_GENERIC, plain.size(),
                             reinterpret_cast<const uint8_t*>(plain.data()), &out_size,
                             reinterpret_cast<uint8_t*>(out.data()))) {
    throw std::runtime_error("brotli compression failed");
  }
  out.resize(out_size);
  return out;
}

std::string cxx_string(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7f) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

void write_if_changed(const fs::path& p, const std::string& content) {
  std::error_code ec;
  if (fs::exists(p, ec) && read_file(p) == content) return;
  const fs::path tmp = p.string() + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary);
    out << content;
    if (!out) throw std::runtime_error("cannot write " + tmp.string());
  }
  fs::rename(tmp, p);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: asset_pack <dist dir> <out.cpp> <out.bin>\n";
    return 2;
  }
  try {
    const fs::path dist = fs::absolute(argv[1]);
    const fs::path out_cpp = argv[2];
    const fs::path out_bin = fs::absolute(argv[3]);
    const fs::path manifest_path = out_cpp.string() + ".manifest";
    if (!fs::is_directory(dist)) {
      std::cerr << "asset_pack: " << dist << " is not a directory (build the web interface first)\n";
      return 1;
    }

    std::vector<File> files;
    std::ostringstream manifest;
    manifest << kFormat << "\n" << out_bin.string() << "\n";
    for (const auto& e : fs::recursive_directory_iterator(dist)) {
      if (!e.is_regular_file()) continue;
      File f;
      f.source = e.path();
      f.path = "/" + fs::relative(e.path(), dist).generic_string();
      files.push_back(std::move(f));
    }
    std::sort(files.begin(), files.end(), [](const File& a, const File& b) { return a.path < b.path; });
    for (const auto& f : files) {
      manifest << f.path << "\t" << fs::file_size(f.source) << "\t"
               << fs::last_write_time(f.source).time_since_epoch().count() << "\n";
    }
    std::error_code ec;
    if (fs::exists(out_cpp, ec) && fs::exists(out_bin, ec) && fs::exists(manifest_path, ec) &&
        read_file(manifest_path) == manifest.str()) {
      return 0;
    }
    if (std::none_of(files.begin(), files.end(), [](const File& f) { return f.path == "/index.html"; })) {
      std::cerr << "asset_pack: " << dist << " has no index.html\n";
      return 1;
    }

    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    auto work = [&] {
      for (std::size_t i; (i = next.fetch_add(1)) < files.size();) {
        try {
          File& f = files[i];
          f.plain = read_file(f.source);
          const std::string type = f.path.substr(f.path.rfind('.') + 1);
          const bool text = type == "js" || type == "mjs" || type == "css" || type == "html" || type == "svg" ||
                            type == "json" || type == "txt";
          f.packed = compress(f.plain, text);
          if (is_script(f.path)) f.hash = csp_hash(f.plain);
          f.plain.clear();
          f.plain.shrink_to_fit();
        } catch (const std::exception& e) {
          std::cerr << "asset_pack: " << e.what() << "\n";
          failed = true;
        }
      }
    };
    const unsigned n = std::max(1u, std::min(4u, std::thread::hardware_concurrency()));
    std::vector<std::thread> threads;
    for (unsigned i = 0; i < n; ++i) threads.emplace_back(work);
    for (auto& t : threads) t.join();
    if (failed) return 1;

    std::string blob;
    std::ostringstream cpp;
    cpp << "// Generated by asset_pack from the web interface's build output; do not edit.\n"
        << "#include \"shell/asset_table.h\"\n\n"
        << "__asm__(\".section .rodata\\n.balign 16\\n.type corvala_asset_blob, @object\\n"
           "corvala_asset_blob:\\n.incbin \\\""
        << out_bin.string() << "\\\"\\n.size corvala_asset_blob, .-corvala_asset_blob\\n.previous\\n\");\n"
        << "extern \"C\" __attribute__((visibility(\"hidden\"))) const unsigned char corvala_asset_blob[];\n\n"
        << "namespace corvala::shell {\n\nnamespace {\n\nstruct Packed {\n  const char* path;\n"
        << "  unsigned long path_size;\n  unsigned long offset;\n  unsigned long size;\n};\n\n"
        << "const Packed kFiles[] = {\n";
    std::size_t plain_total = 0;
    for (const auto& f : files) {
      cpp << "    {" << cxx_string(f.path) << ", " << f.path.size() << "UL, " << blob.size() << "UL, "
          << f.packed.size() << "UL},\n";
      blob += f.packed;
      plain_total += fs::file_size(f.source);
    }
    cpp << "};\n\nconst char* const kScriptHashes[] = {\n";
    std::size_t hashes = 0;
    for (const auto& f : files) {
      if (f.hash.empty()) continue;
      cpp << "    " << cxx_string(f.hash) << ",\n";
      ++hashes;
    }
    if (hashes == 0) cpp << "    nullptr,\n";
    cpp << "};\n\n}  // namespace\n\n"
        << "// " << files.size() << " files, " << blob.size() << " bytes compressed, " << plain_total << " plain; "
        << hashes << " scripts.\n"
        << "const AssetTable& embedded_assets() {\n"
        << "  static const AssetTable table = [] {\n"
        << "    std::vector<AssetEntry> entries;\n"
        << "    for (const auto& f : kFiles) {\n"
        << "      entries.push_back({std::string_view(f.path, f.path_size), corvala_asset_blob + f.offset, f.size});\n"
        << "    }\n"
        << "    std::vector<std::string> hashes;\n"
        << "    for (std::size_t i = 0; i < " << hashes << "; ++i) hashes.emplace_back(kScriptHashes[i]);\n"
        << "    return AssetTable(std::move(entries), std::move(hashes));\n"
        << "  }();\n"
        << "  return table;\n"
        << "}\n\n}  // namespace corvala::shell\n";
    write_if_changed(out_bin, blob);
    write_if_changed(out_cpp, cpp.str());
    write_if_changed(manifest_path, manifest.str());
    std::cout << "asset_pack: " << files.size() << " files, " << blob.size() << " bytes compressed (" << plain_total
              << " plain), " << hashes << " script hashes\n";
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "asset_pack: " << e.what() << "\n";
    return 1;
  }
}
