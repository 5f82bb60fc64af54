// GET /muro/download: a stored file or an export. See
// MuroHandler::Download.

#include "muro/pkg/download/download.h"

#include <map>
#include <memory>
#include <string>
#include <utility>

#include "common/http/body_stream.h"
#include "common/http/message.h"
#include "common/http/url.h"
#include "common/pg/pool.h"
#include "common/pg/tx.h"
#include "muro/init/ds/tx.h"
#include "muro/pkg/diag/diag.h"
#include "muro/pkg/download/stream.h"
#include "muro/pkg/item/protected_items.h"
#include "muro/pkg/page/page.h"
#include "muro/pkg/service/envelope.h"
#include "muro/pkg/service/handle_error.h"
#include "muro/pkg/service/mux.h"
#include "muro/pkg/service/page_request.h"
#include "muro/pkg/session/session.h"

namespace muro::service {
namespace {

using common::http::Request;
using common::http::Response;

// One download. A step that ends it answers the request itself and returns
// false; the repository transaction commits only at the end of the main
// road, every other way out rolls it back when the Tx goes.
class DownloadCall : private PageRequest {
 public:
  DownloadCall(common::pg::Pool* xdb, const Runtime* runtime, Request& req, Response& resp)
      : PageRequest(xdb, runtime, req, resp) {}
  DownloadCall(const DownloadCall&) = delete;
  DownloadCall& operator=(const DownloadCall&) = delete;

  // Every parameter of a download's query is the producer's or a session
  // value, "debug" too: no debug level is read and nothing is written to the
  // debug log. The request's values are saved; the cleanup procedures run
  // in the data sources' commit, after the save, so their outputs are not.
  void Run() {
    if (Begin(/*debug_level=*/"") && OpenSession({}) && TakeRequest() && OpenPage() && Produce() &&
        Finish({.save_session = true})) {
      return Send();
    }
    // A file already under way must not end as if it were whole.
    stream_.Abort();
  }

 private:
  // The producer's own parameters leave the query; the others, first value
  // each, become session values. A download link carries no checksums, so
  // a protected item may only come back with the value it has.
  bool TakeRequest() {
    common::http::Values query = req_.Query();
    downloader_ = download::GetDownloader(query);
    std::map<std::string, std::string> values;
    for (const std::string& key : query.Keys()) values.emplace(key, query.Get(key));
    common::Status st = item::CheckUnsignedValues(rq_, values, *session_, *tx_);
    if (st) st = session_->SetRequestValues(rq_, values, *tx_);
    if (!st) {
      HandleError(rq_.ctx, txs_, st.error(), resp_, 500);
      return false;
    }
    SetServSessionInfo(*session_, req_);
    return true;
  }

  bool OpenPage() {
    auto props = page::GetPropsByNum(rq_, session_->Get(session::kPage), *tx_);
    if (!props) {
      SendError(resp_, 500, props.error());
      return false;
    }
    // As an action answers it: a title, no branch to the login page.
    if (!RefuseAnonymous(*props, {.title_only = true})) return false;
    session_->Put(session::kPageId, props->page_id);
    meta_.SetScope(props->page_id);
    if (auto st = page::CheckAuthorization(rq_, props->page_id, *session_, *tx_); !st) {
      HandleError(rq_.ctx, txs_, st.error(), resp_, 500);
      return false;
    }
    return true;
  }

  bool Produce() {
    auto file = downloader_->Download(rq_, *session_, *tx_, stream_);
    if (!file) {
      diag::Error(rq_, "Error preparing download: {}", file.error().text());
      HandleError(rq_.ctx, txs_, file.error(), resp_, 500);
      return false;
    }
    file_ = std::move(*file);
    return true;
  }

  void Send() {
    // A started file's last chunk goes when the handler returns.
    if (stream_.started()) return;
    if (stream_.has_file()) file_.file_content = stream_.TakeHeld();
    resp_.status = 200;
    download::SetFileHeaders(file_, resp_);
    resp_.headers.Set("Content-Length", std::to_string(file_.file_content.size()));
    resp_.body = std::move(file_.file_content);
  }

  std::unique_ptr<download::Downloader> downloader_;
  download::File file_;
  // An export's file as it is made: held, or already on its way.
  download::FileStream stream_{resp_, common::http::BodyStreamOf(req_)};
};

}  // namespace

void MuroHandler::Download(Request& req, Response& resp) {
  DownloadCall call(xdb_, runtime_, req, resp);
  call.Run();
}

}  // namespace muro::service
