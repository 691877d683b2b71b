// One request as an "entry" element of the XML log, both ways. Used by the log's save and load
// (wi/XMLLog.h); one writer or reader per request.
#pragma once

#include <pugixml.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "wi/CaptureRecord.h"
#include "wi/Request.h"

namespace wi {

// A Base64 value the writer left out of the tree: the empty character-data node that stands for it
// and the bytes it encodes.
struct TXMLDeferredBytes {
  pugi::xml_node Node;
  std::string_view Bytes;
};

// Writes the request's attributes and children into Node (an element whose name the writer sets
// to "entry"), in the log's fixed order. Compact leaves out the decoded body and the socket bytes
// (the post data's raw bytes stay). Raises whatever reading the request raises; what was written up
// to then stays in Node. A decoded body cut at its decode limit is marked by a "truncated" element
// ("True") after the content's other children.
class TRequestXMLWriter {
 public:
  TRequestXMLWriter(IwiRequest* request, pugi::xml_node node) : Request(request), Node(node) {}
  void Write(bool compact);

  IwiRequest* Request;
  pugi::xml_node Node;
  // When set, the Base64 values (body, post data, socket bytes) stay out of the tree: each is an
  // empty character-data node listed here with its bytes, which stay valid while the caller holds
  // the request's lock and this writer lives, for the document's emitter to encode straight into
  // its output (no copy of a large body is made).
  std::vector<TXMLDeferredBytes>* Deferred = nullptr;

 private:
  // What the deferred views of the body point into.
  TContentScratch scratch_;
  std::string body_, postData_, sent_, received_;
};

// Fills a new request from an entry element. Element names are matched without letter case and
// only element children are read; a text value is all the text and character-data children of its
// element joined. An integer element that is missing where it is required, or that does not hold a
// whole number in range, raises EWiNetException, as does a bad Boolean, date-time or Base64 text.
class TRequestXMLReader {
 public:
  TRequestXMLReader(IwiRequest* request, pugi::xml_node node) : Request(request), Node(node) {}
  void Read();

  IwiRequest* Request;
  pugi::xml_node Node;
};

// Value texts of the log. Date-times: "YYYY-MM-DDThh:mm:ss.zzzZ" (local time, the "Z" kept as other
// readers of the files expect it), or "YYYY-MM-DD" for a value without a time part.
std::string FormatXMLDateTime(vx::DateTime value);
// Reads both forms; the "Z" is optional and ignored. Raises EWiNetException on any other text.
vx::DateTime ParseXMLDateTime(std::string_view text);

}  // namespace wi
