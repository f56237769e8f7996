#include "http/json_envelope.h"

#include <exception>
#include <list>
#include <unordered_set>
#include <utility>
#include <vector>

#include "common/text.h"

namespace tarvo {

namespace {

// Builds the value tree like the library's own parser, except that a repeated
// member name keeps its first value: the later value is still parsed (the
// text must be valid JSON as a whole) but into a slot that is thrown away.
// Each open object remembers its names so that a body of many members is not
// searched member by member for every new name.
class FirstMemberBuilder : public nlohmann::json_sax<JsonValue> {
 public:
  explicit FirstMemberBuilder(JsonValue& root) : root_(root) {}

  bool null() override { return Place(JsonValue(nullptr)) != nullptr; }
  bool boolean(bool flag) override { return Place(JsonValue(flag)) != nullptr; }
  bool number_integer(number_integer_t number) override { return Place(JsonValue(number)) != nullptr; }
  bool number_unsigned(number_unsigned_t number) override { return Place(JsonValue(number)) != nullptr; }
  bool number_float(number_float_t number, const string_t&) override { return Place(JsonValue(number)) != nullptr; }
  bool string(string_t& text) override { return Place(JsonValue(std::move(text))) != nullptr; }
  bool binary(binary_t& bytes) override { return Place(JsonValue::binary(std::move(bytes))) != nullptr; }

  bool start_object(std::size_t) override {
    open_.push_back({Place(JsonValue::object()), {}});
    return true;
  }
  bool key(string_t& name) override {
    Open& object = open_.back();
    if (!object.names.insert(name).second) {
      member_ = &discarded_.emplace_back();
      return true;
    }
    // The names are already known to be new, so the member goes straight to
    // the end of the ordered map instead of through its linear search.
    auto& members = object.value->get_ref<JsonValue::object_t&>();
    member_ = &static_cast<JsonValue::object_t::Container&>(members).emplace_back(std::move(name), nullptr).second;
    return true;
  }
  bool end_object() override {
    open_.pop_back();
    return true;
  }
  bool start_array(std::size_t) override {
    open_.push_back({Place(JsonValue::array()), {}});
    return true;
  }
  bool end_array() override {
    open_.pop_back();
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  struct Open {
    JsonValue* value;
    std::unordered_set<std::string> names;  // objects only
  };

  // Where a finished value goes: the root, the end of the open array, or the
  // member slot that key() prepared. Open containers are always the newest
  // child of their parent, so their addresses stay valid until they close.
  JsonValue* Place(JsonValue&& value) {
    if (open_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    JsonValue* parent = open_.back().value;
    if (parent->is_array()) {
      parent->push_back(std::move(value));
      return &parent->back();
    }
    *member_ = std::move(value);
    return member_;
  }

  JsonValue& root_;
  std::vector<Open> open_;
  JsonValue* member_ = nullptr;
  std::list<JsonValue> discarded_;
};

}  // namespace

bool JsonDepthWithinLimit(std::string_view text) {
  int depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (char c : text) {
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    switch (c) {
      case '"': in_string = true; break;
      case '{':
      case '[':
        if (++depth > kMaxJsonDepth) return false;
        break;
      case '}':
      case ']': --depth; break;
      default: break;
    }
  }
  return true;
}

std::string JsonEscape(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '\t': escaped += "\\t"; break;
      case '\n': escaped += "\\n"; break;
      case '\r': escaped += "\\r"; break;
      case '"': escaped += "\\\""; break;
      case '\\': escaped += "\\\\"; break;
      default:
        if (static_cast<unsigned char>(c) >= 32) escaped += c;
        break;
    }
  }
  return escaped;
}

std::string JsonError(const std::string& code, const std::string& message) {
  return "{\"ok\":false,\"error\":{\"code\":\"" + JsonEscape(code) + "\",\"message\":\"" + JsonEscape(message) +
         "\"}}";
}

const char* JsonBool(bool flag) { return flag ? "true" : "false"; }

bool ParseJsonObject(const std::string& text, JsonValue& value, std::string& error) {
  value = JsonValue();
  error.clear();
  if (Trim(text).empty()) {
    error = "JSON text is empty";
    return false;
  }
  if (!JsonDepthWithinLimit(text)) {
    error = kJsonTooDeep;
    return false;
  }
  try {
    JsonValue parsed(JsonValue::value_t::discarded);
    FirstMemberBuilder builder(parsed);
    // A text the parser rejects gets the one fixed message clients already
    // know; the parser's position details are not passed on.
    if (!JsonValue::sax_parse(text, &builder)) {
      error = "Text is not valid JSON";
      return false;
    }
    value = std::move(parsed);
  } catch (const std::exception& failure) {
    error = *failure.what() ? failure.what() : "Unknown JSON parsing error";
    return false;
  } catch (...) {
    error = "Unknown JSON parsing error";
    return false;
  }
  if (!value.is_object()) {
    error = "JSON root must be an object";
    return false;
  }
  return true;
}

const JsonValue* JsonGetMember(const JsonValue* object, const std::string& name) {
  if (object == nullptr || !object->is_object()) return nullptr;
  for (const auto& [member_name, member_value] : object->items()) {
    if (Trim(member_name) == name) return &member_value;
  }
  return nullptr;
}

const JsonValue* JsonGetArray(const JsonValue* object, const std::string& name) {
  const JsonValue* member = JsonGetMember(object, name);
  return member != nullptr && member->is_array() ? member : nullptr;
}

std::string JsonGetString(const JsonValue* object, const std::string& name, const std::string& default_value) {
  const JsonValue* member = JsonGetMember(object, name);
  if (member == nullptr || !member->is_string()) return default_value;
  return Trim(member->get_ref<const std::string&>());
}

}  // namespace tarvo
