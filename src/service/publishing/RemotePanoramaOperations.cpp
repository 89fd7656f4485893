#include "service/publishing/RemotePanoramaOperations.h"

#include <memory>
#include <string>
#include <vector>

#include "platform/CrashReporter.h"
#include "platform/Json.h"
#include "platform/Localization.h"
#include "platform/RunLoop.h"
#include "service/publishing/PublishRequests.h"
#include "service/publishing/PublishState.h"
#include "store/Context.h"
#include "store/LocationDescription.h"
#include "store/LocationPanorama.h"
#include "store/PanoramaImage.h"

namespace kv::service {
namespace {

using platform::L;
using store::Panorama;

void breadcrumb(const std::string& text) {
  platform::CrashReporter::shared().leaveBreadcrumb(text);
}

bool isPanoramaGone(const Panorama* p) {
  return p == nullptr || p->isDeleted() || p->managedObjectContext() == nullptr;
}

// A panorama named across a request by its context and id, never by a pointer: when the answer
// arrives the record may have been deleted, its context destroyed, or its object turned back
// into a fault. get() finds it again, or gives nullptr.
class PanoramaRef {
 public:
  explicit PanoramaRef(const Panorama& p)
      : context_(p.managedObjectContext() ? p.managedObjectContext()->weakPtr() : nullptr),
        id_(p.objectID()) {}
  Panorama* get() const {
    store::Context* context = context_.get();
    if (!context) return nullptr;
    auto object = context->existingObjectWithID(id_);
    if (!object) return nullptr;
    auto* panorama = dynamic_cast<Panorama*>(*object);
    return isPanoramaGone(panorama) ? nullptr : panorama;
  }

 private:
  WeakPtr<store::Context> context_;
  store::ObjectID id_;
};

// The running upload of one panorama: the storage client, its request and whether it ended. Held
// by the panorama as its currentUploadOperation from the moment the upload starts; destroying it
// (the panorama went away) stops the transfer, so nothing calls back into a dead record.
class UploadTask : public Panorama::UploadOperation {
 public:
  explicit UploadTask(Panorama* panorama) : panorama_(panorama) {}
  ~UploadTask() override { stop(); }

  void cancel() override {
    cancelled_ = true;
    stop();
  }
  bool isCancelled() const { return cancelled_; }
  bool isFinished() const { return finished_; }
  void setFinished() { finished_ = true; }
  Panorama* panorama() const { return panorama_; }

  void start(std::unique_ptr<APIClient> storage, std::shared_ptr<platform::HttpOperation> op) {
    storage_ = std::move(storage);
    op_ = std::move(op);
  }
  // Drops the storage client and the request (with its image buffer) once the upload ended.
  void release() {
    op_.reset();
    storage_.reset();
  }
  APIClient* storage() const { return storage_.get(); }

 private:
  void stop() {
    if (op_ && !finished_) op_->cancel();
  }

