#include "api/api_router.h"

#include "api/app_config.h"

namespace quelta::api {

ApiMap BuildApiRouter() {
  ApiMap router;
  AddAppConfigActions(router);
  return router;
}

}  // namespace quelta::api
