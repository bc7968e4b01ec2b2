// Build-time generator of the shell's compiled-in data.
//   shell_gen assets <bundle dir> <out.cpp> <out.blob>
//     Brotli-compresses every file of the interface bundle (quality 11) into one
//     blob and writes the sorted table of keys, offsets and script hashes.
//   shell_gen context <shell-config dir> <out.cpp>
//     Turns the window, security policy and permission grant into C++ data.
#include <brotli/encode.h>
#include <openssl/evp.h>

#include "json/value.hpp"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using tkm::json::Value;

namespace {

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Always rewritten, so the build tool sees the outputs newer than their inputs.
void write_file(const fs::path& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::string cpp_string(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\%03o", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

std::string brotli_compress(const std::string& input) {
  std::size_t size = BrotliEncoderMaxCompressedSize(input.size());
  if (size == 0) size = input.size() + 1024;
  std::string out(size, '\0');
  if (!BrotliEncoderCompress(11, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, input.size(),
                             reinterpret_cast<const uint8_t*>(input.data()), &size,
                             reinterpret_cast<uint8_t*>(out.data()))) {
    throw std::runtime_error("Brotli compression failed");
  }
  out.resize(size);
  return out;
}

std::string sha256_source(const std::string& input) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (!EVP_Digest(input.data(), input.size(), digest, &length, EVP_sha256(), nullptr)) {
    throw std::runtime_error("SHA-256 failed");
  }
  unsigned char encoded[4 * ((EVP_MAX_MD_SIZE + 2) / 3) + 1];
  int n = EVP_EncodeBlock(encoded, digest, static_cast<int>(length));
  return "'sha256-" + std::string(reinterpret_cast<char*>(encoded), static_cast<std::size_t>(n)) + "'";
}

bool ends_with(const std::string& s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// Text of every non-empty inline script element (no src attribute) of a page.
std::vector<std::string> inline_scripts(const std::string& html) {
  std::vector<std::string> scripts;
  const std::string lowered = lower(html);
  std::size_t at = 0;
  while ((at = lowered.find("<script", at)) != std::string::npos) {
    std::size_t tag_end = lowered.find('>', at);
    if (tag_end == std::string::npos) break;
    std::string tag = lowered.substr(at, tag_end - at);
    std::size_t close = lowered.find("</script", tag_end);
    if (close == std::string::npos) break;
    bool has_src = tag.find(" src=") != std::string::npos || tag.find("\tsrc=") != std::string::npos ||
                   tag.find("\nsrc=") != std::string::npos;
    std::string content = html.substr(tag_end + 1, close - tag_end - 1);
    if (!has_src && !content.empty()) scripts.push_back(content);
    at = close;
  }
  return scripts;
}

int generate_assets(const fs::path& bundle, const fs::path& out_cpp, const fs::path& out_blob) {
  struct File {
    std::string key;
    std::size_t offset;
    std::size_t size;
  };
  std::vector<fs::path> paths;
  for (const auto& entry : fs::recursive_directory_iterator(bundle)) {
    if (entry.is_regular_file()) paths.push_back(entry.path());
  }
  std::vector<std::pair<std::string, fs::path>> keyed;
  for (const fs::path& path : paths) keyed.emplace_back("/" + fs::relative(path, bundle).generic_string(), path);
  std::sort(keyed.begin(), keyed.end());

  std::string blob;
  std::vector<File> files;
  std::vector<std::string> script_hashes;
  std::vector<std::pair<std::string, std::vector<std::string>>> page_hashes;
  for (const auto& [key, path] : keyed) {
    const std::string content = read_file(path);
    const std::string compressed = brotli_compress(content);
    files.push_back({key, blob.size(), compressed.size()});
    blob += compressed;
    if (ends_with(key, ".js") || ends_with(key, ".mjs")) script_hashes.push_back(sha256_source(content));
    if (ends_with(key, ".html")) {
      std::vector<std::string> hashes;
      for (const std::string& script : inline_scripts(content)) hashes.push_back(sha256_source(script));
      page_hashes.emplace_back(key, std::move(hashes));
    }
  }

  const std::string blob_path = fs::absolute(out_blob).string();
  if (blob_path.find_first_of("\"\\\n") != std::string::npos) throw std::runtime_error("unusable build path");
  std::ostringstream cpp;
  cpp << "// Generated from the interface bundle; do not edit.\n"
      << "#include \"context.hpp\"\n\n"
      << "extern \"C\" const unsigned char tkm_interface_blob[];\n"
      << "asm(\".section .rodata\\n.global tkm_interface_blob\\n.type tkm_interface_blob, @object\\n"
      << ".balign 16\\ntkm_interface_blob:\\n.incbin \\\"" << blob_path << "\\\"\\n.byte 0\\n.previous\\n\");\n\n"
      << "namespace tkm::shell {\nnamespace {\n"
      << "const AssetEntry entries[] = {\n";
  for (const File& f : files) {
    cpp << "    {" << cpp_string(f.key) << ", tkm_interface_blob + " << f.offset << ", " << f.size << "},\n";
  }
  if (files.empty()) cpp << "    {\"\", nullptr, 0},\n";
  cpp << "};\nconst std::string_view script_hashes[] = {\n";
  for (const std::string& h : script_hashes) cpp << "    " << cpp_string(h) << ",\n";
  cpp << "    \"\"};\n";
  std::size_t index = 0;
  for (const auto& [key, hashes] : page_hashes) {
    cpp << "const std::string_view page_hashes_" << index++ << "[] = {";
    for (const std::string& h : hashes) cpp << cpp_string(h) << ", ";
    cpp << "\"\"};\n";
  }
  cpp << "const PageHashes pages[] = {\n";
  index = 0;
  for (const auto& [key, hashes] : page_hashes) {
    cpp << "    {" << cpp_string(key) << ", std::span<const std::string_view>(page_hashes_" << index++ << ", "
        << hashes.size() << ")},\n";
  }
  if (page_hashes.empty()) cpp << "    {\"\", {}},\n";
  cpp << "};\n}  // namespace\n\n"
      << "AssetTable embedded_assets() {\n"
      << "  return AssetTable{std::span<const AssetEntry>(entries, " << files.size() << "),\n"
      << "                    std::span<const std::string_view>(script_hashes, " << script_hashes.size() << "),\n"
      << "                    std::span<const PageHashes>(pages, " << page_hashes.size() << ")};\n"
      << "}\n\n}  // namespace tkm::shell\n";

  write_file(out_blob, blob);
  write_file(out_cpp, cpp.str());
  std::cout << "Embedded " << files.size() << " interface files (" << blob.size() << " bytes compressed)\n";
  return 0;
}

// The shell configuration is ours and checked in: anything missing or of another type is a
// build error that names the key.
const Value& member(const Value& object, std::string_view key) {
  const Value* found = object.find(key);
  if (!found) throw std::runtime_error("missing key \"" + std::string(key) + "\"");
  return *found;
}

const std::string& text_of(const Value& value) {
  if (const std::string* text = value.as_string()) return *text;
  throw std::runtime_error("expected a string");
}

bool flag_of(const Value& value) {
  if (const bool* flag = value.as_bool()) return *flag;
  throw std::runtime_error("expected a boolean");
}

double number_of(const Value& value) {
  if (const std::uint64_t* n = value.as_unsigned()) return static_cast<double>(*n);
  if (const std::int64_t* n = value.as_signed()) return static_cast<double>(*n);
  if (const double* n = value.as_double()) return *n;
  throw std::runtime_error("expected a number");
}

const tkm::json::Array& array_of(const Value& value) {
  if (const tkm::json::Array* array = value.as_array()) return *array;
  throw std::runtime_error("expected an array");
}

// Members in byte order of their keys.
const tkm::json::Object& object_of(const Value& value) {
  if (const tkm::json::Object* object = value.as_object()) return *object;
  throw std::runtime_error("expected an object");
}

Value parse_file(const fs::path& path) {
  auto parsed = Value::parse(read_file(path));
  if (!parsed) throw std::runtime_error(path.string() + ": " + parsed.error());
  return std::move(*parsed);
}

void emit_scope(std::ostringstream& cpp, const Value& scope) {
  cpp << "Scope{{";
  for (const Value& p : array_of(member(scope, "allow"))) cpp << cpp_string(text_of(p)) << ", ";
  cpp << "}, {";
  for (const Value& p : array_of(member(scope, "deny"))) cpp << cpp_string(text_of(p)) << ", ";
  cpp << "}}";
}

int generate_context(const fs::path& config_dir, const fs::path& out_cpp) {
  const Value identity = parse_file(config_dir / "identity.json");
  const Value window = parse_file(config_dir / "window.json");
  const Value security = parse_file(config_dir / "security.json");
  const Value permissions = parse_file(config_dir / "permissions.json");

  // One line of directives: name and sources separated by single blanks, directives by "; ".
  const std::string& qr_origin = text_of(member(security, "qrCodeServiceOrigin"));
  std::string csp;
  for (const Value& directive : array_of(member(security, "csp"))) {
    if (!csp.empty()) csp += "; ";
    bool first = true;
    for (const Value& part : array_of(directive)) {
      const std::string& text = text_of(part);
      if (!first) csp += ' ';
      csp += text == "$QR_CODE_SERVICE_ORIGIN" ? qr_origin : text;
      first = false;
    }
  }

  std::ostringstream cpp;
  cpp << "// Generated from shell-config/; do not edit.\n#include \"context.hpp\"\n\nnamespace tkm::shell {\n\n"
      << "GeneratedContextData generated_context_data() {\n  GeneratedContextData data;\n"
      << "  data.window = WindowConfig{" << cpp_string(text_of(member(window, "label"))) << ", "
      << cpp_string(text_of(member(window, "url"))) << ", "
      << cpp_string(text_of(member(identity, "productName"))) << ", " << number_of(member(window, "width"))
      << ", " << number_of(member(window, "height")) << ", " << (flag_of(member(window, "center")) ? "true" : "false")
      << ", " << (flag_of(member(window, "devtools")) ? "true" : "false") << "};\n"
      << "  data.csp = " << cpp_string(csp) << ";\n";
  for (const auto& [name, grants] : object_of(member(permissions, "commands"))) {
    cpp << "  data.grant.commands[" << cpp_string(name) << "] = {";
    for (const Value& g : array_of(grants)) {
      cpp << "Grant{{";
      for (const Value& w : array_of(member(g, "windows"))) cpp << cpp_string(text_of(w)) << ", ";
      cpp << "}, " << (flag_of(member(g, "local")) ? "true" : "false") << ", ";
      if (const Value* scope = g.find("scope")) {
        cpp << static_cast<int>(number_of(*scope));
      } else {
        cpp << "std::nullopt";
      }
      cpp << "}, ";
    }
    cpp << "};\n";
  }
  for (const auto& [number, scope] : object_of(member(permissions, "commandScopes"))) {
    cpp << "  data.grant.command_scopes[" << std::stoi(number) << "] = ";
    emit_scope(cpp, scope);
    cpp << ";\n";
  }
  for (const auto& [plugin, scope] : object_of(member(permissions, "globalScopes"))) {
    cpp << "  data.grant.global_scopes[" << cpp_string(plugin) << "] = ";
    emit_scope(cpp, scope);
    cpp << ";\n";
  }
  cpp << "  return data;\n}\n\n}  // namespace tkm::shell\n";
  write_file(out_cpp, cpp.str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 4 && args[0] == "assets") return generate_assets(args[1], args[2], args[3]);
    if (args.size() == 3 && args[0] == "context") return generate_context(args[1], args[2]);
    std::cerr << "usage: shell_gen assets <bundle dir> <out.cpp> <out.blob> | context <config dir> <out.cpp>\n";
    return 2;
  } catch (const std::exception& e) {
    std::cerr << "shell_gen: " << e.what() << "\n";
    return 1;
  }
}
