// Writing an invitation's JSON text: two-space indentation, one member per line, text outside
// ASCII left as UTF-8 (texts that are not UTF-8 are repaired so the file is always valid JSON).
#include <cstdio>

#include "core/invitation/invitation_json.hpp"
#include "p2p/util/utf8.hpp"

namespace corvetail::core {
namespace {

void append_quoted(std::string& out, std::string_view raw) {
  const std::string text = utf8_lossy(as_bytes(raw));
  out += '"';
  for (const char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          char escape[7];
          std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(c));
          out += escape;
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

// Members of one object at one indentation; the comma goes at the end of the previous line.
class ObjectWriter {
 public:
  ObjectWriter(std::string& out, int indent) : out_(out), indent_(indent) { out_ += '{'; }

  void text(std::string_view name, std::string_view value) {
    key(name);
    append_quoted(out_, value);
  }
  template <class Integer>
  void number(std::string_view name, Integer value) {
    key(name);
    out_ += std::to_string(value);
  }
  /// Starts a member whose value the caller writes.
  void key(std::string_view name) {
    out_ += first_ ? "\n" : ",\n";
    first_ = false;
    out_.append(static_cast<std::size_t>(indent_ + 2), ' ');
    append_quoted(out_, name);
    out_ += ": ";
  }
  void close() {
    if (!first_) {
      out_ += '\n';
      out_.append(static_cast<std::size_t>(indent_), ' ');
    }
    out_ += '}';
  }

 private:
  std::string& out_;
  int indent_;
  bool first_ = true;
};

void write_group(std::string& out, const InvitationGroupFile& group, int indent) {
  ObjectWriter object(out, indent);
  object.text("group_id", group.group_id);
  object.text("name", group.name);
  object.text("description", group.description);
  object.text("key_hex", group.key_hex);
  object.number("key_version", group.key_version);
  object.text("signed_by", group.signed_by);
  object.number("timestamp", group.timestamp);
  object.text("signature", group.signature);
  // The descriptive fields say nothing when empty or zero, so they are left out then.
  if (group.creator && !group.creator->empty()) object.text("creator", *group.creator);
  if (group.created_at.value_or(0) > 0) object.number("created_at", *group.created_at);
  if (group.members.value_or(0) > 0) object.number("members", *group.members);
  if (group.videos.value_or(0) > 0) object.number("videos", *group.videos);
  if (group.photos.value_or(0) > 0) object.number("photos", *group.photos);
  // What proves the creator goes whole or not at all.
  if (group.creator_peer_id && group.created_at_ns && group.name_at_creation) {
    object.text("creator_peer_id", *group.creator_peer_id);
    object.number("created_at_ns", *group.created_at_ns);
    object.text("name_at_creation", *group.name_at_creation);
  }
  object.close();
}

}  // namespace

std::string write_invitation_json(const CorveInvitation& invitation) {
  std::string out;
  ObjectWriter object(out, 0);
  object.text("format", invitation.format);
  object.text("exported_by", invitation.exported_by);
  object.number("exported_at", invitation.exported_at);
  object.key("groups");
  if (invitation.groups.empty()) {
    out += "[]";
  } else {
    out += '[';
    for (std::size_t i = 0; i < invitation.groups.size(); ++i) {
      out += i == 0 ? "\n    " : ",\n    ";
      write_group(out, invitation.groups[i], 4);
    }
    out += "\n  ]";
  }
  object.close();
  return out;
}

}  // namespace corvetail::core
