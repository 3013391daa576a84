/*
 * Keeps a name-keyed table of page commands, each with the argument names and types it requires
 * and either a synchronous or an asynchronous body. dispatch looks up the name, checks the
 * arguments with decode, then runs the body and hands its outcome to the reply. A std::exception
 * thrown from either kind of body becomes an error reply. Registering a name again replaces the
 * earlier entry.
 */
#include "core/command_router.h"

namespace vl {

namespace {

// Wording for type errors, e.g. "expected a number".
const char* type_name(ArgType t) {
  switch (t) {
  case ArgType::String: return "a string";
  case ArgType::Boolean: return "a boolean";
  case ArgType::Number: return "a number";
  }
  return "a value";
}

// Names the received value in the error: 3 gives "integer `3`", 3.5 gives "floating point `3.5`".
std::string describe(const Json& v) {
  if (v.is_null()) return "null";
  if (v.is_boolean()) return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
  if (v.is_number_integer()) return "integer `" + v.dump() + "`";
  if (v.is_number()) return "floating point `" + v.dump() + "`";
  if (v.is_string()) return "string " + v.dump();
  if (v.is_array()) return "a sequence";
  return "a map";
}

bool matches(const Json& v, ArgType t) {
  switch (t) {
  case ArgType::String: return v.is_string();
  case ArgType::Boolean: return v.is_boolean();
  // Number accepts integers and floating point alike.
  case ArgType::Number: return v.is_number();
  }
  return false;
}

// Checks the named members; the message follows the usual decoder wording.
std::optional<std::pair<std::string, std::string>> decode(const std::vector<ArgSpec>& wanted, const Json& args) {
  // Checks run in declaration order and stop at the first failure; members not listed are ignored.
  // A non-object args fails on the first wanted name, while an empty list accepts any args, null
  // included.
  for (const auto& arg : wanted) {
    if (!args.is_object() || !args.contains(arg.name))
      return std::make_pair(arg.name, "missing field `" + arg.name + "`");
    const Json& v = args.at(arg.name);
    if (!matches(v, arg.type))
      return std::make_pair(arg.name, "invalid type: " + describe(v) + ", expected " + type_name(arg.type));
  }
  return std::nullopt;
}

} // namespace

void CommandRouter::add_sync(std::string name, std::vector<ArgSpec> args, SyncBody body) {
  // Each entry holds exactly one body; dispatch tests sync first and otherwise runs async.
  commands_[std::move(name)] = Entry{std::move(args), std::move(body), nullptr};
}

void CommandRouter::add_async(std::string name, std::vector<ArgSpec> args, AsyncBody body) {
  commands_[std::move(name)] = Entry{std::move(args), nullptr, std::move(body)};
}

std::vector<std::string> CommandRouter::names() const {
  std::vector<std::string> out;
  for (const auto& [n, _] : commands_) out.push_back(n);
  return out;
}

void CommandRouter::dispatch(const std::string& name, const Json& args, Reply reply) const {
  auto it = commands_.find(name);
  if (it == commands_.end()) return reply(Error("Command " + name + " not found"));
  const Entry& e = it->second;
  if (auto bad = decode(e.args, args))
    return reply(Error("invalid args `" + bad->first + "` for command `" + name + "`: " + bad->second));
  if (e.sync) {
    // The placeholder is always overwritten, either by the body's result or by the exception's
    // message.
    Result<Json> out = Error("command failed");
    try {
      out = e.sync(args);
    } catch (const std::exception& ex) {
      out = Error(ex.what());
    }
    return reply(std::move(out));
  }
  AsyncBody body = e.async;
  // body, args and reply are captured by value because dispatch returns before the task runs; the
  // body must then call reply itself.
  tasks_.spawn([body, args, reply] {
    try {
      body(args, reply);
    } catch (const std::exception& ex) {
      reply(Error(ex.what()));
    }
  });
}

} // namespace vl
