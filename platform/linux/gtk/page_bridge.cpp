// The pages' calls into the program: a message with a reply, answered on the UI thread.
#include <memory>

#include "core/bridge_codec.h"
#include "core/command_router.h"
#include "platform/linux/gtk/web_context.h"
#include "platform/linux/gtk/web_shell_parts.h"

namespace vl::linux_shell {

using vl::Json;

namespace {

// A page's pending promise. Answered and released on the UI thread only.
class PendingReply {
public:
  PendingReply(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply_(webkit_script_message_reply_ref(reply)), context_(JSC_CONTEXT(g_object_ref(context))) {}
  ~PendingReply() {
    if (!answered_) webkit_script_message_reply_return_error_message(reply_, "The command gave no reply");
    webkit_script_message_reply_unref(reply_);
    g_object_unref(context_);
  }
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;

  void answer(const Result<Json>& result) {
    if (answered_) return;
    answered_ = true;
    if (!result.ok()) {
      webkit_script_message_reply_return_error_message(reply_, result.error().message().c_str());
      return;
    }
    // Sent as JSON text: WebKit's own value transfer does not keep object member order.
    const std::string text = result.value().dump(-1, ' ', false, Json::error_handler_t::replace);
    JSCValue* value = jsc_value_new_string(context_, text.c_str());
    webkit_script_message_reply_return_value(reply_, value);
    g_object_unref(value);
  }

private:
  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
  bool answered_ = false;
};

// A Reply that may be called on any thread; the page's promise is answered on the UI thread.
Reply reply_on_ui_thread(GMainThread& main, WebKitScriptMessageReply* reply, JSCContext* context) {
  // Destroyed on the UI thread whichever thread drops the last reference.
  std::shared_ptr<PendingReply> pending(new PendingReply(reply, context), [&main](PendingReply* p) {
    if (main.is_ui_thread()) {
      delete p;
    } else if (!main.post([p] { delete p; })) {
      // The loop is gone; the page goes with it.
    }
  });
  return [pending, &main](Result<Json> result) {
    if (main.is_ui_thread()) {
      pending->answer(result);
      return;
    }
    main.post([pending, result = std::move(result)] { pending->answer(result); });
  };
}

Result<BridgeMessage> read_message(WebKitWebView* web, JSCValue* value) {
  if (!shows_own_page(web)) return Error("Message refused: the page is not part of the program");
  if (!jsc_value_is_string(value)) return Error("Malformed bridge message");
  char* text = jsc_value_to_string(value);
  Result<BridgeMessage> msg = parse_bridge_message(text ? text : "");
  g_free(text);
  return msg;
}

} // namespace

gboolean ShellAccess::on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                 gpointer data) {
  auto* v = static_cast<WebShell::View*>(data);
  WebShell& shell = *v->shell;
  const Reply answer = reply_on_ui_thread(shell.main_, reply, jsc_value_get_context(value));
  Result<BridgeMessage> msg = read_message(v->web, value);
  if (!msg.ok()) {
    answer(msg.error());
  } else if (msg->kind == BridgeMessage::Kind::Window) {
    shell.answer_window_op(*v, msg->name, msg->args, answer);
  } else if (!shell.router_) {
    answer(Error("Command " + msg->name + " not found"));
  } else {
    try {
      shell.router_->dispatch(msg->name, msg->args, answer);
    } catch (const std::exception& e) {
      answer(Error(e.what()));
    }
  }
  return TRUE;
}

} // namespace vl::linux_shell
