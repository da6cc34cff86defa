/*
 * Keeps action handlers by exact name and sends a decoded request to the one registered for its
 * action. Add replaces any earlier handler of the same name. handleRequest fails when no name
 * matches and, on a successful reply, copies the request's id and action into it.
 */
#include "api/api_map.h"

#include <utility>

namespace quelta::api {

void ApiMap::Add(std::string action, Handler handler) {
  handlers_.insert_or_assign(std::move(action), std::move(handler));
}

const Handler* ApiMap::GetHandle(std::string_view action) const {
  // The map is keyed by std::string, so the view is copied into one for the lookup.
  auto it = handlers_.find(std::string(action));
  return it == handlers_.end() ? nullptr : &it->second;
}

boost::asio::awaitable<Reply> handleRequest(const ApiMap& router, RequestParam req) {
  const Handler* handler = router.GetHandle(req.Action);
  if (handler == nullptr) {
    co_return Status::Failed("no handler for action \"" + req.Action + "\"");
  }
  Reply reply = co_await (*handler)(std::move(req.Param));
  // A failed Reply carries no envelope, so the id and action are copied only into a successful
  // one.
  if (reply.ok()) {
    reply->Id = std::move(req.Id);
    reply->Action = std::move(req.Action);
  }
  co_return reply;
}

}  // namespace quelta::api
