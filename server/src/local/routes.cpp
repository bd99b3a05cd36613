#include "local/routes.hpp"

#include "local/bootstrap.hpp"

namespace vt {

std::shared_ptr<const Site> build_router(const AppState& state) {
  auto site = std::make_shared<Site>(Site{state, {}});
  Router& router = site->router;
  constexpr Gates no_cookie{.cookie = false, .online = false};

  router.add("GET", "/auth/bootstrap", no_cookie, bind_handler(state, auth_bootstrap));
  router.add("GET", "/health", no_cookie, bind_handler(state, health));
  return site;
}

}  // namespace vt
