// The in-memory tree of one settings root and its text form.
#include <algorithm>
#include <charconv>
#include <cstdio>

#include "plat/Settings.h"

namespace plat {
namespace {

constexpr std::string_view kHeader = "; ombrix settings 1";

char FoldAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string Fold(std::string_view text) {
  std::string folded(text);
  std::ranges::transform(folded, folded.begin(), FoldAscii);
  return folded;
}

bool SameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [](char x, char y) { return FoldAscii(x) == FoldAscii(y); });
}

bool IsControl(unsigned char c) { return c < 0x20 || c == 0x7f; }

// Key order: by folded path, "\" sorting before every other byte so that a key's subtree follows it
// directly ("a\b" before "a b").
std::string OrderKey(std::string_view canonical) {
  std::string key = Fold(canonical);
  std::ranges::replace(key, '\\', '\x01');
  return key;
}

bool LessFolded(const std::string& a, const std::string& b) { return Fold(a) < Fold(b); }

char HexDigit(unsigned value) { return "0123456789abcdef"[value & 15]; }
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void AppendQuoted(std::string& out, std::string_view text) {
  out += '"';
  for (unsigned char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (IsControl(c)) {
          out += "\\x";
          out += HexDigit(c >> 4);
          out += HexDigit(c);
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
}

// Reads a quoted text at the start of `in`, moving `in` past it.
std::optional<std::string> TakeQuoted(std::string_view& in) {
  if (in.empty() || in.front() != '"') return std::nullopt;
  std::string text;
  size_t i = 1;
  while (i < in.size()) {
    char c = in[i++];
    if (c == '"') {
      in.remove_prefix(i);
      return text;
    }
    if (c != '\\') {
      text += c;
      continue;
    }
    if (i >= in.size()) return std::nullopt;
    char e = in[i++];
    switch (e) {
      case '\\': text += '\\'; break;
      case '"': text += '"'; break;
      case 'n': text += '\n'; break;
      case 'r': text += '\r'; break;
      case 't': text += '\t'; break;
      case 'x': {
        if (i + 2 > in.size()) return std::nullopt;
        int hi = HexValue(in[i]), lo = HexValue(in[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        text += static_cast<char>(hi * 16 + lo);
        i += 2;
        break;
      }
      default: return std::nullopt;
    }
  }
  return std::nullopt;
}

std::string EscapeKeyLine(std::string_view path) {
  std::string out;
  for (unsigned char c : path) {
    if (IsControl(c) || c == '%' || c == '[' || c == ']') {
      out += '%';
      out += HexDigit(c >> 4);
      out += HexDigit(c);
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::optional<std::string> UnescapeKeyLine(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '[' || c == ']') return std::nullopt;
    if (c != '%') {
      out += c;
      continue;
    }
    if (i + 2 >= text.size()) return std::nullopt;
    int hi = HexValue(text[i + 1]), lo = HexValue(text[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return out;
}

}  // namespace

SettingsType TypeOf(const SettingsValue& value) { return static_cast<SettingsType>(value.index()); }

std::optional<std::string> NormalizeKeyPath(std::string_view path) {
  std::string canonical;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('\\', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view name = path.substr(start, end - start);
    if (!name.empty()) {
      if (std::ranges::any_of(name, [](char c) { return IsControl(static_cast<unsigned char>(c)); }))
        return std::nullopt;
      if (!canonical.empty()) canonical += '\\';
      canonical += name;
    }
    start = end + 1;
  }
  return canonical;
}

std::string SubKeyPath(std::string_view key, std::string_view sub) {
  std::string joined(key);
  joined += '\\';
  joined += sub;
  return NormalizeKeyPath(joined).value_or(std::string());
}

// ---- SettingsTree -------------------------------------------------------------------------------

SettingsTree::Key* SettingsTree::FindKey(std::string_view key) {
  auto canonical = NormalizeKeyPath(key);
  if (!canonical) return nullptr;
  auto it = keys_.find(OrderKey(*canonical));
  return it == keys_.end() ? nullptr : &it->second;
}

const SettingsTree::Key* SettingsTree::FindKey(std::string_view key) const {
  return const_cast<SettingsTree*>(this)->FindKey(key);
}

bool SettingsTree::KeyExists(std::string_view key) const {
  auto canonical = NormalizeKeyPath(key);
  if (!canonical) return false;
  return canonical->empty() || keys_.contains(OrderKey(*canonical));
}

bool SettingsTree::CreateKey(std::string_view key) {
  auto canonical = NormalizeKeyPath(key);
  if (!canonical) return false;
  // Every prefix ending before a separator, then the key itself.
  for (size_t end = 0; end <= canonical->size(); ++end) {
    if (end != canonical->size() && (*canonical)[end] != '\\') continue;
    if (end == 0) continue;
    std::string prefix = canonical->substr(0, end);
    keys_.try_emplace(OrderKey(prefix), Key{prefix, {}});
  }
  return true;
}

bool SettingsTree::DeleteKey(std::string_view key) {
  auto canonical = NormalizeKeyPath(key);
  if (!canonical || canonical->empty()) return false;
  std::string order = OrderKey(*canonical);
  auto first = keys_.find(order);
  if (first == keys_.end()) return false;
  std::string below = order + '\x01';
  auto last = std::next(first);
  while (last != keys_.end() && last->first.starts_with(below)) ++last;
  keys_.erase(first, last);
  return true;
}

const SettingsValue* SettingsTree::Find(std::string_view key, std::string_view name) const {
  const Key* k = FindKey(key);
  if (!k) return nullptr;
  auto it = std::ranges::find_if(k->Values, [&](const auto& v) { return SameName(v.first, name); });
  return it == k->Values.end() ? nullptr : &it->second;
}

bool SettingsTree::Set(std::string_view key, std::string_view name, SettingsValue value) {
  if (std::ranges::any_of(name, [](char c) { return IsControl(static_cast<unsigned char>(c)); })) return false;
  if (!CreateKey(key)) return false;
  auto canonical = NormalizeKeyPath(key);
  if (canonical->empty()) return false;  // the root holds keys only
  Key& k = keys_.at(OrderKey(*canonical));
  auto it = std::ranges::find_if(k.Values, [&](const auto& v) { return SameName(v.first, name); });
  if (it != k.Values.end()) {
    it->second = std::move(value);
  } else {
    k.Values.emplace_back(std::string(name), std::move(value));
    std::ranges::sort(k.Values, [](const auto& a, const auto& b) { return LessFolded(a.first, b.first); });
  }
  return true;
}

bool SettingsTree::DeleteValue(std::string_view key, std::string_view name) {
  Key* k = FindKey(key);
  if (!k) return false;
  auto removed = std::erase_if(k->Values, [&](const auto& v) { return SameName(v.first, name); });
  return removed != 0;
}

std::vector<std::string> SettingsTree::SubKeys(std::string_view key) const {
  std::vector<std::string> names;
  auto canonical = NormalizeKeyPath(key);
  if (!canonical) return names;
  std::string prefix = canonical->empty() ? std::string() : OrderKey(*canonical) + '\x01';
  for (auto it = keys_.lower_bound(prefix); it != keys_.end() && it->first.starts_with(prefix); ++it) {
    std::string_view rest = std::string_view(it->first).substr(prefix.size());
    if (rest.find('\x01') != std::string_view::npos) continue;
    names.push_back(it->second.Path.substr(it->second.Path.size() - rest.size()));
  }
  std::ranges::sort(names, LessFolded);
  return names;
}

std::vector<std::string> SettingsTree::ValueNames(std::string_view key) const {
  std::vector<std::string> names;
  if (const Key* k = FindKey(key))
    for (const auto& v : k->Values) names.push_back(v.first);
  return names;
}

// ---- Text ----------------------------------------------------------------------------------------

std::string FormatSettingsText(const SettingsTree& tree) {
  std::string out(kHeader);
  out += '\n';
  for (const auto& [order, key] : tree.keys_) {
    out += '[';
    out += EscapeKeyLine(key.Path);
    out += "]\n";
    for (const auto& [name, value] : key.Values) {
      AppendQuoted(out, name);
      out += '=';
      switch (TypeOf(value)) {
        case SettingsType::String:
          out += "str:";
          AppendQuoted(out, std::get<std::string>(value));
          break;
        case SettingsType::Integer: out += "int:" + std::to_string(std::get<std::int64_t>(value)); break;
        case SettingsType::Boolean: out += std::get<bool>(value) ? "bool:true" : "bool:false"; break;
        case SettingsType::Binary:
          out += "hex:";
          for (std::uint8_t b : std::get<std::vector<std::uint8_t>>(value)) {
            out += HexDigit(b >> 4);
            out += HexDigit(b);
          }
          break;
      }
      out += '\n';
    }
  }
  return out;
}

std::variant<SettingsTree, SettingsParseError> ParseSettingsText(std::string_view text) {
  SettingsTree tree;
  if (text.empty()) return tree;
  size_t lineNumber = 0;
  std::optional<std::string> currentKey;
  auto fail = [&](std::string reason) { return SettingsParseError{lineNumber, std::move(reason)}; };
  while (!text.empty()) {
    ++lineNumber;
    size_t end = text.find('\n');
    if (end == std::string_view::npos) return fail("the last line has no end");
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end + 1);
    if (lineNumber == 1) {
      if (line != kHeader) return fail("not a settings file");
      continue;
    }
    if (line.empty() || line.front() == ';') continue;
    if (line.front() == '[') {
      if (line.back() != ']' || line.size() < 2) return fail("bad key line");
      auto path = UnescapeKeyLine(line.substr(1, line.size() - 2));
      if (!path) return fail("bad key line");
      auto canonical = NormalizeKeyPath(*path);
      if (!canonical || canonical->empty() || !tree.CreateKey(*canonical)) return fail("bad key path");
      currentKey = *canonical;
      continue;
    }
    if (!currentKey) return fail("a value before any key");
    auto name = TakeQuoted(line);
    if (!name || line.empty() || line.front() != '=') return fail("bad value name");
    line.remove_prefix(1);
    SettingsValue value;
    if (line.starts_with("str:")) {
      line.remove_prefix(4);
      auto s = TakeQuoted(line);
      if (!s || !line.empty()) return fail("bad text value");
      value = std::move(*s);
    } else if (line.starts_with("int:")) {
      line.remove_prefix(4);
      std::int64_t n = 0;
      auto [ptr, ec] = std::from_chars(line.data(), line.data() + line.size(), n);
      if (ec != std::errc() || ptr != line.data() + line.size() || line.empty()) return fail("bad integer value");
      value = n;
    } else if (line == "bool:true" || line == "bool:false") {
      value = line == "bool:true";
    } else if (line.starts_with("hex:")) {
      line.remove_prefix(4);
      if (line.size() % 2 != 0) return fail("bad binary value");
      std::vector<std::uint8_t> bytes;
      bytes.reserve(line.size() / 2);
      for (size_t i = 0; i < line.size(); i += 2) {
        int hi = HexValue(line[i]), lo = HexValue(line[i + 1]);
        if (hi < 0 || lo < 0) return fail("bad binary value");
        bytes.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
      }
      value = std::move(bytes);
    } else {
      return fail("unknown value type");
    }
    if (tree.Find(*currentKey, *name)) return fail("value given twice");
    if (!tree.Set(*currentKey, *name, std::move(value))) return fail("bad value name");
  }
  return tree;
}

}  // namespace plat