  Panorama* panorama_;  // not owned; the panorama owns this task once the upload runs
  std::unique_ptr<APIClient> storage_;
  std::shared_ptr<platform::HttpOperation> op_;
  bool cancelled_ = false;
  bool finished_ = false;
};

ErrorCache localError(const std::string& title, const std::string& message) {
  ErrorCache error(nullptr);
  error.userInfo = {{"error", {{"title", title}, {"message", message}}}};
  return error;
}

}  // namespace

bool RemotePanoramaOperations::hasRunningUpload(const Panorama& panorama) {
  auto task = std::dynamic_pointer_cast<UploadTask>(panorama.currentUploadOperation());
  return task && !task->isFinished();
}

void RemotePanoramaOperations::cancelUpload(Panorama& panorama) {
  auto task = std::dynamic_pointer_cast<UploadTask>(panorama.currentUploadOperation());
  if (!task || task->isFinished()) return;
  if (!task->isCancelled()) task->cancel();
  panorama.setCurrentUploadOperation(nullptr);
}

// --- Remote operations ---------------------------------------------------------------------------

// --- The upload, step by step --------------------------------------------------------------------
// 1. publishPanoramaWithCredentials asks the service for an upload token (storage address and
//    form fields);
// 2. uploadTokenArrived builds the storage post from it and starts it (uploadFields, the image);
// 3. the storage answers through the service's redirect: uploadCompleted or uploadFailed;
//    meanwhile uploadProgressed moves the panorama's progress.
// Every step finds its panorama again (PanoramaRef, or the UploadTask the panorama holds), so an
// answer for a record that went away changes nothing.

namespace {

// Lets go of the task's client and request once the current callback has returned.
void releaseLater(std::weak_ptr<UploadTask> weakTask) {
  platform::RunLoop::main().post([weakTask] {
    if (auto t = weakTask.lock()) t->release();
  });
}

// The storage form's fields: the token's answer as strings, with the service's redirect carrying
// the panorama's parameters.
Json uploadFields(const Json& answer, const PublishRequests& requests, const Panorama& p) {
  const std::string redirect = platform::json::stringForKeyPath(answer, "success_action_redirect");
  Json fields = Json::object();
  if (answer.is_object()) {
    for (const auto& [key, value] : answer.items())
      fields[key] = value.is_string() ? value.get<std::string>()
                                      : platform::json::stringForKeyPath(answer, key);
  }
  fields["success_action_redirect"] = redirect + requests.paramsUrlString(p);
  return fields;
}

void uploadCompleted(const std::shared_ptr<UploadTask>& task, const Json& body,
                     const platform::Clock& clock,
                     const RemotePanoramaOperations::OnPublished& success) {
  task->setFinished();
  breadcrumb("Panorama upload - completed");
  Panorama& p = *task->panorama();
  Json reward = body.is_object() && body.contains("reward") ? body["reward"] : Json();
  auto ranking = platform::json::integerForKeyPath(body, "ranking");
  p.setDatePublished(clock.wallNow());
  p.setFacebookThumbnailUrlString(
      platform::json::optionalStringForKeyPath(body, "facebook_thumbnail_url"));
  p.setHandle(platform::json::optionalStringForKeyPath(body, "handle"));
  p.setPanoramaId(platform::json::integerForKeyPath(body, "panorama_id"));
  p.setProgress(0.0);
  p.setState(kStateProcessing);
  releaseLater(task);
  success(reward, ranking);
}

void uploadFailed(const std::shared_ptr<UploadTask>& task, int status, const ErrorCache& error,
                  const RemotePanoramaOperations::OnFailure& failure) {
  task->setFinished();
  Panorama& p = *task->panorama();
  if (status >= 200 && status < 300) {
    // The service answered, but not with JSON: the upload must be started again by hand.
    breadcrumb("Panorama upload - completed");
    p.setState(kStateLocal);
  } else {
    breadcrumb("Panorama upload - failure");
    p.setProgress(0.0);
    p.setState(kStateQueued);
  }
  releaseLater(task);
  failure(error);
}

void uploadProgressed(const std::weak_ptr<UploadTask>& weakTask, std::int64_t written,
                      std::int64_t total) {
  auto task = weakTask.lock();
  if (!task || task->isCancelled() || task->isFinished() || total <= 0) return;
  task->panorama()->setProgress(static_cast<float>(static_cast<double>(written) / total));
}

void uploadTokenArrived(Panorama& p, const Json& answer, platform::UserDefaults& defaults,
                        const platform::Clock* clock,
                        const RemotePanoramaOperations::OnPublished& success,
                        const RemotePanoramaOperations::OnFailure& failure) {
  const Json fields = uploadFields(answer, PublishRequests(defaults), p);
  const store::PanoramaImage* image = p.image();
  const auto* data = image ? &image->data() : nullptr;
  if (!data || !data->has_value() || (*data)->empty()) {
    // Nothing to upload: publishing this record again cannot help, so it goes back to local.
    p.setProgress(0.0);
    p.setState(kStateLocal);
    failure(localError(L("Upload failed"), L("The panorama has no image.")));
    return;
  }
  const std::string md5 = PublishRequests::contentMd5(**data);
  auto storageOptions = APIClientOptions{};
  storageOptions.http = APIClient::sharedClient().httpClient().options();
  auto storage =
      APIClient::initWithBaseURL(platform::json::stringForKeyPath(answer, "url"), storageOptions);
  if (!storage) {
    p.setProgress(0.0);
    p.setState(kStateQueued);
    failure(localError(L("Upload failed"), L("The service named no valid storage address.")));
    return;
  }
  // The request streams from its own shared buffer (the store's blob may be faulted or replaced
  // on the main thread while the transfer reads on the HTTP thread).
  auto bytes = std::make_shared<const std::vector<std::uint8_t>>(**data);
  platform::HttpRequest request = storage->multipartFormRequestWithMethod(
      "POST", "", fields, [&bytes](platform::MultipartFormData& form) {
        form.appendPartWithFileData(bytes, "file", "file", "image/jpeg");
      });
  bytes.reset();
  platform::setHeader(request.headers, "Content-MD5", md5);

  if (p.dateCanceled()) return;  // cancelled while the token was on its way

  auto task = std::make_shared<UploadTask>(&p);
  std::weak_ptr<UploadTask> weakTask = task;
  p.setState(kStateUploading);
  p.setCurrentUploadOperation(task);
  APIClient* storageClient = storage.get();
  auto op = storageClient->enqueue(
      std::move(request),
      [weakTask, clock, success](platform::HttpOperation&, const Json& body) {
        auto task = weakTask.lock();
        if (task && !task->isCancelled()) uploadCompleted(task, body, *clock, success);
      },
      [weakTask, failure](platform::HttpOperation& op, const ErrorCache& error) {
        auto task = weakTask.lock();
        if (task && !task->isCancelled())
          uploadFailed(task, op.response().statusCode, error, failure);
      });
  op->setUploadProgressBlock([weakTask](std::int64_t written, std::int64_t total) {
    uploadProgressed(weakTask, written, total);
  });
  task->start(std::move(storage), std::move(op));
}

}  // namespace

void RemotePanoramaOperations::publishPanoramaWithCredentials(
    Panorama& panorama, const std::optional<Credentials>& credentials, bool emailWhenDone,
    bool missionSubmit, OnPublished success, OnFailure failure) const {
  breadcrumb("Panorama publishPanoramaWithCredentials");
  panorama.setMissionSubmit(missionSubmit);
  panorama.setAutomaticEmail(emailWhenDone);
  const PanoramaRef target(panorama);
  // This helper may be gone when the token arrives; the defaults and the clock outlive it.
  platform::UserDefaults* defaults = &defaults_;
  const platform::Clock* clock = &clock_;
  APIClient::sharedClient().sendWithCredentials(
      "GET", kUploadTokenPath, nullptr, credentials,
      [target, defaults, clock, success, failure](platform::HttpOperation&, const Json& answer) {
        breadcrumb(std::string(kUploadTokenPath) + " - success");
        if (Panorama* found = target.get())
          uploadTokenArrived(*found, answer, *defaults, clock, success, failure);
      },
      [target, failure](platform::HttpOperation&, const ErrorCache& error) {
        breadcrumb(std::string(kUploadTokenPath) + " - failure");
        if (Panorama* found = target.get()) {
          found->setProgress(0.0);
          found->setState(kStateQueued);
        }
        failure(error);
      });
}

void RemotePanoramaOperations::updatePanoramaWithCredentials(
    Panorama& panorama, const std::optional<Credentials>& credentials, OnPublished success,
    OnFailure failure) const {
  breadcrumb("Panorama updatePanoramaWithCredentials");
  const std::string path = PublishRequests::updatePath(panorama);
  Json address = Json::object();
  if (auto* place = panorama.location(); place && place->locationDescription())
    for (const auto& [k, v] : place->locationDescription()->addressDictionary()) address[k] = v;
  APIClient::sharedClient().sendWithCredentials(
      "PUT", path, Json{{"addressDictionary", address}}, credentials,
      [path, success](platform::HttpOperation&, const Json& answer) {
        breadcrumb(path + " - success");
        Json reward = answer.is_object() && answer.contains("reward") ? answer["reward"] : Json();
        success(reward, platform::json::integerForKeyPath(answer, "ranking"));
      },
      [path, failure](platform::HttpOperation&, const ErrorCache& error) {
        breadcrumb(path + " - failure");
        failure(error);
      });
}

void RemotePanoramaOperations::unpublishPanoramaWithCredentials(
    Panorama& panorama, const std::optional<Credentials>& credentials, OnDone success,
    OnFailure failure) const {
  breadcrumb("Panorama unpublishPanoramaWithCredentials");
  const std::string path = "panoramas/" + std::to_string(panorama.panoramaId().value_or(0));
  const PanoramaRef target(panorama);
  const platform::Clock* clock = &clock_;
  APIClient::sharedClient().sendWithCredentials(
      "DELETE", path, nullptr, credentials,
      [path, target, clock, success](platform::HttpOperation&, const Json&) {
        breadcrumb(path + " - success");
        if (Panorama* found = target.get()) {
          found->setDatePublished(std::nullopt);
          found->setDateUnpublished(clock->wallNow());
          found->setHandle(std::nullopt);
          found->setMissionSubmit(false);
          found->setPanoramaId(std::nullopt);
          found->setState(kStateLocal);
        }
        success();
      },
      [path, failure](platform::HttpOperation&, const ErrorCache& error) {
        breadcrumb(path + " - failure");
        failure(error);
      });
}

void RemotePanoramaOperations::deletePanoramaWithCredentials(
    Panorama& panorama, const std::optional<Credentials>& credentials, OnDone success,
    OnFailure failure) const {
  breadcrumb("Panorama deletePanoramaWithCredentials");
  const std::string path = "panoramas/" + std::to_string(panorama.panoramaId().value_or(0));
  APIClient::sharedClient().sendWithCredentials(
      "DELETE", path, nullptr, credentials,
      [path, success](platform::HttpOperation&, const Json&) {
        breadcrumb(path + " - success");
        success();
      },
      [path, failure](platform::HttpOperation&, const ErrorCache& error) {
        breadcrumb(path + " - failure");
        failure(error);
      });
}

}  // namespace kv::service
