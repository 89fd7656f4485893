// A published panorama looked up by its handle, the name in its page address (image/HANDLE)
// and in shared links: GET /mapi/panoramas/handle/HANDLE answers the panorama object, as
// GET /mapi/panoramas/ID does, without counting a view.
#include <httplib.h>

#include "DevService.h"
#include "ServiceDatabase.h"
#include "ServiceHttp.h"

namespace kv::devservice {

using namespace http;

void DevService::registerHandleRoutes() {
  server_->Get(R"(/mapi/panoramas/handle/([A-Za-z0-9]{1,32}))",
               guarded([this](const httplib::Request& req, httplib::Response& res) {
                 auto row = db_->queryOne("SELECT * FROM panoramas WHERE handle = ? AND state = 5",
                                          {req.matches[1].str()});
                 if (!row || row->is_null()) {
                   return sendError(res, 404, "Not found", "No such panorama.");
                 }
                 auto viewer = authenticate(req);
                 sendJson(res,
                          panoramaObject(*row, viewer ? std::optional(viewer->id) : std::nullopt,
                                         std::nullopt));
               }));
}

}  // namespace kv::devservice
