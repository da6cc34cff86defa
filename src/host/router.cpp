/*
 * Chains the layers around a route table. Serve starts serveFrom at index 0, and each layer is
 * given a next handler that continues at the following index. The first layer added therefore
 * wraps all the others, and past the last layer route runs. route looks up the exact method and
 * path pair; failing that, it toggles the trailing slash to find a redirect target.
 */
#include "host/router.h"

#include <boost/beast/http/field.hpp>

namespace quelta::host {

namespace http = boost::beast::http;

void Router::Use(Layer layer) { layers_.push_back(std::move(layer)); }

void Router::Handle(http::verb method, std::string path, Handler handler) {
  // Registering the same method and path again replaces the earlier handler.
  routes_.insert_or_assign({method, std::move(path)}, std::move(handler));
}

boost::asio::awaitable<Result<Answer>> Router::Serve(Exchange& ex) const {
  return serveFrom(0, ex);
}

boost::asio::awaitable<Result<Answer>> Router::serveFrom(std::size_t layer,
                                                        Exchange& ex) const {
  if (layer == layers_.size()) co_return co_await route(ex);
  // next captures this and an index rather than a copy of the chain, so the router must outlive
  // every request in flight.
  Handler next = [this, layer](Exchange& e) { return serveFrom(layer + 1, e); };
  co_return co_await layers_[layer](ex, next);
}

boost::asio::awaitable<Result<Answer>> Router::route(Exchange& ex) const {
  std::string_view target = ex.request.target();
  std::string_view path = target.substr(0, target.find('?'));
  // query keeps its leading '?' so the redirect can append it as it came; it is empty when there
  // is no query.
  std::string_view query = target.substr(path.size());
  http::verb method = ex.request.method();

  if (auto it = routes_.find({method, std::string(path)}); it != routes_.end()) {
    co_return co_await it->second(ex);
  }
  std::string other(path);
  // The toggle turns "/a/" into "/a" and "/a" into "/a/"; the root "/" is never shortened, so it
  // becomes "//".
  if (other.size() > 1 && other.back() == '/') {
    other.pop_back();
  } else {
    other.push_back('/');
  }
  unsigned version = ex.request.version();
  if (routes_.contains({method, other})) {
    auto status = method == http::verb::get ? http::status::moved_permanently
                                            : http::status::temporary_redirect;
    HttpResponse res = TextResponse(status, version, "");
    // Example: GET /files/?x=1, with only GET /files registered, gets a 301 to /files?x=1.
    res.set(http::field::location, other + std::string(query));
    co_return Answer::Of(std::move(res));
  }
  co_return Answer::Of(TextResponse(http::status::not_found, version, "404 page not found"));
}

}  // namespace quelta::host
