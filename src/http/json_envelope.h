// The small JSON kit of the print service: answers are written by joining
// text fragments (JsonEscape, JsonError, JsonBool keep them compact and in a
// fixed member order), requests are read with ParseJsonObject and the member
// look-ups below.
//
// Duplicate member names: a request may repeat a member (" syntax " and
// "syntax", or "syntax" twice). The look-ups return the first one written, so
// ParseJsonObject keeps the first of two members with the same exact name and
// drops the later one (a plain ordered_json parse would let the last one win).
// Members whose names differ only by surrounding blanks are all kept, in
// document order, and JsonGetMember picks the first.
//
// Thread contract: every function is pure; a parsed value belongs to the
// caller's thread. Any thread may call them.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

namespace tarvo {

using JsonValue = nlohmann::ordered_json;

// How deep objects and arrays may nest in any JSON the program reads. Real
// requests nest two or three levels; a limit far below what a connection
// thread's stack can take keeps a hostile body from taking the program down.
inline constexpr int kMaxJsonDepth = 64;
inline constexpr const char* kJsonTooDeep = "JSON nesting is deeper than 64 levels";

// False when objects and arrays in text nest deeper than kMaxJsonDepth.
// Looks only at brackets outside strings, so it runs before anything is
// built and costs one pass over the bytes, whatever else the text holds.
bool JsonDepthWithinLimit(std::string_view text);

// Text made safe to place between double quotes: \t \n \r \" \\ escaped, other
// control bytes dropped, every byte from 32 up (UTF-8 included) copied as it
// is. No \u escapes are written.
std::string JsonEscape(std::string_view text);

// {"ok":false,"error":{"code":...,"message":...}}
std::string JsonError(const std::string& code, const std::string& message);

const char* JsonBool(bool flag);

// false with "JSON text is empty", kJsonTooDeep, "Text is not valid JSON"
// (anything the parser rejects), "JSON root must be an object", or the message of a failure
// while building the tree ("Unknown JSON parsing error" when it has none);
// value receives whatever was parsed (the array of a "[...]" body, null after
// a syntax error).
bool ParseJsonObject(const std::string& text, JsonValue& value, std::string& error);

// The value of the first member, in document order, whose name trimmed of
// blanks equals name exactly; nullptr for no object or no such member.
const JsonValue* JsonGetMember(const JsonValue* object, const std::string& name);
// That member when it is an array, else nullptr.
const JsonValue* JsonGetArray(const JsonValue* object, const std::string& name);
// The trimmed text of a string member; default_value for a missing member or
// any other type.
std::string JsonGetString(const JsonValue* object, const std::string& name, const std::string& default_value);

}  // namespace tarvo
