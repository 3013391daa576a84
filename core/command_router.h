#pragma once
// Table of page commands: name, argument decoder, body, sync or async.
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/error.h"
#include "common/ports.h"

namespace vl {

using Json = nlohmann::ordered_json; // keeps members in declaration order
// Delivers a command's outcome; may be called on any thread, exactly once.
using Reply = std::function<void(Result<Json>)>;

enum class ArgType { String, Boolean, Number };
struct ArgSpec {
  std::string name;
  ArgType type = ArgType::String;
};

class CommandRouter {
public:
  using SyncBody = std::function<Result<Json>(const Json& args)>;
  using AsyncBody = std::function<void(const Json& args, Reply reply)>;

  explicit CommandRouter(TaskRunner& tasks) : tasks_(tasks) {}

  void add_sync(std::string name, std::vector<ArgSpec> args, SyncBody body);
  void add_async(std::string name, std::vector<ArgSpec> args, AsyncBody body);

  // Runs a command. Unknown names reply "Command {} not found"; bad arguments
  // "invalid args `{}` for command `{}`: {}". Sync bodies run on the calling thread
  // (the UI thread); async ones on the task runner.
  void dispatch(const std::string& name, const Json& args, Reply reply) const;

  bool has(const std::string& name) const { return commands_.count(name) != 0; }
  std::vector<std::string> names() const;

private:
  struct Entry {
    std::vector<ArgSpec> args;
    SyncBody sync;
    AsyncBody async;
  };
  TaskRunner& tasks_;
  std::map<std::string, Entry> commands_;
};

} // namespace vl
