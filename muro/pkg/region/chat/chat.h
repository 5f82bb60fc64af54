// The region kind "CHAT": comments from the developer's query, one per row,
// with the chat's display options. Result columns fill the comment's
// fields by their lower-cased names; the values are data and go out
// escaped for HTML (texts) or an HTML attribute (modifiers, actions, the
// user's icon), never substituted; `align` goes out as it is.
//
// Thread-safety: one Chat per render, on the request's thread.
//
//   RETURN_IF_ERROR(kinds.RegisterRenderer(component::kChat, &chat::NewChat));
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "common/json/json.h"
#include "muro/pkg/component/component.h"
#include "muro/pkg/utils/rows.h"

namespace muro::region::chat {

struct ChatOptions {
  std::optional<std::string> height;
  std::optional<std::string> max_height;
  std::optional<bool> scroll_to_bottom;
  static constexpr auto kJsonFields = std::tuple{
      common::json::Field("height", &ChatOptions::height),
      common::json::Field("maxHeight", &ChatOptions::max_height),
      common::json::Field("scrollToBottom", &ChatOptions::scroll_to_bottom),
  };
};

struct Comment {
  std::optional<std::string> comment_modifier;
  std::optional<std::string> icon_modifier;
  std::optional<std::string> actions;
  std::optional<std::string> comment_date;
  std::optional<std::string> comment_text;
  std::optional<std::string> user_name;
  std::optional<std::string> user_icon;
  std::optional<std::string> align;

  static constexpr auto kJsonFields = std::tuple{
      common::json::Field("commentModifier", &Comment::comment_modifier),
      common::json::Field("iconModifier", &Comment::icon_modifier),
      common::json::Field("actions", &Comment::actions),
      common::json::Field("commentDate", &Comment::comment_date),
      common::json::Field("commentText", &Comment::comment_text),
      common::json::Field("userName", &Comment::user_name),
      common::json::Field("userIcon", &Comment::user_icon),
      common::json::Field("align", &Comment::align),
  };
  static constexpr auto kDbFields = std::tuple{
      utils::Db("comment_modifier", &Comment::comment_modifier),
      utils::Db("icon_modifier", &Comment::icon_modifier),
      utils::Db("actions", &Comment::actions),
      utils::Db("comment_date", &Comment::comment_date),
      utils::Db("comment_text", &Comment::comment_text),
      utils::Db("user_name", &Comment::user_name),
      utils::Db("user_icon", &Comment::user_icon),
      utils::Db("align", &Comment::align),
  };
};

class Chat : public component::Renderer {
 public:
  ChatOptions options;
  common::json::Written items;  // the Comments, written as the rows are read; [] when there are none

  // Errors of the repository, the data source, the executor and of reading
  // the rows come back unchanged.
  common::Status Render(const RequestScope& rq, const std::string& region_id, session::Session& session,
                        common::pg::Executor& xdb) override;
  void WriteJson(common::json::Writer& w) const override { common::json::Write(w, *this); }

  static constexpr auto kJsonFields = std::tuple{
      common::json::Field("options", &Chat::options),
      common::json::Field("items", &Chat::items),
  };
};

std::unique_ptr<component::Renderer> NewChat();

}  // namespace muro::region::chat
