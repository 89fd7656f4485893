#include "service/publishing/PanoramaPublisher.h"

#include <openssl/evp.h>

#include <charconv>
#include <cmath>
#include <variant>

#include "platform/Base64.h"
#include "platform/CrashReporter.h"
#include "platform/Json.h"
#include "platform/Localization.h"
#include "platform/Log.h"
#include "platform/RunLoop.h"
#include "store/Context.h"
#include "store/DateFormatter.h"
#include "store/LocationDescription.h"
#include "store/LocationPanorama.h"
#include "store/PanoramaImage.h"
#include "store/StoreKeys.h"
#include "store/Tag.h"
#include "store/TextOperations.h"

namespace kv::service {
namespace {

using platform::L;
using store::Panorama;


void breadcrumb(const std::string& text) { platform::CrashReporter::shared().leaveBreadcrumb(text); }

// The decimal text of a number in its shortest exact form ("360", "46.0569").
std::string decimalText(std::optional<double> v) {
  if (!v || !std::isfinite(*v)) return {};
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, *v);
  return ec == std::errc() ? std::string(buf, end) : std::string();
}

bool hasValue(const Panorama& p, std::string_view key) {
  return !std::holds_alternative<std::monostate>(p.valueForKey(key));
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

std::string imageFor(PublishState state, bool intervalPassed, bool highlighted) {
  using enum PublishState;
  switch (state) {
    case kLocal: case kProcessingOther: case kFailed:
      return highlighted ? "Publish-Panorama-Highlighted.png" : "Publish-Panorama-Normal.png";
    case kProcessing:
      if (!intervalPassed) return "Publish-Panorama-Disabled.png";
      return highlighted ? "Publish-Panorama-Highlighted.png" : "Publish-Panorama-Normal.png";
    case kPublished: case kReady:
      return highlighted ? "Unpublish-Panorama-Highlighted.png" : "Unpublish-Panorama-Normal.png";
    default:
      return "Publish-Panorama-Disabled.png";
  }
}

}  // namespace

PanoramaPublisher::PanoramaPublisher(platform::UserDefaults& defaults, const platform::Clock& clock)
    : defaults_(defaults), clock_(clock) {}

store::Date PanoramaPublisher::now() const { return clock_.wallNow(); }

void PanoramaPublisher::save(Panorama& panorama) const {
  // A failed save is logged by the context ("Unresolved error ...") and otherwise ignored.
  if (store::Context* context = panorama.managedObjectContext()) (void)context->save();
}

// --- Descriptors -------------------------------------------------------------------------------

namespace {

// A stored state with absent and unknown values read as 0.
std::int64_t effectiveStoredState(std::optional<std::int64_t> stored) {
  const std::int64_t s = stored.value_or(0);
  return (s >= -3 && s <= 6) ? s : 0;
}

}  // namespace

std::int64_t PanoramaPublisher::effectiveState(const Panorama& panorama) {
  return effectiveStoredState(panorama.state());
}

const char* publishStateName(PublishState state) {
  switch (state) {
    case PublishState::kUnpublishing: return "unpublishing";
    case PublishState::kQueued: return "queued";
    case PublishState::kUploading: return "uploading";
    case PublishState::kUnassigned: return "unassigned";
    case PublishState::kLocal: return "local";
    case PublishState::kProcessing: return "processing";
    case PublishState::kProcessingOther: return "processingOther";
    case PublishState::kFailed: return "failed";
    case PublishState::kPublished: return "published";
    case PublishState::kReady: return "ready";
  }
  return "unassigned";
}

std::optional<std::string> PanoramaPublisher::statusText(const Panorama& panorama) {
  return statusText(panorama.state());
}

std::optional<std::string> PanoramaPublisher::statusText(std::optional<std::int64_t> storedState) {
  using enum PublishState;
  switch (static_cast<PublishState>(effectiveStoredState(storedState))) {
    case kUnpublishing: case kProcessing: return L("Processing...");
    case kQueued: case kUploading: return std::nullopt;
    case kFailed: return L("Failed to publish");
    case kPublished: case kReady: return L("Uploaded");
    default: return L("Local only");
  }
}

std::optional<std::string> PanoramaPublisher::statusImage(const Panorama& panorama) {
  using enum PublishState;
  switch (publishState(panorama)) {
    case kUnpublishing: case kProcessing: return "Processing.png";
    case kQueued: case kUploading: return std::nullopt;
    case kFailed: return "Failure.png";
    case kPublished: case kReady: return "Published.png";
    default: return "Unpublished.png";
  }
}

std::string PanoramaPublisher::publishTitle(const Panorama& panorama) {
  const PublishState s = publishState(panorama);
  return L(s == PublishState::kPublished || s == PublishState::kReady ? "Unpublish" : "Upload");
}

int PanoramaPublisher::publishTag(const Panorama& panorama) {
  const PublishState s = publishState(panorama);
  return s == PublishState::kPublished || s == PublishState::kReady ? kUnpublishTag : kPublishTag;
}

std::int64_t PanoramaPublisher::minPublishIntervalMinutes() const {
  if (!defaults_.hasKey(store::kDefaultsMinPublishIntervalKey)) return kDefaultMinPublishIntervalMinutes;
  return defaults_.integerForKey(store::kDefaultsMinPublishIntervalKey);
}

bool PanoramaPublisher::publishEnabled(const Panorama& panorama) const {
  using enum PublishState;
  switch (publishState(panorama)) {
    case kLocal: case kProcessingOther: case kFailed: case kPublished: case kReady: return true;
    case kProcessing: {
      auto published = panorama.datePublished();
      if (!published) return true;
      double seconds = std::chrono::duration<double>(now() - *published).count();
      auto minutes = static_cast<std::int64_t>(std::trunc(seconds / 60.0));
      return minutes > minPublishIntervalMinutes();
    }
    default: return false;
  }
}

std::string PanoramaPublisher::publishImageNormal(const Panorama& panorama) const {
  return imageFor(publishState(panorama), publishEnabled(panorama), false);
}

std::string PanoramaPublisher::publishImageHighlighted(const Panorama& panorama) const {
  return imageFor(publishState(panorama), publishEnabled(panorama), true);
}

std::string PanoramaPublisher::shareTitle() { return L("Share"); }
std::string PanoramaPublisher::deleteTitle() { return L("Delete"); }

bool PanoramaPublisher::shareEnabled(const Panorama& panorama) {
  std::int64_t s = effectiveState(panorama);
  return s >= 1;
}

std::string PanoramaPublisher::shareImageNormal(const Panorama& panorama) {
  return shareEnabled(panorama) ? "Share-Panorama-Normal.png" : "Share-Panorama-Disabled.png";
}

std::string PanoramaPublisher::shareImageHighlighted(const Panorama& panorama) {
  return shareEnabled(panorama) ? "Share-Panorama-Highlighted.png" : "Share-Panorama-Disabled.png";
}

std::vector<store::ActionDescriptor> PanoramaPublisher::availableActions(const Panorama& panorama) const {
  std::vector<store::ActionDescriptor> actions;
  if (publishEnabled(panorama)) actions.push_back({publishTitle(panorama), publishTag(panorama)});
  if (shareEnabled(panorama)) actions.push_back({shareTitle(), kShareTag});
  actions.push_back({deleteTitle(), kDeleteTag});
  return actions;
}

bool PanoramaPublisher::isCylindrical(const Panorama& panorama) {
  auto fov = panorama.horizontalFov();
  return fov && static_cast<std::int64_t>(*fov) == 360;
}

// --- Local operations ----------------------------------------------------------------------------

void PanoramaPublisher::publish(Panorama& panorama) const {
  breadcrumb("Panorama publish");
  panorama.setAutomaticPublish(false);
  panorama.setProgress(0.0);
  panorama.setState(kStateQueued);
  panorama.setDateCanceled(std::nullopt);
  save(panorama);
}

void PanoramaPublisher::shareWhenPublished(Panorama& panorama) const {
  breadcrumb("Panorama shareWhenPublished");
  panorama.setAutomaticShare(true);
  panorama.setProgress(0.0);
  panorama.setState(kStateQueued);
  save(panorama);
}

void PanoramaPublisher::unpublish(Panorama& panorama) const {
  breadcrumb("Panorama unpublish");
  panorama.setAutomaticPublish(false);
  panorama.setAutomaticShare(false);
  panorama.setProgress(0.0);
  panorama.setState(kStateUnpublishing);
  save(panorama);
}

void PanoramaPublisher::deletePanorama(Panorama& panorama) const {
  breadcrumb("Panorama deletePanorama");
  stopPublishing(panorama);
  panorama.setDateDeleted(now());
  save(panorama);
}

void PanoramaPublisher::show(Panorama& panorama) const {
  if (panorama.state() != kStateReady) return;
  breadcrumb("Panorama show");
  panorama.setState(kStatePublished);
  panorama.setProgress(0.0);
  save(panorama);
}

void PanoramaPublisher::markReady(Panorama& panorama) const {
  panorama.setState(kStateReady);
  panorama.setProgress(0.0);
  save(panorama);
}

void PanoramaPublisher::stopPublishing(Panorama& panorama) {
  auto task = std::dynamic_pointer_cast<UploadTask>(panorama.currentUploadOperation());
  if (!task || task->isFinished()) return;
  breadcrumb("Panorama stopPublishing");
  panorama.setProgress(0.0);
  panorama.setState(kStateQueued);
  if (!task->isCancelled()) task->cancel();
  panorama.setCurrentUploadOperation(nullptr);
}

void PanoramaPublisher::cancelPublishing(Panorama& panorama) const {
  breadcrumb("Panorama cancelPublishing");
  panorama.setProgress(0.0);
  panorama.setState(kStateLocal);
  panorama.setDateCanceled(now());
  auto task = std::dynamic_pointer_cast<UploadTask>(panorama.currentUploadOperation());
  if (task && !task->isFinished()) {
    if (!task->isCancelled()) task->cancel();
    panorama.setCurrentUploadOperation(nullptr);
  }
}

// --- Request texts -------------------------------------------------------------------------------

std::optional<std::string> PanoramaPublisher::deviceToken() const {
  auto bytes = defaults_.dataForKey(store::kCredentialsAPNTokenKey);
  if (!bytes) return std::nullopt;
  return platform::base64Encode(*bytes);
}

std::string PanoramaPublisher::tagsUrlString(const Panorama& panorama) {
  std::string out;
  for (const store::Tag* tag : panorama.tags())
    out += "&tags[]=" + store::urlEncoded(tag->title().value_or(""));
  return out.empty() ? "&tags[]=" : out;
}

std::string PanoramaPublisher::updatePath(const Panorama& panorama) {
  std::string path = "panoramas/" + std::to_string(panorama.panoramaId().value_or(0)) + "?";
  path += "&title=" + store::urlEncoded(panorama.title().value_or(""));
  path += "&description=" + store::urlEncoded(panorama.desc().value_or(""));
  return path + tagsUrlString(panorama);
}

std::string PanoramaPublisher::paramsUrlString(const Panorama& panorama) const {
  const store::LocationPanorama* place = panorama.location();
  std::string out;
  out += "&horizontalFov=" + store::urlEncoded(decimalText(panorama.horizontalFov()));
  out += "&verticalFov=" + store::urlEncoded(decimalText(panorama.verticalFov()));
  out += "&lat=" + store::urlEncoded(decimalText(place ? place->lat() : std::nullopt));
  out += "&lng=" + store::urlEncoded(decimalText(place ? place->lng() : std::nullopt));
  auto created = panorama.dateCreated();
  out += "&dateCreated=" +
         store::urlEncoded(created ? Panorama::dateFormatter().stringFromDate(*created) : "");
  out += "&shareWhenFinished=" + store::urlEncoded(panorama.automaticShare() ? "1" : "0");
  if (!store::isEmptyString(panorama.title())) out += "&title=" + store::urlEncoded(*panorama.title());
  if (!store::isEmptyString(panorama.desc())) out += "&description=" + store::urlEncoded(*panorama.desc());
  if (auto token = deviceToken()) out += "&apn_token=" + store::urlEncoded(*token);
  out += tagsUrlString(panorama);
  if (hasValue(panorama, "missionSubmit"))
    out += std::string("&missionSubmit=") + (panorama.missionSubmit() ? "1" : "0");
  if (hasValue(panorama, "automaticEmail"))
    out += std::string("&emailWhenDone=") + (panorama.automaticEmail() ? "1" : "0");
  if (place && place->locationDescription()) out += place->locationDescription()->addressUrlString();
  return out;
}

std::string PanoramaPublisher::contentMd5(std::span<const std::uint8_t> data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(data.data(), data.size(), digest, &n, EVP_md5(), nullptr);
  static const char* hex = "0123456789abcdef";
  std::string text;
  for (unsigned i = 0; i < n; ++i) {
    text += hex[digest[i] >> 4];
    text += hex[digest[i] & 15];
  }
  return platform::base64Encode(
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// --- Remote operations ---------------------------------------------------------------------------

void PanoramaPublisher::publishPanoramaWithCredentials(Panorama& panorama,
                                                       const std::optional<Credentials>& credentials,
                                                       bool emailWhenDone, bool missionSubmit,
                                                       OnPublished success, OnFailure failure) const {
  breadcrumb("Panorama publishPanoramaWithCredentials");
  panorama.setMissionSubmit(missionSubmit);
  panorama.setAutomaticEmail(emailWhenDone);

  auto& api = APIClient::sharedClient();
  const PanoramaRef target(panorama);
  // The publisher is a small helper that may be gone when the token arrives; the defaults and
  // the clock outlive it.
  auto defaults = &defaults_;
  auto clock = &clock_;
  api.sendWithCredentials(
      "GET", kUploadTokenPath, nullptr, credentials,
      [target, defaults, clock, success, failure](platform::HttpOperation&, const Json& answer) {
        breadcrumb(std::string(kUploadTokenPath) + " - success");
        Panorama* found = target.get();
        if (!found) return;
        PanoramaPublisher publisher(*defaults, *clock);
        Panorama& p = *found;

        const std::string url = platform::json::stringForKeyPath(answer, "url");
        const std::string redirect = platform::json::stringForKeyPath(answer, "success_action_redirect");
        Json fields = Json::object();
        if (answer.is_object()) {
          for (const auto& [key, value] : answer.items())
            fields[key] = value.is_string() ? value.get<std::string>()
                                            : platform::json::stringForKeyPath(answer, key);
        }
        fields["success_action_redirect"] = redirect + publisher.paramsUrlString(p);

        const store::PanoramaImage* image = p.image();
        const auto* data = image ? &image->data() : nullptr;
        if (!data || !data->has_value() || (*data)->empty()) {
          // Nothing to upload: publishing this record again cannot help, so it goes back to local.
          p.setProgress(0.0);
          p.setState(kStateLocal);
          failure(localError(L("Upload failed"), L("The panorama has no image.")));
          return;
        }
        const std::string md5 = contentMd5(**data);
        auto storageOptions = APIClientOptions{};
        storageOptions.http = APIClient::sharedClient().httpClient().options();
        auto storage = APIClient::initWithBaseURL(url, storageOptions);
        if (!storage) {
          p.setProgress(0.0);
          p.setState(kStateQueued);
          failure(localError(L("Upload failed"), L("The service named no valid storage address.")));
          return;
        }
        // The request streams from its own shared buffer (the store's blob may be faulted or
        // replaced on the main thread while the transfer reads on the HTTP thread).
        auto bytes = std::make_shared<const std::vector<std::uint8_t>>(**data);
        platform::HttpRequest request = storage->multipartFormRequestWithMethod(
            "POST", "", fields, [&bytes](platform::MultipartFormData& form) {
              form.appendPartWithFileData(bytes, "file", "file", "image/jpeg");
            });
        bytes.reset();
        platform::setHeader(request.headers, "Content-MD5", md5);

        if (p.dateCanceled()) return;  // cancelled while the token was on its way

        auto task = std::make_shared<UploadTask>(found);
        std::weak_ptr<UploadTask> weakTask = task;
        p.setState(kStateUploading);
        p.setCurrentUploadOperation(task);
        APIClient* storageClient = storage.get();
        auto op = storageClient->enqueue(
            std::move(request),
            [weakTask, clock, success](platform::HttpOperation&, const Json& body) {
              auto task = weakTask.lock();
              if (!task || task->isCancelled()) return;
              task->setFinished();
              breadcrumb("Panorama upload - completed");
              Panorama& p = *task->panorama();
              Json reward = body.is_object() && body.contains("reward") ? body["reward"] : Json();
              auto ranking = platform::json::integerForKeyPath(body, "ranking");
              p.setDatePublished(clock->wallNow());
              p.setFacebookThumbnailUrlString(platform::json::optionalStringForKeyPath(body, "facebook_thumbnail_url"));
              p.setHandle(platform::json::optionalStringForKeyPath(body, "handle"));
              p.setPanoramaId(platform::json::integerForKeyPath(body, "panorama_id"));
              p.setProgress(0.0);
              p.setState(kStateProcessing);
              platform::RunLoop::main().post([weakTask] {
                if (auto t = weakTask.lock()) t->release();
              });
              success(reward, ranking);
            },
            [weakTask, failure](platform::HttpOperation& op, const ErrorCache& error) {
              auto task = weakTask.lock();
              if (!task || task->isCancelled()) return;
              task->setFinished();
              Panorama& p = *task->panorama();
              int status = op.response().statusCode;
              if (status >= 200 && status < 300) {
                // The service answered, but not with JSON: the upload must be started again by hand.
                breadcrumb("Panorama upload - completed");
                p.setState(kStateLocal);
              } else {
                breadcrumb("Panorama upload - failure");
                p.setProgress(0.0);
                p.setState(kStateQueued);
              }
              platform::RunLoop::main().post([weakTask] {
                if (auto t = weakTask.lock()) t->release();
              });
              failure(error);
            });
        op->setUploadProgressBlock([weakTask](std::int64_t written, std::int64_t total) {
          auto task = weakTask.lock();
          if (!task || task->isCancelled() || task->isFinished() || total <= 0) return;
          task->panorama()->setProgress(static_cast<float>(static_cast<double>(written) / total));
        });
        task->start(std::move(storage), std::move(op));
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

void PanoramaPublisher::updatePanoramaWithCredentials(Panorama& panorama,
                                                      const std::optional<Credentials>& credentials,
                                                      OnPublished success, OnFailure failure) const {
  breadcrumb("Panorama updatePanoramaWithCredentials");
  const std::string path = updatePath(panorama);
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

void PanoramaPublisher::unpublishPanoramaWithCredentials(Panorama& panorama,
                                                         const std::optional<Credentials>& credentials,
                                                         OnDone success, OnFailure failure) const {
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

void PanoramaPublisher::deletePanoramaWithCredentials(Panorama& panorama,
                                                      const std::optional<Credentials>& credentials,
                                                      OnDone success, OnFailure failure) const {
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
