#pragma once

#include <boost/beast/http/verb.hpp>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "host/exchange.h"

namespace quelta::host {

// Routes by method and exact path, through layers added with Use (the first added is
// the outermost). A path that matches no route is answered 404 "404 page not found";
// one that differs from a route of its method only by a trailing slash is redirected to
// it (301 for GET, 307 otherwise, so that the method and body are kept).
class Router {
 public:
  void Use(Layer layer);
  void Handle(boost::beast::http::verb method, std::string path, Handler handler);

  boost::asio::awaitable<Result<Answer>> Serve(Exchange& ex) const;

 private:
  boost::asio::awaitable<Result<Answer>> serveFrom(std::size_t layer, Exchange& ex) const;
  boost::asio::awaitable<Result<Answer>> route(Exchange& ex) const;

  std::vector<Layer> layers_;
  std::map<std::pair<boost::beast::http::verb, std::string>, Handler> routes_;
};

}  // namespace quelta::host
