// The desktop program's side of the service, for the service's tests:
//   server_probe body PRESET < draft    the request body the program sends for that draft
//   server_probe read STATUS < body     what the program makes of that reply, as JSON
//                                       {"ok": bool, "text": result or error message}
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <iterator>
#include <string>

#include <nlohmann/json.hpp>

#include "engine/endpoints.h"
#include "engine/messages.h"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const std::string mode = argv[1];
  const std::string in((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
  if (mode == "body") {
    auto req = vl::PromptLibrary::build_request(vl::ENHANCE_MODEL, argv[2], in);
    if (!req) return 1;
    auto body = vl::write_messages_body(*req);
    if (!body) return 1;
    std::fwrite(body->data(), 1, body->size(), stdout);
    return 0;
  }
  if (mode == "read") {
    vl::HttpOutcome reply;
    reply.status = std::strtol(argv[2], nullptr, 10);
    reply.body = in;
    auto r = vl::read_messages_reply(reply);
    const nlohmann::json out{{"ok", r.ok()}, {"text", r.ok() ? *r : r.error().message()}};
    std::puts(out.dump().c_str());
    return 0;
  }
  return 2;
}
