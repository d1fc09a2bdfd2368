// Build-time helper: turns files into C++ byte arrays for the executable.
//   embed bytes <symbol> <input> <output.cpp>
//   embed rgba <symbol> <input.png> <output.cpp>    raw RGBA pixels, 8 bits each
//   embed assets <output.cpp> <key>=<file.br>...    the page's asset table
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "embed: cannot read %s\n", path.c_str());
    std::exit(1);
  }
  return {std::istreambuf_iterator<char>(in), {}};
}

void write_array(std::ostream& out, const std::string& symbol, const std::string& bytes) {
  out << "alignas(16) const unsigned char " << symbol << "[] = {";
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i % 24 == 0) out << "\n";
    out << static_cast<unsigned>(static_cast<unsigned char>(bytes[i])) << ",";
  }
  if (bytes.empty()) out << "0";
  out << "\n};\n";
}

void write_file(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
  if (!out) {
    std::fprintf(stderr, "embed: cannot write %s\n", path.c_str());
    std::exit(1);
  }
}

// C++ string literal for an asset key (keys are file paths: no control bytes).
std::string quoted(const std::string& text) {
  std::string q = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') q += '\\';
    q += c;
  }
  return q + "\"";
}

std::string rgba_pixels(const std::string& path) {
  g_autoptr(GError) error = nullptr;
  g_autoptr(GdkPixbuf) pixbuf = gdk_pixbuf_new_from_file(path.c_str(), &error);
  if (!pixbuf) {
    std::fprintf(stderr, "embed: %s: %s\n", path.c_str(), error->message);
    std::exit(1);
  }
  g_autoptr(GdkPixbuf) rgba = gdk_pixbuf_add_alpha(pixbuf, FALSE, 0, 0, 0);
  int w = gdk_pixbuf_get_width(rgba), h = gdk_pixbuf_get_height(rgba);
  int stride = gdk_pixbuf_get_rowstride(rgba);
  const guchar* px = gdk_pixbuf_read_pixels(rgba);
  std::string out;
  for (int y = 0; y < h; ++y) out.append(reinterpret_cast<const char*>(px + y * stride), w * 4);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  std::ostringstream out;
  out << "// Generated at build time; do not edit.\n#include <cstddef>\n#include "
         "\"shell/protocol/embedded.h\"\n"
         "namespace quorvex::shell::embedded {\n";
  if (args.size() == 4 && (args[0] == "bytes" || args[0] == "rgba")) {
    std::string data = args[0] == "bytes" ? read_all(args[2]) : rgba_pixels(args[2]);
    write_array(out, args[1] + "_data", data);
    out << "const Blob " << args[1] << "{" << args[1] << "_data, " << data.size() << "};\n}\n";
    write_file(args[3], out.str());
    return 0;
  }
  if (args.size() >= 2 && args[0] == "assets") {
    std::ostringstream table;
    table << "const Asset asset_table[] = {\n";
    for (size_t i = 2; i < args.size(); ++i) {
      auto eq = args[i].find('=');
      std::string key = args[i].substr(0, eq), file = args[i].substr(eq + 1);
      std::string symbol = "asset_" + std::to_string(i - 2);
      write_array(out, symbol, read_all(file));
      table << "  {" << quoted(key) << ", {" << symbol << ", sizeof " << symbol << "}},\n";
    }
    table << "};\nconst std::span<const Asset> assets{asset_table};\n}\n";
    write_file(args[1], out.str() + table.str());
    return 0;
  }
  std::fprintf(stderr,
               "usage: embed bytes|rgba <symbol> <input> <output> | embed assets <output> <key>=<file>...\n");
  return 2;
}
