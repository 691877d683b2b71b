// File-name extensions and MIME types, both ways, from a fixed built-in table.
//
// The table never reads the system's MIME database: every answer comes from the built-in rows, so
// results are the same on every machine.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

namespace wi {

// The built-in rows, "extension=type", in table order. Some extensions appear twice; the first row
// of an extension wins.
std::span<const std::string_view> BuiltInMimeRows();

// Two maps, both with lower-case keys: extension (with its leading '.') -> type, where the first row
// of an extension wins, and type -> extension, where the last extension of a type wins. Not locked:
// fill it first, then read it from any thread.
class TvxMimeTable {
 public:
  // Lowers both; puts a '.' in front of ext when it has none. An extension already in the table
  // keeps its type; the type -> extension pair is stored or replaced in any case.
  void Add(std::string_view ext, std::string_view mimeType);
  // "ext=type", split at the first '='; a line without '=' is an extension with an empty type.
  void AddLine(std::string_view line);
  // Adds the built-in rows in order.
  void LoadDefaults();

  // The type of the file name's extension (from its last '.', when that comes after the last '\'
  // and ':'); "application/octet-stream" when there is none or the table lacks it.
  std::string GetMimeType(std::string_view fileName) const;
  // The type of the text from the URL's last '.' or '\' when that is a '.'; empty when there is no
  // such text or the table lacks it (so a query or a '/' after the last '.' finds nothing).
  std::string FindMimeType(std::string_view url) const;
  // The extension, with its '.', of a type given without parameters or blanks; empty when unknown.
  std::string GetExtension(std::string_view mimeType) const;

 private:
  std::string TypeOf(std::string_view ext) const;

  std::unordered_map<std::string, std::string> extToType_;
  std::unordered_map<std::string, std::string> typeToExt_;
};

// The process-wide table: the built-in rows plus ".js" = "application/x-javascript", built on first
// use (safe from any thread) and read-only afterwards.
const TvxMimeTable& MimeTable();
// MimeTable().GetMimeType(fileName).
std::string GetMimeType(std::string_view fileName);

}  // namespace wi
